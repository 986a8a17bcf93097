// The hosts file with a hash index of the names each redirecting line holds. One pass over the bytes
// builds the index, so checking many names costs about one read of the file.
#include "engine/hosts_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__x86_64__)
#include <emmintrin.h>  // SSE2
#endif

#include "platform/fd/fd.h"
#include "platform/text/text.h"

namespace Kestrilon::Assistant {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Eight bytes from `p` (fewer at the end, padded with zeros) with bit 5 of each set: an ASCII letter
// reads the same in either case (a few other bytes then read alike too; the line check tells them apart).
uint64_t FoldedWord(const char* p, size_t n) {
  uint64_t x = 0;
  if (n >= 8)
    std::memcpy(&x, p, 8);
  else
    std::memcpy(&x, p, n);
  return x | 0x2020202020202020ull;
}

// A short hash of a name that does not depend on letter case: its length and its first and last eight
// bytes. Names that share them are told apart by the line check.
inline __attribute__((always_inline)) uint32_t NameHash(std::string_view name) {
  const size_t n = name.size();
  const uint64_t first = FoldedWord(name.data(), n);
  const uint64_t last = n > 8 ? FoldedWord(name.data() + n - 8, 8) : 0;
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

namespace {

// What a byte may be in an address: a decimal digit, a hexadecimal letter, a colon, a dot; 0 for none.
enum AddressByte : uint8_t { kDigit = 1, kHexLetter = 2, kColon = 4, kDot = 8 };
struct AddressBytes {
  uint8_t of[256] = {};
  constexpr AddressBytes() {
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
    for (int c = 'a'; c <= 'f'; ++c) of[c] = of[c - 'a' + 'A'] = kHexLetter;
    of[static_cast<unsigned char>(':')] = kColon;
    of[static_cast<unsigned char>('.')] = kDot;
  }
};
constexpr AddressBytes kAddressBytes;

}  // namespace

bool IsHostsAddress(std::string_view field) {
  uint8_t seen = 0;
  for (char c : field) {
    const uint8_t kind = kAddressBytes.of[static_cast<unsigned char>(c)];
    if (kind == 0) return false;
    seen |= kind;
  }
  // IPv4: digits and dots, a digit among them; IPv6: a colon among hexadecimal digits, colons and dots.
  return (seen & (kColon | kHexLetter)) == 0 ? (seen & kDigit) != 0 : (seen & kColon) != 0;
}

// The index is built in one pass. Field ends (blanks, line ends, '#') are found through a bit mask per
// 64-byte block, classified once, so the bytes inside a name are not looked at one by one.
namespace {

// Bit i set where byte i of up to 64 bytes may end a field: '#' and every byte up to ' ' (the blanks and
// '\n' among them; the walk passes over the other control bytes). One at a time: the tail of the bytes,
// and the reference for the vector form below.
uint64_t FieldEndsOf(const char* p, size_t n) {
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) <= ' ' || p[i] == '#') mask |= uint64_t{1} << i;
  return mask;
}

// Whether a byte the mask marks is not a field end after all: a control byte other than the blanks and '\n'.
bool IsOtherControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < '\t' || (u > '\r' && u < ' ');
}

// The masks of `blocks` whole 64-byte blocks from `p`, into `masks`: sixteen bytes at a time with the
// vector instructions every x86-64 processor has (a byte is a field end when min(byte, ' ') is the byte
// itself, or when it is '#'), one at a time elsewhere.
void FieldEndsOfBlocks(const char* p, size_t blocks, uint64_t* masks) {
#if defined(__x86_64__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i hash = _mm_set1_epi8('#');
  for (size_t b = 0; b < blocks; ++b, p += 64) {
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
      const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, space), x), _mm_cmpeq_epi8(x, hash));
      mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(ends))) << (16 * part);
    }
    masks[b] = mask;
  }
#else
  for (size_t b = 0; b < blocks; ++b, p += 64) masks[b] = FieldEndsOf(p, 64);
#endif
}

}  // namespace

