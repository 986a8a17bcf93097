// The page in the program's resources.
#include "ui/page_resources_win.h"

#include <utility>

namespace Kestrilon::UI {
namespace {

constexpr std::u16string_view kResScheme = u"res://";

std::wstring UpperCase(std::u16string_view text) {
  std::wstring upper(text.size(), L'\0');
  ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<const wchar_t*>(text.data()),
                 static_cast<int>(text.size()), upper.data(), static_cast<int>(upper.size()));
  return upper;
}

// Ordinal, letter case aside, as Windows compares file and resource names. CompareStringOrdinal is
// Vista's; Windows XP compares the invariant upper-case forms.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  using CompareOrdinal = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);
  static const auto compare = Platform::SystemFunction<CompareOrdinal>(L"kernel32.dll", "CompareStringOrdinal");
  if (!compare) return UpperCase(a) == UpperCase(b);
  return compare(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                 reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

int HexValue(char16_t c) { return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10; }

// Bytes as text: UTF-8 where they are, else the ANSI code page (older browsers escape in it).
std::u16string DecodeEscapedBytes(const std::string& bytes) {
  for (const UINT codePage : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int length = ::MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) continue;
    std::wstring text(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return Platform::FromWide(text.data(), text.size());
  }
  return {};
}

// The text with its percent escapes decoded; a '%' that starts no escape stays as it is.
std::u16string Unescape(std::u16string_view text) {
  std::u16string plain;
  std::string bytes;  // a run of escapes, decoded together (one character may take several)
  for (size_t i = 0; i < text.size();) {
    if (text[i] == u'%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 3;
      continue;
    }
    if (!bytes.empty()) plain += DecodeEscapedBytes(std::exchange(bytes, {}));
    plain += text[i++];
  }
  if (!bytes.empty()) plain += DecodeEscapedBytes(bytes);
  return plain;
}

// An address with '\\' as '/': the browser may report either in the program's path.
std::u16string ForwardSlashes(std::u16string text) {
  for (char16_t& c : text)
    if (c == u'\\') c = u'/';
  return text;
}

// Whether `address` begins with res:// and the program's file followed by '/', as written (the program's
// own form) or with its escapes decoded (the browser's form).
bool NamesProgramResource(std::u16string_view address, std::u16string_view modulePath) {
  const std::u16string prefix = ForwardSlashes(std::u16string(kResScheme) + std::u16string(modulePath) + u'/');
  for (const std::u16string& form : {ForwardSlashes(std::u16string(address)), ForwardSlashes(Unescape(address))}) {
    if (form.size() > prefix.size() && EqualIgnoringCase(std::u16string_view(form).substr(0, prefix.size()), prefix))
      return true;
  }
  return false;
}

std::optional<std::string_view> ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  HRSRC found = ::FindResourceW(module, name, type);
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(module, found));
}

}  // namespace

std::u16string ModuleFilePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return Platform::FromWide(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::u16string ResourceAddress(std::u16string_view modulePath, std::u16string_view resource) {
  std::u16string address(kResScheme);
  // A '#' in the path would start the address's fragment, and a '%' an escape.
  for (const char16_t c : modulePath) {
    if (c == u'#') {
      address += u"%23";
    } else if (c == u'%') {
      address += u"%25";
    } else {
      address += c;
    }
  }
  address += u'/';
  address += resource;
  return address;
}

std::u16string PageResourceAddress(HMODULE module, uint32_t id) {
  const std::string number = std::to_string(id);
  return ResourceAddress(ModuleFilePath(module), std::u16string(number.begin(), number.end()));
}

std::optional<std::string_view> FindPageResource(HMODULE module, std::u16string_view path) {
  if (!path.empty() && path.front() == u'#') path.remove_prefix(1);
  const size_t slash = path.find(u'/');
  if (slash == std::u16string_view::npos) {
    uint32_t id = 0;
    if (path.empty() || path.size() > 5) return std::nullopt;
    for (char16_t c : path) {
      if (c < u'0' || c > u'9') return std::nullopt;
      id = id * 10 + (c - u'0');
    }
    if (id == 0 || id > 0xFFFF) return std::nullopt;
    return ResourceBytes(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(23));  // RT_HTML
  }
  const std::u16string_view folder = path.substr(0, slash), file = path.substr(slash + 1);
  if (folder.empty() || file.empty() || file.find(u'/') != std::u16string_view::npos) return std::nullopt;
  // The resource loader matches names and types without regard to case.
  return ResourceBytes(module, Platform::ToWide(file).c_str(), Platform::ToWide(folder).c_str());
}

bool IsOwnPageAddress(std::u16string_view address, std::u16string_view modulePath) {
  return !modulePath.empty() && NamesProgramResource(address, modulePath);
}

bool SameCanonicalAddress(std::u16string_view a, std::u16string_view b) {
  return EqualIgnoringCase(ForwardSlashes(Unescape(a)), ForwardSlashes(Unescape(b)));
}

}  // namespace Kestrilon::UI
