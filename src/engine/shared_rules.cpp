// The rules several item classes share: the bit attribute, the 64-bit view of an entry, and the
// verification of an installed file.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/engine.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::Assistant {
namespace {

enum class Comparison { Equal, Greater, GreaterOrEqual, Less, LessOrEqual };

struct WantedVersion {
  Comparison comparison = Comparison::Equal;
  uint64_t version = 0;  // a.b.c.d as four 16-bit parts, a highest
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "[>|>=|<|<=]a[.b[.c[.d]]]"; any other leading text means equal and is skipped up to the first digit.
// False when the text holds no digit.
bool ParseWantedVersion(std::string_view text, WantedVersion& wanted) {
  if (text.starts_with(">=")) wanted.comparison = Comparison::GreaterOrEqual;
  else if (text.starts_with("<=")) wanted.comparison = Comparison::LessOrEqual;
  else if (text.starts_with(">")) wanted.comparison = Comparison::Greater;
  else if (text.starts_with("<")) wanted.comparison = Comparison::Less;
  size_t pos = 0;
  while (pos < text.size() && !IsDigit(text[pos])) ++pos;
  if (pos == text.size()) return false;
  uint64_t parts[4] = {0, 0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    uint32_t number = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      number = std::min<uint32_t>(number * 10 + static_cast<uint32_t>(text[pos] - '0'), 0xFFFF);
      ++pos;
    }
    parts[part] = number;
    if (pos + 1 >= text.size() || text[pos] != '.' || !IsDigit(text[pos + 1])) break;
    ++pos;
  }
  wanted.version = parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
  return true;
}

bool Satisfies(uint64_t file, const WantedVersion& wanted) {
  switch (wanted.comparison) {
    case Comparison::Equal: return file == wanted.version;
    case Comparison::Greater: return file > wanted.version;
    case Comparison::GreaterOrEqual: return file >= wanted.version;
    case Comparison::Less: return file < wanted.version;
    case Comparison::LessOrEqual: return file <= wanted.version;
  }
  return false;
}

// -2 when the file cannot be read, 1 when its digest occurs nowhere in `accepted`, else 2.
int32_t VerifyDigest(Util::DigestAlgorithm algorithm, const std::filesystem::path& file, std::string_view accepted,
                     const Wow64View& view) {
  if (accepted.empty()) return kPass;
  std::string digest;
  if (!Util::FileDigestHex(algorithm, file, digest, view.Uses64BitView()) || digest.empty()) return kFail;
  return Platform::AsciiLower(accepted).find(digest) == std::string::npos ? kDifferent : kPass;
}

// The host path of the entry's file, resolved in the entry's view.
std::filesystem::path HostPath(std::u16string_view path, const Wow64View& view) {
  const auto native = view.NativeFiles();
  return Platform::ToHostPath(path);
}

bool ReadVersion(const std::filesystem::path& host, const Wow64View& view, Platform::FixedFileInfo& info) {
  const auto native = view.NativeFiles();
  return Platform::ReadFixedFileInfo(host, &info);
}

}  // namespace

bool IsSkippedOn32Bit(const ConfigEntry& entry) {
  return !entry.Attribute("bit").empty() && !Platform::Is64BitWindows();
}

Wow64View::Wow64View(const ConfigEntry& entry)
    : active_(entry.Attribute("bit") == "64" && Platform::IsWow64Process()) {}

uint32_t Wow64View::RegistryAccess(uint32_t access) const {
  return active_ ? access | Platform::KEY_WOW64_64KEY : access;
}

int32_t VerifyFile(const ConfigEntry& entry, std::u16string_view path) {
  const Wow64View view(entry);
  const std::filesystem::path host = HostPath(path, view);
  if (host.empty()) return kFail;
  std::error_code ec;
  std::filesystem::file_status status;
  {
    const auto native = view.NativeFiles();
    status = std::filesystem::status(host, ec);
  }
  // Only a regular file is an installed file: a directory fails, and so do devices, pipes and sockets,
  // whose content cannot be read as a file's (a device can be endless, a pipe can block for ever).
  if (ec || !std::filesystem::is_regular_file(status)) return kFail;

  if (const std::string& version = entry.Attribute("version"); !version.empty()) {
    Platform::FixedFileInfo info;
    if (!ReadVersion(host, view, info)) return kFail;
    WantedVersion wanted;
    if (!ParseWantedVersion(version, wanted)) return kDifferent;  // no version can match a text without digits
    const uint64_t file = uint64_t{info.dwFileVersionMS} << 32 | info.dwFileVersionLS;
    if (!Satisfies(file, wanted)) return kDifferent;
  }
  // A file that exists but cannot be read is not the file configured: it fails rather than passes.
  if (int32_t r = VerifyDigest(Util::DigestAlgorithm::Md5, host, entry.Attribute("md5"), view); r != kPass) return r;
  return VerifyDigest(Util::DigestAlgorithm::Sha1, host, entry.Attribute("sha1"), view);
}

Finding DescribeFile(const ConfigEntry& entry, std::u16string_view path) {
  Finding finding;
  auto wantedPart = [&finding](const char* what, const std::string& value) {
    if (value.empty()) return;
    if (!finding.wanted.empty()) finding.wanted += ", ";
    finding.wanted += std::string(what) + " " + value;
  };
  wantedPart("version", entry.Attribute("version"));
  wantedPart("md5", entry.Attribute("md5"));
  wantedPart("sha1", entry.Attribute("sha1"));
  if (finding.wanted.empty()) finding.wanted = "the file present";
  const Wow64View view(entry);
  const std::filesystem::path host = HostPath(path, view);
  bool regular = false;
  if (!host.empty()) {
    const auto native = view.NativeFiles();
    std::error_code ec;
    regular = std::filesystem::is_regular_file(host, ec);
  }
  if (!regular) {
    finding.found = Platform::ToUtf8(path) + ": no such file";
    return finding;
  }
  finding.found = Platform::ToUtf8(path) + ":";
  if (!entry.Attribute("version").empty()) {
    Platform::FixedFileInfo info;
    if (!ReadVersion(host, view, info)) {
      finding.found += " no version";
    } else {
      finding.found += " version " + std::to_string(info.dwFileVersionMS >> 16) + "." +
                       std::to_string(info.dwFileVersionMS & 0xFFFF) + "." +
                       std::to_string(info.dwFileVersionLS >> 16) + "." + std::to_string(info.dwFileVersionLS & 0xFFFF);
    }
  }
  const struct {
    Util::DigestAlgorithm algorithm;
    const char* attribute;
  } digests[] = {{Util::DigestAlgorithm::Md5, "md5"}, {Util::DigestAlgorithm::Sha1, "sha1"}};
  for (const auto& digest : digests) {
    if (entry.Attribute(digest.attribute).empty()) continue;
    std::string actual;
    finding.found += std::string(" ") + digest.attribute + " " +
                     (Util::FileDigestHex(digest.algorithm, host, actual, view.Uses64BitView()) ? actual : "unreadable");
  }
  return finding;
}

}  // namespace Kestrilon::Assistant
