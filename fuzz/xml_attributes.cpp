// Start tags cut into attributes on arbitrary bytes: wherever the one-pass listing the parse uses accepts a
// tag, it must find the same end and the same attributes as finding the end and then listing them.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "config/xml_scan.h"

using namespace Kestrilon::Config::Detail;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CompareAt(std::string_view text, size_t pos) {
  const size_t nameEnd = NameEnd(text, pos + 1);
  std::vector<TagAttribute> onePass;
  const size_t end = ListPlainAttributes(text, nameEnd, onePass);
  if (end == std::string_view::npos) {
    Check(onePass.empty());
    return;
  }
  Check(end == TagEnd(text, nameEnd));
  std::vector<TagAttribute> twoScans;
  ListAttributes(text.substr(pos, end + 1 - pos), twoScans);
  Check(onePass.size() == twoScans.size());
  for (size_t i = 0; i < onePass.size(); ++i) {
    Check(onePass[i].name == twoScans[i].name);
    Check(onePass[i].value == twoScans[i].value);
    Check(onePass[i].hasReference == twoScans[i].hasReference);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t pos = 0; pos + 1 < size; ++pos)
    if (text[pos] == '<' && OpensStartTag(text[pos + 1])) CompareAt(text, pos);
  return 0;
}
