// The "UserFilter" value of the Compatibility View list: its layout, walked with every count and
// length bounded by the bytes there are.
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/zones/zones.h"

namespace Kestrilon::Platform {
namespace {

constexpr uint32_t kSignature1 = 0x00001F41;
constexpr uint32_t kSignature2 = 0xBAAD0853;
constexpr uint32_t kCountOffset = 8;
constexpr uint32_t kLengthOffset = 12;
constexpr uint32_t kSecondCountOffset = 20;
constexpr uint32_t kEntryHeaderWord = 12;
constexpr uint32_t kTimeStampHigh = 0x01CE1A48;  // the time stamp every entry is written with

}  // namespace

std::vector<uint8_t> NewUserFilter() {
  std::vector<uint8_t> list;
  for (uint32_t word : {kSignature1, kSignature2, 0u, 12u, 1u, 0u}) AppendLe32(list, word);
  return list;
}

bool CompatibilityEntryCovers(std::u16string_view entry, std::u16string_view site) {
  // A prefix comparison, wcsnicmp(site, entry, n), kept on purpose although "bank.example" then also
  // covers "bank.example.org": the assistant has always read the list this way, so a bank's configuration
  // may rely on a short entry covering its longer names, and the repair adds no near-duplicates. The
  // site's end reads as a terminator, and a terminator on both sides ends the comparison as equal.
  for (size_t i = 0; i < entry.size(); ++i) {
    char16_t a = i < site.size() ? site[i] : u'\0';
    if (AsciiLower(a) != AsciiLower(entry[i])) return false;
    if (a == u'\0') return true;
  }
  return true;
}

namespace {

// The walk itself; `end` receives the offset just past the last entry walked.
UserFilterWalk Walk(const uint8_t* data, size_t size, const std::function<bool(std::u16string_view site)>& visit,
                    size_t& end) {
  end = 0;
  if (size < kUserFilterHeaderSize) return UserFilterWalk::Damaged;
  // The count is trusted only as far as the bytes go: every entry is checked against the value's end.
  const uint32_t count = ReadLe32(data + kCountOffset);
  size_t offset = kUserFilterHeaderSize;
  std::u16string site;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - offset < kUserFilterEntryHeaderSize) return UserFilterWalk::Damaged;
    const size_t length = ReadLe16(data + offset + 16);
    offset += kUserFilterEntryHeaderSize;
    if ((size - offset) / 2 < length) return UserFilterWalk::Damaged;
    site.resize(length);
    for (size_t c = 0; c < length; ++c) site[c] = static_cast<char16_t>(ReadLe16(data + offset + 2 * c));
    offset += 2 * length;
    end = offset;
    if (visit(site)) return UserFilterWalk::Found;
  }
  end = offset;
  return UserFilterWalk::NotFound;
}

}  // namespace

UserFilterWalk WalkUserFilter(const uint8_t* data, size_t size,
                              const std::function<bool(std::u16string_view site)>& visit) {
  size_t end = 0;
  return Walk(data, size, visit, end);
}

bool AppendUserFilterEntry(std::vector<uint8_t>& list, std::u16string_view site) {
  if (site.size() > kMaxCompatibilitySiteLength) return false;
  size_t end = 0;
  if (Walk(list.data(), list.size(), [](std::u16string_view) { return false; }, end) == UserFilterWalk::Damaged)
    return false;
  std::vector<uint8_t> entry;
  AppendLe32(entry, kEntryHeaderWord);
  AppendLe32(entry, 0);
  AppendLe32(entry, kTimeStampHigh);
  AppendLe32(entry, 1);
  AppendLe16(entry, static_cast<uint16_t>(site.size()));
  for (char16_t c : site) AppendLe16(entry, c);
  WriteLe32(list.data() + kCountOffset, ReadLe32(list.data() + kCountOffset) + 1);
  WriteLe32(list.data() + kSecondCountOffset, ReadLe32(list.data() + kSecondCountOffset) + 1);
  WriteLe32(list.data() + kLengthOffset, ReadLe32(list.data() + kLengthOffset) + static_cast<uint32_t>(entry.size()));
  // Right after the last counted entry, where the walk will find it: bytes the count does not cover
  // (which the browser does not write) stay behind it rather than hiding the new site.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(end), entry.begin(), entry.end());
  return true;
}

}  // namespace Kestrilon::Platform
