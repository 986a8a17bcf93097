// Value data as reg.exe writes and reads it on its command line: type names, the query output and
// the /d text of reg add.
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "platform/bytes/bytes.h"
#include "platform/registry/reg_file.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

// A decimal or 0x-hexadecimal number of at most `max`, without sign.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  unsigned long long value = 0;
  try {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (text[0] == '-' || text[0] == '+') return std::nullopt;
    value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    if (used != (hex ? text.size() - 2 : text.size())) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> RegTypeFromName(std::string_view name) {
  static const std::pair<const char*, uint32_t> kTypes[] = {
      {"reg_sz", REG_SZ},       {"reg_expand_sz", REG_EXPAND_SZ}, {"reg_multi_sz", REG_MULTI_SZ},
      {"reg_dword", REG_DWORD}, {"reg_qword", REG_QWORD},         {"reg_binary", REG_BINARY},
      {"reg_none", REG_NONE},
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
    case REG_SZ:
    case REG_EXPAND_SZ:
      return EncodeRegString(ToUtf16(text));
    case REG_MULTI_SZ: {
      std::vector<std::u16string> parts;
      if (!text.empty()) {
        size_t start = 0;
        while (true) {
          size_t end = separator.empty() ? std::string::npos : text.find(separator, start);
          parts.push_back(ToUtf16(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
          if (end == std::string::npos) break;
          start = end + separator.size();
        }
      }
      for (const std::u16string& part : parts)
        if (part.empty()) return std::nullopt;  // an empty string would end the list early
      return EncodeRegMultiString(parts);
    }
    case REG_DWORD: {
      auto value = ParseNumber(text.empty() ? "0" : text, 0xFFFFFFFFull);
      if (!value) return std::nullopt;
      std::vector<uint8_t> bytes;
      AppendLe32(bytes, static_cast<uint32_t>(*value));
      return bytes;
    }
    case REG_QWORD: {
      auto value = ParseNumber(text.empty() ? "0" : text, ~0ull);
      if (!value) return std::nullopt;
      std::vector<uint8_t> bytes;
      AppendLe64(bytes, *value);
      return bytes;
    }
    default: {
      std::vector<uint8_t> bytes;
      if (!HexDecode(text, bytes)) return std::nullopt;
      return bytes;
    }
  }
}

}  // namespace Kestrilon::Platform
