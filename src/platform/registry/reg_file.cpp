/*
 * Reads .reg text into a RegFile, writes a RegFile back out as text, and moves RegFiles to and
 * from the live registry. ParseRegFile decodes the bytes to UTF-16, and a Parser checks the header
 * and walks the remaining lines. Each key line sets the key that the following value lines attach
 * to, and lines it cannot read go to `problems` without failing the parse. FormatRegFile and
 * EncodeRegFile write keys and values in stored order, wrapping long hex data. ImportRegFile
 * applies keys in file order and keeps only the first error; ExportRegFile walks a key depth
 * first, each key before the keys below it.
 */
#include "platform/registry/reg_file.h"

#include <algorithm>
#include <cstdio>

#include "platform/bytes/bytes.h"
#include "platform/registry/key_path.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {

namespace {

constexpr std::u16string_view kVersion5Header = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kRegedit4Header = u"REGEDIT4";
// Hex data lines are wrapped so that no line passes this column before its trailing backslash.
constexpr size_t kHexLineWidth = 77;

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view TrimRight(std::u16string_view s) {
  while (!s.empty() && (IsSpace(s.back()) || s.back() == u'\r' || s.back() == u'\0')) s.remove_suffix(1);
  return s;
}

bool StartsWithIgnoreCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// The file as UTF-16 text: a UTF-16LE byte-order mark selects UTF-16LE, else UTF-8 (with or without mark).
std::u16string DecodeText(const uint8_t* data, size_t size) {
  // Only the little-endian mark FF FE is recognized; any other input, including a big-endian mark,
  // is decoded as UTF-8.
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    return FromUtf16LeBytes(data + 2, size - 2);
  }
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    data += 3;
    size -= 3;
  }
  return ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  // The `<=` yields a final empty line when the text ends in '\n' ("a\n" gives "a" and ""), and
  // one empty line for empty text; `start = end + 1` then passes the size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A quoted text starting at s[pos] == '"'; \\ and \" are escapes. On success pos is past the closing quote.
bool ParseQuoted(std::u16string_view s, size_t& pos, std::u16string& out) {
  out.clear();
  // A backslash escapes only a backslash or a quote; any other backslash is kept, so "C:\dir"
  // keeps its backslash. In "ab\" the \" is an escape, so the closing quote is missing and the
  // call fails.
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
      out += s[++i];
    } else if (c == u'"') {
      pos = i + 1;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

// Text kinds that REGEDIT4 writes as 8-bit text in hex form.
bool IsTextKind(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

bool ParseHexBytes(std::u16string_view s, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  // Each byte is one or two hex digits separated by commas, with blanks allowed around them: "1,
  // 0a" gives 01 0A. A trailing comma is accepted and empty text gives no bytes; "012" fails
  // because the third digit is not a comma.
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i == s.size()) break;
    int high = HexDigitValue(s[i]);
    if (high < 0) return false;
    int value = high;
    ++i;
    if (i < s.size() && HexDigitValue(s[i]) >= 0) value = value * 16 + HexDigitValue(s[i++]);
    out.push_back(static_cast<uint8_t>(value));
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i < s.size()) {
      if (s[i] != u',') return false;
      ++i;
    }
  }
  return true;
}

class Parser {
 public:
  explicit Parser(RegFile& file) : file_(file) {}

