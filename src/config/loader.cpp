// LoadConfiguration: the document from the bank's server (with its cached copy) or from a local file.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "net/http.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "util/digest.h"
#include "util/file_helpers.h"

namespace Kestrilon::Config {
namespace {

using Platform::E_FAIL;

bool StartsWithHttp(std::u16string_view source) {
  return source.size() >= 4 && Platform::EqualsIgnoreCase(source.substr(0, 4), u"http");
}

bool ParseInto(Configuration& config, std::string body) { return config.ParseDocument(std::move(body)); }

int32_t LoadFromNetwork(Configuration& config, std::u16string_view url, std::string& problem) {
  std::string body;
  int32_t status = 0;
  HRESULT result = Network::AssistantHttp().FetchToMemory(url, body, &status);
  if (Platform::Failed(result)) problem = Network::AssistantHttp().DescribeFailure(result);
  // An error page is no configuration: it must neither be parsed nor replace the cached copy.
  const bool downloaded = Platform::Succeeded(result) && status > 0 && status < 400;

  const std::string utf8Url = Platform::ToUtf8(url);
  config.SetDocumentAttribute("base", Network::UrlBase(utf8Url));

  const std::u16string cachePath = CachedCopyPath(url);
  bool fromCache = false;
  if (!downloaded) {
    body.clear();
    result = cachePath.empty() ? E_FAIL
                               : Util::ReadWholeFile(cachePath, body,
                                                     Util::FILE_ATTRIBUTE_HIDDEN | Util::FILE_ATTRIBUTE_SYSTEM);
    fromCache = true;
  }
  if (Platform::Failed(result)) return result;
  // Parsed before it is cached, so that a body that is no configuration (a portal's page answering
  // 200) never replaces a good cached copy.
  if (!ParseInto(config, fromCache ? std::move(body) : std::string(body))) return E_FAIL;
  if (!fromCache && !cachePath.empty()) {
    // The folder may not exist yet in a fresh profile; the write itself replaces the file atomically.
    std::error_code ignored;
    std::filesystem::create_directories(Platform::ToHostPath(cachePath).parent_path(), ignored);
    (void)Util::WriteWholeFile(cachePath, body, Util::FILE_ATTRIBUTE_HIDDEN | Util::FILE_ATTRIBUTE_SYSTEM);
  }
  return fromCache ? Platform::S_FALSE : Platform::S_OK;
}

int32_t LoadFromFile(Configuration& config, std::u16string_view path) {
  std::string body;
  const HRESULT result = Util::ReadWholeFile(path, body, Util::FILE_ATTRIBUTE_NORMAL);
  if (Platform::Failed(result)) return result;
  return ParseInto(config, std::move(body)) ? Platform::S_OK : E_FAIL;
}

}  // namespace

std::u16string CachedCopyPath(std::u16string_view url) {
  const std::u16string folder = Platform::InternetCacheFolder();
  if (folder.empty()) return {};
  std::u16string path = folder;
  if (path.back() != u'\\' && path.back() != u'/') path += u'\\';
  return path + u"Content.IE5\\" + Platform::ToUtf16(Util::Md5Hex(Platform::ToUtf8(url))) + u".mdc";
}

namespace {

std::mutex lastLoadLock;
LoadRecord lastLoad;

int32_t Load(std::u16string_view source, std::string& problem) {
  Configuration& config = TheConfiguration();
  config.Clear();
  try {
    return StartsWithHttp(source) ? LoadFromNetwork(config, source, problem) : LoadFromFile(config, source);
  } catch (...) {  // out of memory on a huge document
    return Platform::E_OUTOFMEMORY;
  }
}

}  // namespace

int32_t LoadConfiguration(std::u16string_view source) {
  std::string problem;
  const int32_t result = Load(source, problem);
  const std::lock_guard lock(lastLoadLock);
  lastLoad = {std::u16string(source), result, std::move(problem)};
  return result;
}

LoadRecord LastLoad() {
  const std::lock_guard lock(lastLoadLock);
  return lastLoad;
}

}  // namespace Kestrilon::Config
