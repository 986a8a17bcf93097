#pragma once
// Private to engine/: the hosts file as CheckFixHost keeps it between its check and its repair.
//
// A line redirects a host name H when, before any '#', its first field is an address and H (without
// regard to ASCII case) is one of the names after it. Names are compared literally, any line length is
// read in linear time, and the text is written back as it was found (CR LF or LF per line, a missing final
// line end kept) except for the lines a repair changes.
#include <cstdint>
#include <string>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Kestrilon::Assistant {

// A line a repair changed, as the repair journal keeps it: where it begins in the file as the repair wrote
// it, its number there (from 1, for people), and its bytes before and after the repair, each with its line
// end (after: empty when the line went).
struct HostsEdit {
  uint64_t offset = 0;
  uint64_t line = 0;
  std::string before;
  std::string after;
  bool operator==(const HostsEdit&) const = default;
};

class HostsText {
 public:
  HostsText() = default;
  explicit HostsText(std::string_view bytes);
  // The text of an open file, read to its end; nothing when a read fails. Each part is indexed as soon as
  // it is read, while it is still in the processor's cache.
  static std::optional<HostsText> Read(int fd);

  // Whether any line redirects `host` (an empty name never matches).
  bool Redirects(std::string_view host) const;
  // The first line (in file order) that redirects `host`, by the offset of its first byte, which tells
  // lines apart; nothing when none does.
  std::optional<size_t> FirstRedirectingLine(std::string_view host) const;
  // The content of the line at that offset (without its line end), as it is now.
  std::string_view LineAt(size_t lineBegin) const { return Content(lineBegin); }
  // Removes `host` from every line that redirects it; a line left without names goes whole, its line end
  // included. True when something changed.
  bool Remove(std::string_view host);
  // The file's bytes with the changes made.
  std::string Bytes() const;
  // The lines changed, in file order, as they are placed in Bytes().
  std::vector<HostsEdit> Edits() const;

 private:
  // A line by the offset of its first byte in bytes_; its end is the next LF (or the end of the bytes).
  std::string_view OriginalLine(size_t begin) const;
  // The line's content (without its line end) as it is now: edited, or as read.
  std::string_view Content(size_t begin) const;
  // Calls visit(lineBegin) for every line whose names held `host` when read (maybe more: the index
  // holds hashes, so the caller checks the line), each line once.
  template <typename Visit>
  void ForEachCandidate(std::string_view host, Visit visit) const;
  void AddName(size_t lineBegin, std::string_view name);

  // Where the indexing walk over bytes_ stands: what the next field of the current line is, where that
  // line and the current field begin, and how far the bytes have been looked at (whole 64-byte blocks).
  enum class Expect : uint8_t { kAddress, kName, kLineEnd };
  struct IndexWalk {
    Expect expect = Expect::kAddress;
    size_t lineBegin = 0;
    size_t fieldBegin = 0;
    size_t indexed = 0;
  };
  void PrepareIndex(size_t expectedSize);
  // Indexes the bytes the walk has not looked at yet: whole blocks only, unless `toTheEnd`.
  void Index(IndexWalk& walk, bool toTheEnd);

  // The file's bytes as read: storage_ holds them (maybe with room to spare), bytes_ is the view of them.
  std::unique_ptr<char[]> storage_;
  std::string_view bytes_;
  // Lines a repair changed, by their first byte: the new content, or dropped (with their line end).
  struct Edit {
    bool dropped = false;
    std::string content;
  };
  std::map<size_t, Edit> edits_;
  // The names of the redirecting lines as read: a short hash of each name and the line it is on, chained
  // by hash. heads_[hash % size] is 1 + the index of the bucket's last entry (0: none), and each entry's
  // `next` is the one before it in the same bucket, so a query follows one short chain.
  struct NameEntry {
    uint32_t hash;
    uint32_t next;
    size_t line;
  };
  std::vector<NameEntry> names_;
  std::vector<uint32_t> heads_;
};

// The whitespace-separated fields of a hosts line before any '#': offsets into the line.
struct HostsField {
  size_t begin;
  size_t end;
};
std::vector<HostsField> HostsLineFields(std::string_view line);
// Whether a field reads as an IPv4 or IPv6 address (digits and dots; or hexadecimal digits, colons and
// dots with at least one colon).
bool IsHostsAddress(std::string_view field);

// The file as it was before the repair that made `edits`, from the file as that repair left it; nothing
// when a line the repair wrote is not where it put it.
std::optional<std::string> UndoHostsEdits(std::string_view written, const std::vector<HostsEdit>& edits);

// The system's hosts file as bytes (false when it cannot be read), and replacing it whole the way the
// host item's repair does (asking for the rights where this user may not write it): false, with why in
// words for the customer ("HOST文件是只读文件"), when it stays as it was. check_fix_host.cpp.
bool ReadHostsFileBytes(std::string& bytes);
bool WriteHostsFileBytes(std::string_view bytes, std::string& why);

}  // namespace Kestrilon::Assistant