  bool Run(std::u16string_view text, std::string* error) {
    std::vector<std::u16string_view> lines = SplitLines(text);
    size_t index = 0;
    while (index < lines.size() && TrimRight(TrimLeft(lines[index])).empty()) ++index;
    if (index == lines.size()) return Fail(error, "the file is empty");
    std::u16string_view header = TrimRight(TrimLeft(lines[index]));
    if (header == kVersion5Header) {
      file_.format = RegFileFormat::Version5;
    } else if (header == kRegedit4Header) {
      file_.format = RegFileFormat::Regedit4;
    } else {
      return Fail(error, "not a registry file (the first line is neither \"Windows Registry Editor Version 5.00\""
                         " nor \"REGEDIT4\")");
    }
    lines_ = std::move(lines);
    // The line index is a member so that Problem can number the current line and HexText can move
    // it past continuation lines; the loop's ++index_ then resumes after them.
    for (index_ = index + 1; index_ < lines_.size(); ++index_) {
      std::u16string_view line = TrimLeft(lines_[index_]);
      // A ';' starts a comment line only when it is the first character after leading blanks.
      if (TrimRight(line).empty() || line.front() == u';') continue;
      if (line.front() == u'[') {
        KeyLine(TrimRight(line));
        continue;
      }
      if (line.front() != u'"' && line.front() != u'@') {
        Problem("not a key or a value");
        continue;
      }
      ValueLine(TrimRight(line));
    }
    return true;
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  // Numbers count from 1 over every line of the file, header and blank lines included.
  void Problem(const std::string& what) { file_.problems.push_back("line " + std::to_string(index_ + 1) + ": " + what); }

  // The hex bytes of a value, from the text after "hex:" on through its continuation lines: a line whose
  // bytes end in ",\" goes on on the next line that is neither blank nor a comment. A ';' starts a
  // comment, also after the backslash. A backslash without a comma before it makes the value unreadable
  // (nullopt), and the next line is read afresh. The end of the file, or a line that opens a key or a
  // value, ends the data where they are.
  std::optional<std::u16string> HexText(std::u16string_view first) {
    std::u16string text;
    std::u16string_view part = first;
    while (true) {
      part = TrimRight(part.substr(0, part.find(u';')));
      if (part.empty() || part.back() != u'\\') {
        text += part;
        return text;
      }
      part.remove_suffix(1);
      part = TrimRight(part);
      // A part that is only a backslash is allowed; otherwise the bytes before the backslash must
      // end in a comma.
      if (!part.empty() && part.back() != u',') return std::nullopt;
      text += part;
      size_t next = index_ + 1;
      while (next < lines_.size() && Uncommented(lines_[next]).empty()) ++next;
      if (next == lines_.size()) return text;
      std::u16string_view line = TrimLeft(lines_[next]);
      // A key or value line ends the data without being consumed: index_ is not moved, so Run
      // reads that line next as its own line.
      if (line.front() == u'[' || line.front() == u'"' || line.front() == u'@') return text;
      index_ = next;
      part = line;
    }
  }

  void KeyLine(std::u16string_view line) {
    // Cleared first, so after any failed or deleting key line the values that follow count as
    // outside a key.
    current_ = nullptr;
    // The last ']' closes the name, so any text after it is ignored.
    size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos || close == 0) return Problem("a key line without ']'");
    std::u16string_view name = line.substr(1, close - 1);
    bool remove = !name.empty() && name.front() == u'-';
    if (remove) name.remove_prefix(1);
    while (!name.empty() && name.back() == u'\\') name.remove_suffix(1);  // "[...\Sub\\]" names Sub
    RegistryRoot root;
    std::u16string path;
    // The name is only checked here; it is stored as written, so a short root such as "HKCU" stays
    // short.
    if (name.empty() || !SplitRegistryName(name, root, path)) return Problem("not a registry key name");
    file_.keys.push_back({std::u16string(name), remove, {}});
    // The pointer is taken after the push_back, since the vector may move its elements. Keys are
    // only pushed here, and this line resets the pointer each time.
    if (!remove) current_ = &file_.keys.back();
  }

