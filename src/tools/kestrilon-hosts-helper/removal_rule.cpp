// The hosts helper's rule: lines and names may go, nothing may come.
#include "tools/kestrilon-hosts-helper/removal_rule.h"

#include <algorithm>
#include <vector>

namespace Kestrilon::HostsHelper {
namespace {

// The lines of a text without their line ends (LF, or CR LF); a final line end opens no further line.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    const size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view rest_;
};

// The blanks that separate a hosts line's fields, as the assistant's reader reads them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The ends of the whitespace-separated fields before any '#'.
std::vector<size_t> FieldEnds(std::string_view line) {
  std::vector<size_t> ends;
  const size_t stop = std::min(line.find('#'), line.size());
  for (size_t at = 0; at < stop;) {
    while (at < stop && IsBlank(line[at])) ++at;
    if (at == stop) break;
    while (at < stop && !IsBlank(line[at])) ++at;
    ends.push_back(at);
  }
  return ends;
}

// Whether `proposed` is `line` with some of its names (the fields after the first) left out: the first
// field and what comes before it, each kept name with the blanks that preceded it, then whatever followed
// the last field, all as they were.
bool HasNamesRemoved(std::string_view line, std::string_view proposed) {
  const std::vector<size_t> ends = FieldEnds(line);
  if (ends.size() < 2 || !proposed.starts_with(line.substr(0, ends[0]))) return false;
  size_t at = ends[0];
  size_t kept = 0;  // a line left without names is removed whole, never kept as a bare address
  for (size_t i = 1; i < ends.size(); ++i) {
    const std::string_view name = line.substr(ends[i - 1], ends[i] - ends[i - 1]);  // blanks, then the name
    const std::string_view rest = proposed.substr(at);
    // Taken only as a whole field: what follows it in `proposed` is a blank, a '#' or the end.
    if (rest.starts_with(name) && (rest.size() == name.size() || IsBlank(rest[name.size()]) || rest[name.size()] == '#')) {
      at += name.size();
      ++kept;
    }
  }
  return kept > 0 && proposed.substr(at) == line.substr(ends.back());
}

}  // namespace

// Each proposed line is matched to the earliest current line it may stand for; the current lines passed
// over are the removed ones. Taking the earliest never misses a match that exists, and each current line
// is looked at once.
bool OnlyRemovesFrom(std::string_view current, std::string_view proposed) {
  Lines currentLines(current);
  Lines proposedLines(proposed);
  std::string_view wanted;
  while (proposedLines.Next(wanted)) {
    std::string_view line;
    bool matched = false;
    while (!matched && currentLines.Next(line)) matched = line == wanted || HasNamesRemoved(line, wanted);
    if (!matched) return false;
  }
  return true;
}

}  // namespace Kestrilon::HostsHelper
