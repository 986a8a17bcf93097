// The hosts file read line by line, with an index of the names each redirecting line holds.
#include "engine/hosts_text.h"

#include <algorithm>

#include "platform/text/text.h"

namespace Kestrilon::Assistant {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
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
  size_t at = 0;
  while (at < bytes_.size()) {
    Line line;
    line.begin = at;
    const size_t newline = bytes_.find('\n', at);
    if (newline == std::string::npos) {
      line.contentEnd = line.end = bytes_.size();
    } else {
      line.contentEnd = newline > at && bytes_[newline - 1] == '\r' ? newline - 1 : newline;
      line.end = newline + 1;
    }
    lines_.push_back(line);
    IndexLine(lines_.size() - 1);
    at = line.end;
  }
}

std::string_view HostsText::Content(size_t line) const {
  const Line& l = lines_[line];
  if (l.edited) return edits_.at(line);
  return std::string_view(bytes_).substr(l.begin, l.contentEnd - l.begin);
}

void HostsText::IndexLine(size_t line) {
  const std::string_view content = Content(line);
  const std::vector<HostsField> fields = HostsLineFields(content);
  if (fields.size() < 2 || !IsHostsAddress(content.substr(fields[0].begin, fields[0].end - fields[0].begin)))
    return;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::vector<uint32_t>& lines =
        index_[LowerCopy(content.substr(fields[i].begin, fields[i].end - fields[i].begin))];
    if (lines.empty() || lines.back() != line) lines.push_back(static_cast<uint32_t>(line));
  }
}

bool HostsText::Redirects(std::string_view host) const {
  host = TrimBlanks(host);
  if (host.empty()) return false;
  auto found = index_.find(LowerCopy(host));
  if (found == index_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](uint32_t line) { return !lines_[line].dropped; });
}

bool HostsText::Remove(std::string_view host) {
  host = TrimBlanks(host);
  if (host.empty()) return false;
  auto found = index_.find(LowerCopy(host));
  if (found == index_.end()) return false;
  bool changed = false;
  for (uint32_t line : found->second) {
    if (lines_[line].dropped) continue;
    const std::string_view content = Content(line);
    const std::vector<HostsField> fields = HostsLineFields(content);
    // The address, then each name that stays with the blanks before it, then what followed the names.
    std::string kept(content.substr(0, fields[0].end));
    size_t names = 0;
    for (size_t i = 1; i < fields.size(); ++i) {
      std::string_view name = content.substr(fields[i].begin, fields[i].end - fields[i].begin);
      if (Platform::EqualsIgnoreCase(name, host)) continue;
      kept.append(content.substr(fields[i - 1].end, fields[i].end - fields[i - 1].end));
      ++names;
    }
    changed = true;
    if (names == 0) {
      lines_[line].dropped = true;
      continue;
    }
    kept.append(content.substr(fields.back().end));
    edits_[line] = std::move(kept);
    lines_[line].edited = true;
  }
  found->second.clear();  // the name is gone from every line that held it
  return changed;
}

std::string HostsText::Bytes() const {
  if (edits_.empty() && std::none_of(lines_.begin(), lines_.end(), [](const Line& l) { return l.dropped; }))
    return bytes_;
  std::string out;
  out.reserve(bytes_.size());
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.dropped) continue;
    out.append(Content(i));
    out.append(bytes_, line.contentEnd, line.end - line.contentEnd);  // the line's own end, as found
  }
  return out;
}

}  // namespace Kestrilon::Assistant