  void ValueLine(std::u16string_view line) {
    RegFileValue value;
    size_t pos = 0;
    // '@' gives an empty name, the same as a quoted "" name.
    if (line.front() == u'@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, value.name)) {
      return Problem("a value name without its closing quote");
    }
    std::u16string_view rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest.front() != u'=') return Problem("a value without '='");
    rest = TrimLeft(rest.substr(1));
    // Hex data are read on through their continuation lines even where the value is then dropped.
    if (!ParseData(rest, value)) return;
    if (!current_) return Problem("a value outside a key");
    current_->values.push_back(std::move(value));
  }

  // What follows the data may only be blanks and a comment.
  static bool OnlyComment(std::u16string_view rest) {
    rest = TrimLeft(rest);
    // A ';' is the only text allowed after the data; anything else makes the caller reject the
    // value.
    return TrimRight(rest).empty() || rest.front() == u';';
  }

  // The data up to a comment, without the blanks around it.
  static std::u16string_view Uncommented(std::u16string_view data) {
    return TrimRight(TrimLeft(data.substr(0, data.find(u';'))));
  }

  bool ParseData(std::u16string_view data, RegFileValue& value) {
    // Only a bare '-' deletes a value: "-5" falls through to "data of an unknown form".
    if (!data.empty() && data.front() == u'-' && OnlyComment(data.substr(1))) {
      value.remove = true;
      return true;
    }
    if (!data.empty() && data.front() == u'"') {
      size_t pos = 0;
      std::u16string text;
      if (!ParseQuoted(data, pos, text) || !OnlyComment(data.substr(pos))) {
        Problem("a text value without its closing quote, or with more than a comment after it");
        return false;
      }
      // Quoted data without a prefix is always REG_SZ.
      value.type = REG_SZ;
      value.data = EncodeRegString(text);
      return true;
    }
    if (StartsWithIgnoreCase(data, u"dword:")) {
      // "dword:0000000a" gives 10, stored little-endian as 0A 00 00 00. Blanks after the colon and
      // a trailing comment are dropped.
      std::u16string_view digits = Uncommented(data.substr(6));
      uint32_t number = 0;
      if (digits.empty() || digits.size() > 8 ||
          !std::all_of(digits.begin(), digits.end(), [](char16_t c) { return HexDigitValue(c) >= 0; })) {
        Problem("a dword that is not 1 to 8 hexadecimal digits");
        return false;
      }
      // At most eight digits are allowed, so shifting four bits per digit cannot overflow 32 bits.
      for (char16_t c : digits) number = number << 4 | static_cast<uint32_t>(HexDigitValue(c));
      value.type = REG_DWORD;
      value.data.clear();
      AppendLe32(value.data, number);
      return true;
    }
    // The "hex" prefix is matched in any case, so "HEX(7):" is read too.
    if (StartsWithIgnoreCase(data, u"hex")) {
      std::u16string_view rest = data.substr(3);
      uint32_t type = REG_BINARY;
      if (!rest.empty() && rest.front() == u'(') {
        size_t close = rest.find(u')');
        std::u16string_view digits = rest.substr(1, close == std::u16string_view::npos ? 0 : close - 1);
        if (close == std::u16string_view::npos || digits.empty() || digits.size() > 8 ||
            !std::all_of(digits.begin(), digits.end(), [](char16_t c) { return HexDigitValue(c) >= 0; })) {
          Problem("a hex(kind) without a hexadecimal kind");
          return false;
        }
        type = 0;
        // "hex(b)" gives kind 11 (REG_QWORD) and "hex(7)" gives 7; an absent kind leaves
        // REG_BINARY.
        for (char16_t c : digits) type = type << 4 | static_cast<uint32_t>(HexDigitValue(c));
        rest = rest.substr(close + 1);
      }
      if (rest.empty() || rest.front() != u':') {
        Problem("hex data without ':'");
        return false;
      }
      std::optional<std::u16string> bytes = HexText(rest.substr(1));
      if (!bytes) {
        Problem("hex data with a backslash that is not after a comma");
        return false;
      }
      if (!ParseHexBytes(*bytes, value.data)) {
        Problem("hex data that are not comma-separated bytes");
        return false;
      }
      // In REGEDIT4 files the bytes of text kinds are taken as UTF-8 and re-encoded as UTF-16LE;
      // 5.00 files keep their bytes as given.
      if (file_.format == RegFileFormat::Regedit4 && IsTextKind(type)) {
        // 8-bit text; stored as the registry keeps text, in UTF-16LE.
        value.data = ToUtf16LeBytes(ToUtf16(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size())));
      }
      value.type = type;
      return true;
    }
    Problem("data of an unknown form");
    return false;
  }

  RegFile& file_;
  RegFileKey* current_ = nullptr;  // null after a deleted or unreadable key: its values are skipped
  std::vector<std::u16string_view> lines_;
  size_t index_ = 0;  // the line being read
};

std::u16string Escape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 2);
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out;
}

// REG_SZ data the editor writes as "text": UTF-16LE ending in its only null.
bool IsPlainString(const std::vector<uint8_t>& data) {
  // Plain means an even length of at least 2, no zero code unit before the last, and a zero last
  // unit. "a" stored as 61 00 00 00 qualifies; data without the terminator or with an embedded
  // null is written as hex(1).
  if (data.size() < 2 || data.size() % 2) return false;
  for (size_t i = 0; i + 2 < data.size(); i += 2)
    if (data[i] == 0 && data[i + 1] == 0) return false;
  return data[data.size() - 2] == 0 && data[data.size() - 1] == 0;
}

void AppendHex(std::u16string& out, size_t lineStart, std::u16string_view prefix, const std::vector<uint8_t>& bytes) {
  out += prefix;
  // The column counts from the start of the value's line, so the name and prefix take up width on
  // the first line.
  size_t column = out.size() - lineStart;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += ToUtf16(HexEncode(&bytes[i], 1));
    column += 2;
    if (i + 1 == bytes.size()) break;
    out += u',';
    ++column;
    // The line breaks once another "xx," would pass the width. Continuation lines start with two
    // blanks, so the column restarts at 2.
    if (column + 3 > kHexLineWidth) {
      out += u"\\\r\n  ";
      column = 2;
    }
  }
}

