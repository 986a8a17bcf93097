// Value data as reg.exe writes and reads it on its command line: type names, the query output and
// the /d text of reg add.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "platform/bytes/bytes.h"
#include "platform/registry/reg_file.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

// A decimal or 0x-hexadecimal number of at most `max`, without sign; with `negative`, a leading '-' gives
// the two's complement (reg.exe takes "/t REG_QWORD /d -1").
std::optional<uint64_t> ParseNumber(std::string text, uint64_t max, bool negative = false) {
  const bool minus = negative && !text.empty() && text[0] == '-';
  if (minus) text.erase(0, 1);
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  size_t used = 0;
  unsigned long long value = 0;
  try {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    if (used != (hex ? text.size() - 2 : text.size())) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (value > max) return std::nullopt;
  return minus ? 0 - static_cast<uint64_t>(value) : value;
}

// REG_MULTI_SZ text split at `separator` (one character, or the two characters "\0"). A separator at the
// end closes the last string, so "a\0" is one string and a lone separator none; an empty string
// elsewhere would end the list early and is refused, as is an empty or longer separator.
std::optional<std::vector<std::u16string>> SplitMultiString(const std::string& text, const std::string& separator) {
  if (separator.size() != 1 && separator != "\\0") return std::nullopt;
  std::vector<std::u16string> parts;
  if (text.empty() || text == separator) return parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == start) return std::nullopt;
    parts.push_back(ToUtf16(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + separator.size();
  }
  return parts;
}

}  // namespace

std::optional<uint32_t> RegTypeFromName(std::string_view name) {
  static const std::pair<const char*, uint32_t> kTypes[] = {
      {"reg_sz", REG_SZ},       {"reg_expand_sz", REG_EXPAND_SZ}, {"reg_multi_sz", REG_MULTI_SZ},
      {"reg_dword", REG_DWORD}, {"reg_qword", REG_QWORD},         {"reg_binary", REG_BINARY},
      {"reg_none", REG_NONE},   {"reg_dword_little_endian", REG_DWORD},
      {"reg_dword_big_endian", REG_DWORD_BIG_ENDIAN},
  };
  for (const auto& [typeName, type] : kTypes)
    if (EqualsIgnoreCase(name, typeName)) return type;
  return std::nullopt;
}

std::string RegTypeName(uint32_t type) {
  static const char* const kNames[] = {"REG_NONE",
                                       "REG_SZ",
                                       "REG_EXPAND_SZ",
                                       "REG_BINARY",
                                       "REG_DWORD",
                                       "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",
                                       "REG_MULTI_SZ",
                                       "REG_RESOURCE_LIST",
                                       "REG_FULL_RESOURCE_DESCRIPTOR",
                                       "REG_RESOURCE_REQUIREMENTS_LIST",
                                       "REG_QWORD"};
  if (type < std::size(kNames)) return kNames[type];
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", type);
  return buffer;
}

std::string FormatRegValueData(uint32_t type, const std::vector<uint8_t>& data) {
  char buffer[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return ToUtf8(DecodeRegString(data.data(), data.size()));
    case REG_MULTI_SZ: {
      std::string joined;
      for (const std::u16string& text : DecodeRegMultiString(data.data(), data.size())) {
        if (!joined.empty()) joined += "\\0";
        joined += ToUtf8(text);
      }
      return joined;
    }
    case REG_DWORD:
      if (data.size() != 4) break;
      std::snprintf(buffer, sizeof buffer, "0x%x", ReadLe32(data.data()));
      return buffer;
    case REG_DWORD_BIG_ENDIAN:
      if (data.size() != 4) break;
      std::snprintf(buffer, sizeof buffer, "0x%x",
                    static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3]);
      return buffer;
    case REG_QWORD:
      if (data.size() != 8) break;
      std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(ReadLe64(data.data())));
      return buffer;
    default:
      break;
  }
  return HexEncode(data.data(), data.size(), true);
}

std::optional<std::vector<uint8_t>> ParseRegValueData(uint32_t type, const std::string& text,
                                                      const std::string& separator) {
  switch (type) {
    case REG_NONE:  // reg.exe writes REG_NONE data as text
    case REG_SZ:
    case REG_EXPAND_SZ:
      return EncodeRegString(ToUtf16(text));
    case REG_MULTI_SZ: {
      std::optional<std::vector<std::u16string>> parts = SplitMultiString(text, separator);
      if (!parts) return std::nullopt;
      return EncodeRegMultiString(*parts);
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
      auto value = ParseNumber(text, 0xFFFFFFFFull);
      if (!value) return std::nullopt;
      std::vector<uint8_t> bytes;
      AppendLe32(bytes, static_cast<uint32_t>(*value));
      if (type == REG_DWORD_BIG_ENDIAN) std::reverse(bytes.begin(), bytes.end());
      return bytes;
    }
    case REG_QWORD: {
      auto value = ParseNumber(text, ~0ull, true);
      if (!value) return std::nullopt;
      std::vector<uint8_t> bytes;
      AppendLe64(bytes, *value);
      return bytes;
    }
    default: {
      // Hex digits; an odd count reads as if a 0 came first ("abc" is 0A BC).
      std::vector<uint8_t> bytes;
      if (!HexDecode(text.size() % 2 ? "0" + text : text, bytes)) return std::nullopt;
      return bytes;
    }
  }
}

}  // namespace Kestrilon::Platform
