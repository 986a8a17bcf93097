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
#include <unordered_map>
#include <vector>

namespace Kestrilon::Assistant {

class HostsText {
 public:
  HostsText() = default;
  explicit HostsText(std::string bytes);

  // Whether any line redirects `host` (an empty name never matches).
  bool Redirects(std::string_view host) const;
  // Removes `host` from every line that redirects it; a line left without names goes whole, its line end
  // included. True when something changed.
  bool Remove(std::string_view host);
  // The file's bytes with the changes made.
  std::string Bytes() const;

 private:
  struct Line {
    size_t begin = 0;        // in bytes_
    size_t contentEnd = 0;   // before CR LF or LF
    size_t end = 0;          // after the line end
    bool dropped = false;
    bool edited = false;     // content is in edits_[line]
  };
  std::string_view Content(size_t line) const;
  void IndexLine(size_t line);

  std::string bytes_;
  std::vector<Line> lines_;
  std::unordered_map<size_t, std::string> edits_;
  // Lower-cased name -> the lines whose names held it when read (checked again before use).
  std::unordered_map<std::string, std::vector<uint32_t>> index_;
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

}  // namespace Kestrilon::Assistant