void FormatValue(std::u16string& out, const RegFileValue& value, RegFileFormat format) {
  size_t lineStart = out.size();
  // An empty name is written as @, so a value named "" reads back as the default value.
  out += value.name.empty() ? std::u16string(u"@") : u"\"" + Escape(value.name) + u"\"";
  out += u'=';
  if (value.remove) {
    out += u'-';
  } else if (value.type == REG_SZ && IsPlainString(value.data)) {
    out += u"\"" + Escape(DecodeRegString(value.data.data(), value.data.size())) + u"\"";
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    char buffer[16];
    // DWORD data of exactly four bytes is written as eight lower-case digits: 10 gives
    // "dword:0000000a". Any other size falls to hex(4).
    std::snprintf(buffer, sizeof buffer, "dword:%08x", ReadLe32(value.data.data()));
    out += ToUtf16(buffer);
  } else {
    std::vector<uint8_t> bytes = value.data;
    // This reverses the parse: in REGEDIT4 the UTF-16LE text is rewritten as UTF-8 bytes before
    // its hex dump.
    if (format == RegFileFormat::Regedit4 && IsTextKind(value.type)) {
      std::string eightBit = ToUtf8(FromUtf16LeBytes(bytes.data(), bytes.size()));
      bytes.assign(eightBit.begin(), eightBit.end());
    }
    std::u16string prefix = u"hex:";
    // Kinds other than REG_BINARY carry a lower-case hex kind number: REG_QWORD gives "hex(b):".
    if (value.type != REG_BINARY) {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
      prefix = ToUtf16(buffer);
    }
    AppendHex(out, lineStart, prefix, bytes);
  }
  out += u"\r\n";
}

}  // namespace

