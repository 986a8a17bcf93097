// The hosts file read line by line, with a hash index of the names each redirecting line holds. One pass
// over the bytes builds the index, so checking many names costs about one read of the file.
#include "engine/hosts_text.h"

#include <algorithm>
#include <cstring>

#include "platform/text/text.h"

namespace Kestrilon::Assistant {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// What a byte ends: 1 for a blank (ends a field), 2 for '#' (ends the fields of the line), 0 otherwise.
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (char c : {' ', '\t', '\v', '\f', '\r'}) of[static_cast<unsigned char>(c)] = 1;
    of[static_cast<unsigned char>('#')] = 2;
  }
};
constexpr ByteClasses kClasses;
uint8_t ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Eight bytes from `p` (fewer at the end, padded with zeros), ASCII letters lower-cased together.
uint64_t LowerWord(const char* p, size_t n) {
  uint64_t x = 0;
  std::memcpy(&x, p, std::min<size_t>(n, 8));
  const uint64_t high = 0x8080808080808080ull;
  const uint64_t seven = x & ~high;
  const uint64_t aboveZ = seven + 0x0505050505050505ull;  // bit 7 set where the byte is above 'Z'
  const uint64_t fromA = seven + 0x3F3F3F3F3F3F3F3Full;   // bit 7 set where the byte is 'A' or above
  const uint64_t upper = (fromA ^ aboveZ) & ~x & high;     // ASCII and in 'A'..'Z'
  return x | (upper >> 2);
}

// A short hash of a name that does not depend on letter case: its length and its first and last eight
// bytes. Names that share them are told apart by the line check.
uint32_t NameHash(std::string_view name) {
  const size_t n = name.size();
  const uint64_t first = LowerWord(name.data(), n);
  const uint64_t last = n > 8 ? LowerWord(name.data() + n - 8, 8) : 0;
  uint64_t h = (first * 0x9E3779B97F4A7C15ull) ^ (last * 0xC2B2AE3D27D4EB4Full) ^ (n * 0x165667B19E3779F9ull);
  return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Field(std::string_view line, const HostsField& field) {
  return line.substr(field.begin, field.end - field.begin);
}

// Whether the line redirects `host`: its first field is an address and a later field is the name.
bool LineRedirects(std::string_view line, std::string_view host) {
  const std::vector<HostsField> fields = HostsLineFields(line);
  if (fields.size() < 2 || !IsHostsAddress(Field(line, fields[0]))) return false;
  for (size_t i = 1; i < fields.size(); ++i)
    if (Platform::EqualsIgnoreCase(Field(line, fields[i]), host)) return true;
  return false;
}

}  // namespace

std::vector<HostsField> HostsLineFields(std::string_view line) {
  std::vector<HostsField> fields;
  const size_t stop = std::min(line.find('#'), line.size());
  size_t at = 0;
  while (at < stop) {
    while (at < stop && IsBlank(line[at])) ++at;
    if (at >= stop) break;
    const size_t begin = at;
    while (at < stop && !IsBlank(line[at])) ++at;
    fields.push_back({begin, at});
  }
  return fields;
}

bool IsHostsAddress(std::string_view field) {
  if (field.empty()) return false;
  bool digit = false, colon = false, ipv4Only = true;
  for (char c : field) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == ':') {
      colon = true;
      ipv4Only = false;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      ipv4Only = false;
    } else if (c != '.') {
      return false;
    }
  }
  return ipv4Only ? digit : colon;
}

HostsText::HostsText(std::string bytes) : bytes_(std::move(bytes)) {
  // About one name per line of a typical length, so the vectors rarely grow.
  nameHashes_.reserve(bytes_.size() / 24 + 16);
  nameLines_.reserve(bytes_.size() / 24 + 16);
  const char* data = bytes_.data();
  size_t at = 0;
  while (at < bytes_.size()) {
    const void* newline = std::memchr(data + at, '\n', bytes_.size() - at);
    const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - data) : bytes_.size();
    Index(at, std::string_view(data + at, end - at));
    at = end + 1;
  }
  // Group the entries by hash (a counting sort, two passes).
  size_t buckets = 1;
  while (buckets * 8 < nameHashes_.size()) buckets *= 2;
  bucketStart_.assign(buckets + 1, 0);
  for (uint32_t hash : nameHashes_) ++bucketStart_[(hash & (buckets - 1)) + 1];
  for (size_t b = 0; b < buckets; ++b) bucketStart_[b + 1] += bucketStart_[b];
  bucketOrder_.resize(nameHashes_.size());
  std::vector<uint32_t> next(bucketStart_.begin(), bucketStart_.end() - 1);
  for (size_t i = 0; i < nameHashes_.size(); ++i)
    bucketOrder_[next[nameHashes_[i] & (buckets - 1)]++] = static_cast<uint32_t>(i);
}

