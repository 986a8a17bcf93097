// The hosts file reader and its repair. Input: configured host names, one per line, then a NUL byte,
// then the hosts file. Checks, against a plain reference of the line rule, that every name is found
// exactly where a line redirects it, that after the repair no line redirects any of them, and that the
// repair never loses or changes a line that names none of them: such lines come out byte for byte, a
// redirecting line loses only the configured names (and goes only when no name is left).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hosts_text.h"
#include "platform/text/text.h"

namespace {

using Kestrilon::Assistant::HostsText;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

struct Line {
  std::string_view content;  // without the line end
  std::string_view end;      // "\n", "\r\n", "\r" at the very end, or ""
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t newline = text.find('\n', at);
    size_t stop = newline == std::string_view::npos ? text.size() : newline;
    size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view content = text.substr(at, stop - at);
    size_t contentSize = content.size();
    if (contentSize > 0 && content.back() == '\r') --contentSize;
    lines.push_back({content.substr(0, contentSize), text.substr(at + contentSize, next - at - contentSize)});
    at = next;
  }
  return lines;
}

// The reference rule, written plainly: fields before '#', the first an address.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  line = line.substr(0, line.find('#'));
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    size_t begin = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > begin) fields.push_back(line.substr(begin, at - begin));
  }
  return fields;
}

bool IsAddress(std::string_view f) {
  bool digit = false, colon = false, hexLetter = false;
  for (char c : f) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == ':') colon = true;
    else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) hexLetter = true;
    else if (c != '.') return false;
  }
  if (colon) return true;
  return !hexLetter && digit;
}

bool IsConfigured(std::string_view field, const std::vector<std::string_view>& names) {
  for (std::string_view name : names)
    if (Kestrilon::Platform::EqualsIgnoreCase(field, name)) return true;
  return false;
}

bool Redirects(std::string_view line, std::string_view name) {
  std::vector<std::string_view> f = Fields(line);
  if (f.size() < 2 || !IsAddress(f[0])) return false;
  for (size_t i = 1; i < f.size(); ++i)
    if (Kestrilon::Platform::EqualsIgnoreCase(f[i], name)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  std::vector<std::string_view> names;
  for (std::string_view list = input.substr(0, split); !list.empty();) {
    size_t newline = list.find('\n');
    std::string_view name = Trim(list.substr(0, newline));
    if (!name.empty()) names.push_back(name);
    list = newline == std::string_view::npos ? std::string_view() : list.substr(newline + 1);
  }
  const std::string_view hostsBytes = input.substr(split + 1);
  const std::vector<Line> before = SplitLines(hostsBytes);

  HostsText hosts{std::string(hostsBytes)};
  for (std::string_view name : names) {
    bool expected = false;
    for (const Line& line : before) expected = expected || Redirects(line.content, name);
    if (hosts.Redirects(name) != expected) std::abort();
  }
  for (std::string_view name : names) hosts.Remove(name);
  for (std::string_view name : names)
    if (hosts.Redirects(name)) std::abort();
  const std::string afterBytes = hosts.Bytes();
  const std::vector<Line> after = SplitLines(afterBytes);

  size_t j = 0;
  for (const Line& line : before) {
    std::vector<std::string_view> f = Fields(line.content);
    const bool redirecting = f.size() >= 2 && IsAddress(f[0]) && [&] {
      for (size_t i = 1; i < f.size(); ++i)
        if (IsConfigured(f[i], names)) return true;
      return false;
    }();
    if (!redirecting) {  // kept byte for byte
      if (j >= after.size() || after[j].content != line.content || after[j].end != line.end) std::abort();
      ++j;
      continue;
    }
    std::vector<std::string_view> remaining;
    for (size_t i = 1; i < f.size(); ++i)
      if (!IsConfigured(f[i], names)) remaining.push_back(f[i]);
    if (remaining.empty()) continue;  // the line goes
    if (j >= after.size() || after[j].end != line.end) std::abort();
    std::vector<std::string_view> g = Fields(after[j].content);
    if (g.size() != remaining.size() + 1 || g[0] != f[0]) std::abort();
    for (size_t i = 0; i < remaining.size(); ++i)
      if (g[i + 1] != remaining[i]) std::abort();
    // The comment stays as it was.
    const size_t hash = line.content.find('#');
    if (hash != std::string_view::npos &&
        after[j].content.substr(after[j].content.find('#')) != line.content.substr(hash))
      std::abort();
    ++j;
  }
  if (j != after.size()) std::abort();
  return 0;
}
