// The Compatibility View list's walk over arbitrary "UserFilter" bytes (any .reg file or program can write
// the value), and the append that must keep every site of a whole list. The first input byte gives the
// length n of a site taken from the next 2n bytes; the rest is the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/zones/zones.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Kestrilon::Platform;
  if (size < 1) return 0;
  const size_t length = std::min<size_t>(data[0], (size - 1) / 2);
  std::u16string site;
  for (size_t i = 0; i < length; ++i) site += static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  const std::vector<uint8_t> list(data + 1 + 2 * length, data + size);

  std::vector<std::u16string> sites;
  const UserFilterWalk walk = WalkUserFilter(list.data(), list.size(), [&](std::u16string_view entry) {
    CompatibilityEntryCovers(entry, site);
    sites.emplace_back(entry);
    return false;
  });
  if (walk == UserFilterWalk::Found) __builtin_trap();

  std::vector<uint8_t> grown = list;
  const bool appended = AppendUserFilterEntry(grown, site);
  if (walk == UserFilterWalk::Damaged) {
    if (appended || grown != list) __builtin_trap();  // a damaged list is never changed
    return 0;
  }
  if (!appended || grown.size() != list.size() + 18 + 2 * site.size()) __builtin_trap();
  // The whole list again: every site it had, in order, then the new one.
  std::vector<std::u16string> after;
  const UserFilterWalk again = WalkUserFilter(grown.data(), grown.size(), [&](std::u16string_view entry) {
    after.emplace_back(entry);
    return false;
  });
  if (again != UserFilterWalk::NotFound || after.size() != sites.size() + 1 || after.back() != site) __builtin_trap();
  for (size_t i = 0; i < sites.size(); ++i)
    if (after[i] != sites[i]) __builtin_trap();
  if (!CompatibilityEntryCovers(site, site)) __builtin_trap();
  return 0;
}