// Adds the names of one line to the index when its first field is an address. The line is scanned once,
// without building its field list.
void HostsText::Index(size_t lineBegin, std::string_view line) {
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p < end && ClassOf(*p) == 1) ++p;
  const char* fieldStart = p;
  while (p < end && ClassOf(*p) == 0) ++p;
  if (!IsHostsAddress(std::string_view(fieldStart, static_cast<size_t>(p - fieldStart)))) return;
  for (;;) {
    while (p < end && ClassOf(*p) == 1) ++p;
    if (p >= end || *p == '#') return;
    fieldStart = p;
    while (p < end && ClassOf(*p) == 0) ++p;
    nameHashes_.push_back(NameHash(std::string_view(fieldStart, static_cast<size_t>(p - fieldStart))));
    nameLines_.push_back(lineBegin);
  }
}

template <typename Visit>
void HostsText::ForEachCandidate(std::string_view host, Visit visit) const {
  if (bucketStart_.size() < 2) return;
  const uint32_t hash = NameHash(host);
  const size_t bucket = hash & (bucketStart_.size() - 2);
  size_t previous = SIZE_MAX;
  for (uint32_t k = bucketStart_[bucket]; k < bucketStart_[bucket + 1]; ++k) {
    const uint32_t i = bucketOrder_[k];
    if (nameHashes_[i] != hash || nameLines_[i] == previous) continue;
    previous = nameLines_[i];
    visit(previous);
  }
}

std::string_view HostsText::OriginalLine(size_t begin) const {
  size_t end = bytes_.find('\n', begin);
  if (end == std::string::npos) end = bytes_.size();
  std::string_view line(bytes_.data() + begin, end - begin);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view HostsText::Content(size_t begin) const {
  auto edit = edits_.find(begin);
  if (edit != edits_.end()) return edit->second.dropped ? std::string_view() : std::string_view(edit->second.content);
  return OriginalLine(begin);
}

bool HostsText::Redirects(std::string_view host) const {
  host = TrimBlanks(host);
  if (host.empty()) return false;
  bool found = false;
  ForEachCandidate(host, [&](size_t line) { found = found || LineRedirects(Content(line), host); });
  return found;
}

bool HostsText::Remove(std::string_view host) {
  host = TrimBlanks(host);
  if (host.empty()) return false;
  std::vector<size_t> lines;
  ForEachCandidate(host, [&](size_t line) {
    if (LineRedirects(Content(line), host)) lines.push_back(line);
  });
  for (size_t line : lines) {
    const std::string_view content = Content(line);
    const std::vector<HostsField> fields = HostsLineFields(content);
    // The address, then each name that stays with the blanks before it, then what followed the names.
    std::string kept(content.substr(0, fields[0].end));
    size_t names = 0;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (Platform::EqualsIgnoreCase(Field(content, fields[i]), host)) continue;
      kept.append(content.substr(fields[i - 1].end, fields[i].end - fields[i - 1].end));
      ++names;
    }
    Edit edit;
    if (names == 0) {
      edit.dropped = true;
    } else {
      kept.append(content.substr(fields.back().end));
      edit.content = std::move(kept);
    }
    edits_[line] = std::move(edit);
  }
  return !lines.empty();
}

std::string HostsText::Bytes() const {
  if (edits_.empty()) return bytes_;
  std::string out;
  out.reserve(bytes_.size());
  size_t copied = 0;  // bytes_ before this are in out (or left out)
  for (const auto& [begin, edit] : edits_) {
    out.append(bytes_, copied, begin - copied);
    const std::string_view original = OriginalLine(begin);
    size_t lineEnd = bytes_.find('\n', begin);
    lineEnd = lineEnd == std::string::npos ? bytes_.size() : lineEnd + 1;
    if (!edit.dropped) {
      out.append(edit.content);
      out.append(bytes_, begin + original.size(), lineEnd - begin - original.size());  // its own line end
    }
    copied = lineEnd;
  }
  out.append(bytes_, copied, std::string::npos);
  return out;
}

}  // namespace Kestrilon::Assistant
