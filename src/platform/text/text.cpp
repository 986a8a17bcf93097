/*
 * Converts between UTF-8 and UTF-16, checks and displays UTF-8 bytes, and compares or lowercases
 * text by ASCII letters only. Malformed input never stops a conversion: ToUtf16 and NextCodePoint
 * put U+FFFD in its place. VisibleUtf8 instead writes each bad byte as a \xHH escape, using
 * WellFormedLength as its byte-level check, the same check IsValidUtf8 uses.
 */
#include "platform/text/text.h"

#include <cstdint>

namespace Kestrilon::Platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Code points above U+FFFF become a surrogate pair, e.g. U+1F600 minus 0x10000 is 0xF600, giving
// 0xD83D then 0xDE00; callers pass at most U+10FFFF.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}
// The length of the well-formed UTF-8 sequence at the start of `s` (Unicode's table of well-formed
// byte sequences), 0 when there is none.
size_t WellFormedLength(const uint8_t* s, size_t n) {
  const uint8_t b = s[0];
  if (b < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // The narrowed second-byte ranges reject overlong forms (C0, C1, E0 below A0, F0 below 90),
  // surrogates (ED above 9F, e.g. ED A0 80) and values past U+10FFFF (F4 above 8F, and F5 onward).
  if (b >= 0xC2 && b <= 0xDF) length = 2;
  else if (b >= 0xE0 && b <= 0xEF) length = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
  else if (b >= 0xF0 && b <= 0xF4) length = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  // n is checked before s[1] is read, so a lead byte at the end of the buffer is never read past.
  if (n < length || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0, length = 0; i < bytes.size(); i += length)
    if ((length = WellFormedLength(s + i, bytes.size() - i)) == 0) return false;
  return true;
}

std::string VisibleUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string out;
  out.reserve(bytes.size() + 16);
  for (size_t i = 0; i < bytes.size();) {
    // One byte at a time where no sequence is well-formed, so a valid character right after a cut-short
    // sequence is kept whole.
    if (const size_t length = WellFormedLength(s + i, bytes.size() - i); length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\\x";
      out += kHex[s[i] >> 4];
      out += kHex[s[i] & 0xF];
      ++i;
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// i must be below text.size(); it moves on by two for a valid surrogate pair and by one otherwise,
// so after a lone surrogate the next unit is decoded on its own.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  const char32_t c = text[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  return kReplacement;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = s[i];
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (b < 0x80) { c = b; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; minimum = 0x80; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; minimum = 0x800; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; minimum = 0x10000; }
    else { AppendUtf16(out, kReplacement); ++i; continue; }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) break;
      c = (c << 6) | (s[i + j] & 0x3F);
    }
    // j counts the lead and the continuation bytes read, so E2 82 41 gives one U+FFFD for E2 82
    // and then decodes 41 afresh.
    if (j <= static_cast<size_t>(extra)) {  // truncated sequence: replace what was read
      AppendUtf16(out, kReplacement);
      i += j;
      continue;
    }
    // Overlong forms, surrogates and values past U+10FFFF are decoded in full and then replaced by
    // a single U+FFFD, e.g. C0 80 gives one U+FFFD for both bytes; a lead byte from F5 to F7
    // passes the mask above and is caught here.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    AppendUtf16(out, c);
    i += extra + 1;
  }
  return out;
}

// Only A to Z change; other code units, non-ASCII letters included, stay as they are.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimWhitespace(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  // Only space, tab, CR and LF are trimmed; the result views the caller's buffer, and an empty or
  // all-whitespace input gives an empty view.
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace Kestrilon::Platform