inline __attribute__((always_inline)) void HostsText::AddName(size_t lineBegin, std::string_view name) {
  const uint32_t hash = NameHash(name);
  uint32_t& head = heads_[hash & (heads_.size() - 1)];
  names_.push_back({hash, head, lineBegin});
  head = static_cast<uint32_t>(names_.size());
}

HostsText::HostsText(std::string_view bytes) : storage_(std::make_unique_for_overwrite<char[]>(bytes.size())) {
  std::memcpy(storage_.get(), bytes.data(), bytes.size());
  bytes_ = std::string_view(storage_.get(), bytes.size());
  PrepareIndex(bytes_.size());
  IndexWalk walk;
  Index(walk, true);
}

std::optional<HostsText> HostsText::Read(int fd) {
  const int64_t fileSize = Platform::FileSize(fd);
  if (fileSize < 0) return std::nullopt;
  HostsText hosts;
  const size_t expected = static_cast<size_t>(fileSize);
  hosts.PrepareIndex(expected);
  // Read straight into place in parts small enough to stay in the processor's cache, each indexed before
  // the next is read. One byte more than the size: a read that fills it shows that the file grew.
  constexpr size_t kPart = 64 * 1024;
  size_t capacity = expected + 1;
  hosts.storage_ = std::make_unique_for_overwrite<char[]>(capacity);
  size_t size = 0;
  IndexWalk walk;
  for (;;) {
    if (size == capacity) {
      capacity = std::max(capacity * 2, capacity + kPart);
      std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(larger.get(), hosts.storage_.get(), size);
      hosts.storage_ = std::move(larger);
    }
    const size_t wanted = std::min(kPart, capacity - size);
    int error = 0;
    const size_t got = Platform::ReadFully(fd, hosts.storage_.get() + size, wanted, &error);
    if (error != 0) return std::nullopt;
    size += got;
    hosts.bytes_ = std::string_view(hosts.storage_.get(), size);
    hosts.Index(walk, false);
    if (got < wanted) break;  // the end of the file
  }
  hosts.bytes_ = std::string_view(hosts.storage_.get(), size);
  hosts.Index(walk, true);
  return hosts;
}

void HostsText::PrepareIndex(size_t expectedSize) {
  // About one name per line of a typical length. The table has a bucket per some ten names: small
  // enough to stay in the processor's cache while the names go in, and a query follows a short chain.
  names_.reserve(expectedSize / 24 + 16);
  size_t buckets = 16;
  while (buckets * 512 < expectedSize) buckets *= 2;
  heads_.assign(buckets, 0);
}

// The bytes are walked field end by field end (the set bits of each block's mask, in order); a field is
// what lies between two of them. What a field is depends on where its line stands. Whole blocks only,
// unless `toTheEnd`: the bytes may still grow.
void HostsText::Index(IndexWalk& walk, bool toTheEnd) {
  const char* const data = bytes_.data();
  const size_t size = bytes_.size();
  IndexWalk at = walk;  // kept in registers while the names go in; stored back at the end
  // Long lists give every line the same short address: the last one found is remembered as a word.
  uint64_t knownAddress = 0;
  size_t knownAddressLength = 0;
  const auto isAddress = [&](size_t begin, size_t length) __attribute__((always_inline)) {
    if (length <= 8 && size - begin >= 8) {
      uint64_t word;
      std::memcpy(&word, data + begin, 8);
      word &= length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
      if (length == knownAddressLength && word == knownAddress) return true;
      if (!IsHostsAddress(std::string_view(data + begin, length))) return false;
      knownAddress = word;
      knownAddressLength = length;
      return true;
    }
    return IsHostsAddress(std::string_view(data + begin, length));
  };
  const auto field = [&](size_t end) __attribute__((always_inline)) {
    if (at.expect == Expect::kName)
      AddName(at.lineBegin, std::string_view(data + at.fieldBegin, end - at.fieldBegin));
    else
      at.expect = isAddress(at.fieldBegin, end - at.fieldBegin) ? Expect::kName : Expect::kLineEnd;
  };
  // The masks of up to a few hundred blocks are made together, then walked.
  constexpr size_t kBlocksAtOnce = 256;
  uint64_t masks[kBlocksAtOnce];
  while (at.indexed < size && (toTheEnd || size - at.indexed >= 64)) {
    const size_t wholeBlocks = std::min((size - at.indexed) / 64, kBlocksAtOnce);
    size_t blocks = wholeBlocks;
    if (wholeBlocks > 0) {
      FieldEndsOfBlocks(data + at.indexed, wholeBlocks, masks);
    } else {  // the last bytes, fewer than a block
      masks[0] = FieldEndsOf(data + at.indexed, size - at.indexed);
      blocks = 1;
    }
    for (size_t b = 0; b < blocks; ++b, at.indexed += 64) {
      const size_t blockBegin = at.indexed;
      for (uint64_t ends = masks[b]; ends != 0; ends &= ends - 1) {
        const size_t end = blockBegin + static_cast<size_t>(__builtin_ctzll(ends));
        const char c = data[end];
        if (IsOtherControl(c)) continue;
        if (end > at.fieldBegin && at.expect != Expect::kLineEnd) field(end);
        if (c == '\n') {
          at.lineBegin = end + 1;
          at.expect = Expect::kAddress;
        } else if (c == '#') {
          at.expect = Expect::kLineEnd;
        }
        at.fieldBegin = end + 1;
      }
    }
  }
  at.indexed = std::min(at.indexed, size);
  // The bytes end inside a field.
  if (toTheEnd && size > at.fieldBegin && at.expect != Expect::kLineEnd) {
    field(size);
    at.fieldBegin = size;
  }
  walk = at;
}

