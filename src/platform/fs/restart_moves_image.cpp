// Moves at the next start over the machine image: the list Windows keeps (Session Manager's
// PendingFileRenameOperations) in the image's registry, carried out by the program when it starts.
#include <system_error>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingRenames[] = u"PendingFileRenameOperations";
constexpr char16_t kNtPrefix[] = u"\\??\\";

// The value is a list of pairs: source, then target ("!" before it: replace an existing file; empty:
// delete the source). Empty strings are entries here, so the list is read by pairs, not up to the first
// empty string.
std::vector<std::u16string> DecodePairs(const std::vector<uint8_t>& data) {
  std::vector<std::u16string> strings;
  std::u16string current;
  for (const char16_t c : FromUtf16LeBytes(data.data(), data.size())) {
    if (c == 0) {
      strings.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (strings.size() % 2) strings.pop_back();  // the list's final terminator
  return strings;
}

std::vector<uint8_t> EncodePairs(const std::vector<std::u16string>& strings) {
  std::vector<uint8_t> data;
  for (const auto& s : strings) {
    const std::vector<uint8_t> one = ToUtf16LeBytes(s, true);
    data.insert(data.end(), one.begin(), one.end());
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

}  // namespace

bool MoveFileAtRestart(const fs::path& source, const fs::path* target) {
  RegistryKey key;
  if (RegistryKey::Create(HKEY_LOCAL_MACHINE, kSessionManager, KEY_READ | KEY_WRITE, key) != ERROR_SUCCESS)
    return false;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  std::vector<std::u16string> pairs;
  if (key.QueryValue(kPendingRenames, &type, data) == ERROR_SUCCESS && type == REG_MULTI_SZ) pairs = DecodePairs(data);
  pairs.push_back(kNtPrefix + ToUtf16(source.string()));
  pairs.push_back(target ? u"!" + std::u16string(kNtPrefix) + ToUtf16(target->string()) : std::u16string());
  data = EncodePairs(pairs);
  return key.SetValue(kPendingRenames, REG_MULTI_SZ, data.data(), static_cast<uint32_t>(data.size())) ==
         ERROR_SUCCESS;
}

namespace {

fs::path FromRecorded(std::u16string_view text) {
  if (text.starts_with(u"!")) text.remove_prefix(1);
  if (text.starts_with(kNtPrefix)) text.remove_prefix(4);
  return fs::path(ToUtf8(text));
}

}  // namespace

int ApplyMovesAtRestart() {
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_READ | KEY_WRITE, key) != ERROR_SUCCESS) return 0;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
  if (key.QueryValue(kPendingRenames, &type, data) != ERROR_SUCCESS) return 0;
  key.DeleteValue(kPendingRenames);
  if (type != REG_MULTI_SZ) return 0;
  const std::vector<std::u16string> pairs = DecodePairs(data);
  int done = 0;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const fs::path source = FromRecorded(pairs[i]);
    std::error_code error;
    if (pairs[i + 1].empty()) {
      if (fs::remove(source, error)) ++done;
    } else {
      fs::rename(source, FromRecorded(pairs[i + 1]), error);
      if (!error) ++done;
    }
  }
  return done;
}

}  // namespace Kestrilon::Platform
