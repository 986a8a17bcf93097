// The value data Windows stores for the text kinds: UTF-16LE with a terminating null; a multi-string is
// a list of those ended by an empty one.
#include "platform/bytes/bytes.h"
#include "platform/registry/registry.h"

namespace Kestrilon::Platform {

std::vector<uint8_t> EncodeRegString(std::u16string_view text) { return ToUtf16LeBytes(text, true); }

std::vector<uint8_t> EncodeRegMultiString(const std::vector<std::u16string>& texts) {
  std::vector<uint8_t> bytes;
  for (const std::u16string& text : texts) {
    std::vector<uint8_t> one = ToUtf16LeBytes(text, true);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

std::u16string DecodeRegString(const uint8_t* data, size_t size) {
  std::u16string text = FromUtf16LeBytes(data, size);
  text.resize(std::min(text.size(), text.find(u'\0')));
  return text;
}

std::vector<std::u16string> DecodeRegMultiString(const uint8_t* data, size_t size) {
  std::vector<std::u16string> texts;
  std::u16string current;
  for (const char16_t c : FromUtf16LeBytes(data, size)) {
    if (c != 0) {
      current += c;
      continue;
    }
    if (current.empty()) break;  // the empty string that ends the list
    texts.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) texts.push_back(std::move(current));  // a list missing its terminator
  return texts;
}

}  // namespace Kestrilon::Platform