template <typename Visit>
void HostsText::ForEachCandidate(std::string_view host, Visit visit) const {
  if (heads_.empty()) return;
  const uint32_t hash = NameHash(host);
  size_t previous = SIZE_MAX;
  for (uint32_t k = heads_[hash & (heads_.size() - 1)]; k != 0; k = names_[k - 1].next) {
    const NameEntry& entry = names_[k - 1];
    if (entry.hash != hash || entry.line == previous) continue;
    previous = entry.line;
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

std::optional<size_t> HostsText::FirstRedirectingLine(std::string_view host) const {
  host = TrimBlanks(host);
  if (host.empty()) return std::nullopt;
  std::optional<size_t> first;
  ForEachCandidate(host, [&](size_t line) {
    if ((!first || line < *first) && LineRedirects(Content(line), host)) first = line;
  });
  return first;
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
  if (edits_.empty()) return std::string(bytes_);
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

std::vector<HostsEdit> HostsText::Edits() const {
  std::vector<HostsEdit> edits;
  size_t shift = 0;      // how much shorter the written file is than the read one before this line
  size_t counted = 0;    // bytes_ before this have their line ends counted in `line`
  uint64_t line = 1;
  for (const auto& [begin, edit] : edits_) {
    line += static_cast<uint64_t>(std::count(bytes_.begin() + counted, bytes_.begin() + begin, '\n'));
    counted = begin;
    const std::string_view original = OriginalLine(begin);
    size_t lineEnd = bytes_.find('\n', begin);
    lineEnd = lineEnd == std::string::npos ? bytes_.size() : lineEnd + 1;
    HostsEdit out;
    out.offset = begin - shift;
    out.line = line;
    out.before.assign(bytes_, begin, lineEnd - begin);
    if (!edit.dropped) out.after = edit.content + std::string(bytes_.substr(begin + original.size(), lineEnd - begin - original.size()));
    shift += out.before.size() - out.after.size();
    edits.push_back(std::move(out));
  }
  return edits;
}

std::optional<std::string> UndoHostsEdits(std::string_view written, const std::vector<HostsEdit>& edits) {
  std::string out;
  size_t copied = 0;  // written before this is in out (or replaced)
  for (const HostsEdit& edit : edits) {
    if (edit.offset < copied || edit.offset > written.size() || written.substr(edit.offset, edit.after.size()) != edit.after)
      return std::nullopt;
    out.append(written.substr(copied, edit.offset - copied));
    out.append(edit.before);
    copied = edit.offset + edit.after.size();
  }
  out.append(written.substr(copied));
  return out;
}

}  // namespace Kestrilon::Assistant