bool SplitRegistryName(std::u16string_view fullName, RegistryRoot& root, std::u16string& path) {
  size_t slash = fullName.find(u'\\');
  // The root is the text up to the first backslash, or the whole name when there is none.
  // "HKLM\Software\X" gives LocalMachine and "Software\X"; "hkcu" gives CurrentUser and an empty
  // path.
  std::u16string_view rootName = fullName.substr(0, slash);
  static const std::pair<std::u16string_view, RegistryRoot> kRoots[] = {
      {u"HKLM", RegistryRoot::LocalMachine},  {u"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
      {u"HKCU", RegistryRoot::CurrentUser},   {u"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},
      {u"HKCR", RegistryRoot::ClassesRoot},   {u"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},
      {u"HKU", RegistryRoot::Users},          {u"HKEY_USERS", RegistryRoot::Users},
  };
  for (const auto& [name, value] : kRoots) {
    if (EqualsIgnoreCase(rootName, name)) {
      root = value;
      path = slash == std::u16string_view::npos ? std::u16string() : std::u16string(fullName.substr(slash + 1));
      return true;
    }
  }
  return false;
}

std::u16string TypedKeyName(RegistryRoot root, std::u16string_view path) {
  std::vector<std::u16string> components;
  // A path that fails to split is kept whole as one component. Because a single trailing backslash
  // splits cleanly, "SOFTWARE\X\" gives "HKEY_LOCAL_MACHINE\SOFTWARE\X".
  if (!SplitKeyPath(path, components)) components = {std::u16string(path)};
  std::u16string name(RootName(root));
  for (const std::u16string& component : components) name.append(u"\\").append(component);
  return name;
}

bool SplitKeyLeaf(std::u16string_view path, std::u16string& parent, std::u16string& leaf) {
  const size_t slash = path.rfind(u'\\');
  // "A\B" gives parent "A" and leaf "B", and "B" gives an empty parent. "A\" has an empty leaf,
  // which returns false.
  parent = slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
  leaf = slash == std::u16string_view::npos ? std::u16string(path) : std::u16string(path.substr(slash + 1));
  return !leaf.empty();
}

int32_t DeleteKeyTree(RegistryRoot root, std::u16string_view path, uint32_t view) {
  std::u16string parentPath, leaf;
  if (!SplitKeyLeaf(path, parentPath, leaf)) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
  RegistryKey parent;
  // The parent is opened with full access in the requested view, and the leaf's whole tree is
  // deleted through it; a failed open returns that open's error.
  int32_t result = RegistryKey::Open(root, parentPath, KEY_ALL_ACCESS | view, parent);
  if (result == ERROR_SUCCESS) result = parent.DeleteTree(leaf);
  return result;
}

bool ParseRegFile(const uint8_t* data, size_t size, RegFile& file, std::string* error) {
  // Reset first, so a reused RegFile keeps no keys or problems from an earlier parse.
  file = RegFile();
  return Parser(file).Run(DecodeText(data, size), error);
}

std::u16string FormatRegFile(const RegFile& file) {
  std::u16string out(file.format == RegFileFormat::Version5 ? kVersion5Header : kRegedit4Header);
  // Each key block ends in a blank line, as does the header, matching the editor's export layout.
  out += u"\r\n\r\n";
  for (const RegFileKey& key : file.keys) {
    out += key.remove ? u"[-" : u"[";
    out += key.name;
    out += u"]\r\n";
    for (const RegFileValue& value : key.values) FormatValue(out, value, file.format);
    out += u"\r\n";
  }
  return out;
}

std::vector<uint8_t> EncodeRegFile(const RegFile& file, bool utf16) {
  std::u16string text = FormatRegFile(file);
  // UTF-16 applies only to Version5; a REGEDIT4 file is always UTF-8, whatever `utf16` says.
  if (file.format == RegFileFormat::Version5 && utf16) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    std::vector<uint8_t> body = ToUtf16LeBytes(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  }
  std::string utf8 = ToUtf8(text);
  return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

int32_t ImportRegFile(const RegFile& file, uint32_t view) {
  int32_t first = ERROR_SUCCESS;
  auto note = [&first](int32_t result) {
    // Only the first failure is kept. Later ones are dropped, but every key and value is still
    // attempted.
    if (result != ERROR_SUCCESS && first == ERROR_SUCCESS) first = result;
  };
  for (const RegFileKey& entry : file.keys) {
    RegistryRoot root;
    std::u16string path;
    if (!SplitRegistryName(entry.name, root, path)) {
      note(ERROR_INVALID_PARAMETER);
      continue;
    }
    if (entry.remove) {
      // A key that is already absent is no error here.
      if (int32_t result = DeleteKeyTree(root, path, view); result != ERROR_FILE_NOT_FOUND) note(result);
      continue;
    }
    RegistryKey key;
    int32_t result = RegistryKey::Create(root, path, KEY_ALL_ACCESS | view, key);
    if (result != ERROR_SUCCESS) {
      note(result);
      continue;
    }
    for (const RegFileValue& value : entry.values) {
      if (value.remove) {
        int32_t removed = key.DeleteValue(value.name);
        if (removed != ERROR_FILE_NOT_FOUND) note(removed);
      } else {
        // The size is cast to 32 bits for SetValue.
        note(key.SetValue(value.name, value.type, value.data.data(), static_cast<uint32_t>(value.data.size())));
      }
    }
  }
  return first;
}

namespace {

int32_t ExportKey(const RegistryKey& key, const std::u16string& name, RegFile& file) {
  RegFileKey entry{name, false, {}};
  // Values come first, then subkeys. The key's entry is pushed before the recursion, so each key
  // precedes the keys below it in `file.keys`.
  for (uint32_t index = 0;; ++index) {
    RegFileValue value;
    int32_t result = key.EnumValue(index, value.name, &value.type, &value.data);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // The first enumeration or open error stops the export and returns it, leaving `file` holding
    // the keys read so far.
    if (result != ERROR_SUCCESS) return result;
    entry.values.push_back(std::move(value));
  }
  file.keys.push_back(std::move(entry));
  for (uint32_t index = 0;; ++index) {
    std::u16string child;
    int32_t result = key.EnumKey(index, child);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) return result;
    RegistryKey sub;
    if (int32_t opened = key.OpenSubKey(child, KEY_READ, sub); opened) return opened;
    if (int32_t exported = ExportKey(sub, name + u"\\" + child, file); exported) return exported;
  }
  return ERROR_SUCCESS;
}

}  // namespace

int32_t ExportRegFile(RegistryRoot root, std::u16string_view path, uint32_t view, RegFileFormat format,
                      RegFile& file) {
  // The file is reset before the open, so a failed open leaves an empty file with the requested
  // format.
  file = RegFile();
  file.format = format;
  RegistryKey key;
  if (int32_t result = RegistryKey::Open(root, path, KEY_READ | view, key); result) return result;
  // The root is named by its long name, so exported files use "HKEY_..." names whatever form
  // `path` came in.
  return ExportKey(key, TypedKeyName(root, path), file);
}

}  // namespace Kestrilon::Platform
