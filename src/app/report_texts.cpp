// The Chinese of the item classes' findings. Each class says what it found in English words around the
// machine's own data; the catalogue below knows those sentences as patterns: "{}" stands for data, kept
// as it is, "{t}" for another sentence of the catalogue, said in Chinese too. A text matches a pattern
// only as a whole, so that data which merely contains English words (a hosts line's comment) is never
// touched.
#include "app/report_texts.h"

#include <optional>
#include <string>
#include <vector>

namespace Kestrilon::App {
namespace {

struct Phrase {
  std::string_view english;
  std::string_view chinese;
};

// Whole sentences first, then the patterns with data in them. Within the patterns a longer one comes
// before the shorter one it starts like.
constexpr Phrase kCatalogue[] = {
    // registry values and policies
    {"the key is missing", "注册表项不存在"},
    {"the text names no key", "条目未指明注册表项"},
    {"the value is missing", "注册表值不存在"},
    {"the value present", "注册表值存在"},
    {"registry editing allowed", "允许使用注册表编辑器"},
    {"the home page not locked", "首页未被锁定"},
    {"HKCU\\{} is set", "HKCU\\{} 已设置"},
    {"{} (mask {})", "{}（掩码 {}）"},
    // the hosts file
    {"the hosts file cannot be read", "无法读取 hosts 文件"},
    {"a readable hosts file", "可读取的 hosts 文件"},
    {"no line redirects it", "没有重定向该名称的行"},
    {"no line redirecting {}", "没有重定向 {} 的行"},
    // the CFCA chain
    {"the CFCA chain in the ROOT and CA stores", "ROOT 与 CA 存储中的 CFCA 证书链"},
    {"missing from {}: {}; {t}", "{} 存储中缺少：{}；{t}"},
    {"missing from {}: {}", "{} 存储中缺少：{}"},
    // browser controls (COM)
    {"registered, enabled", "已注册并启用"},
    {"registered, enabled, version {}", "已注册并启用，版本 {}"},
    {"the text is no class id", "条目不是类标识符"},
    {"not registered", "未注册"},
    {"{t} (disabled by the user)", "{t}（已被用户禁用）"},
    // the compatibility list, trusted sites and zones
    {"on the Compatibility View list", "在兼容性视图列表中"},
    {"not on the Compatibility View list", "不在兼容性视图列表中"},
    {"zone unknown (the mapping failed)", "区域未知（映射失败）"},
    {"zone {} (Local computer)", "区域 {}（本地计算机）"},
    {"zone {} (Local intranet)", "区域 {}（本地 Intranet）"},
    {"zone {} (Trusted sites)", "区域 {}（受信任的站点）"},
    {"zone {} (Internet)", "区域 {}（Internet）"},
    {"zone {} (Restricted sites)", "区域 {}（受限制的站点）"},
    {"zone {}", "区域 {}"},
    {"{} (level {})", "{}（级别 {}）"},
    // names, sites and the network
    {"the browser uses a proxy: not resolved locally", "浏览器使用代理服务器，未在本机解析"},
    {"no address", "无地址"},
    {"a connection was made", "连接成功"},
    {"no connection could be made", "无法建立连接"},
    {"a connection to the site", "能连接到该站点"},
    {"no network interface besides loopback is up with a route", "除回环接口外，没有已启用且有路由的网络接口"},
    {"a connection", "网络已连接"},
    // services
    {"not installed", "未安装"},
    {"its state cannot be read", "无法读取其状态"},
    {"cannot be opened (error {})", "无法打开（错误 {}）"},
    {"stopped", "已停止"},
    {"start pending", "正在启动"},
    {"stop pending", "正在停止"},
    {"running", "正在运行"},
    {"continue pending", "正在继续"},
    {"pause pending", "正在暂停"},
    {"paused", "已暂停"},
    {"state {}", "状态 {}"},
    // files: found "PATH: version a.b.c.d md5 HEX sha1 HEX", wanted "version V, md5 HEX"
    {"the file present", "文件存在"},
    {"{}: no such file", "{}：文件不存在"},
    {"{}: no version {t}", "{}：无版本信息 {t}"},
    {"{}: no version", "{}：无版本信息"},
    {"{}: version {} {t}", "{}：版本 {} {t}"},
    {"{}: version {}", "{}：版本 {}"},
    {"{}: md5 unreadable {t}", "{}：MD5 无法读取 {t}"},
    {"{}: md5 unreadable", "{}：MD5 无法读取"},
    {"{}: md5 {} {t}", "{}：MD5 {} {t}"},
    {"{}: md5 {}", "{}：MD5 {}"},
    {"{}: sha1 unreadable", "{}：SHA1 无法读取"},
    {"{}: sha1 {}", "{}：SHA1 {}"},
    {"version {}, {t}", "版本 {}，{t}"},
    {"version {}", "版本 {}"},
    {"md5 unreadable {t}", "MD5 无法读取 {t}"},
    {"md5 unreadable", "MD5 无法读取"},
    {"md5 {}, {t}", "MD5 {}，{t}"},
    {"md5 {} {t}", "MD5 {} {t}"},
    {"md5 {}", "MD5 {}"},
    {"sha1 unreadable", "SHA1 无法读取"},
    {"sha1 {}", "SHA1 {}"},
    // item detection
    {"no class for the type \"{}\"", "没有处理类型“{}”的检测类"},
};

// Findings are short; a longer text (a long hosts line, a large registry value) is data.
constexpr size_t kLongestSentence = 4096;
constexpr int kDeepestNesting = 6;

std::optional<std::string> Translate(std::string_view text, int depth);

// Matches `pattern` against the whole of `text`, collecting what its placeholders stand for ("{t}" ones
// already in Chinese). A placeholder stands for one character or more, and ends where the pattern's next
// literal text is found (each place in turn) or at the end.
bool Match(std::string_view pattern, std::string_view text, int depth, std::vector<std::string>& captures) {
  if (pattern.empty()) return text.empty();
  const bool verbatim = pattern.starts_with("{}");
  const bool translated = pattern.starts_with("{t}");
  if (!verbatim && !translated) {
    const std::string_view literal = pattern.substr(0, pattern.find('{'));
    return text.starts_with(literal) && Match(pattern.substr(literal.size()), text.substr(literal.size()), depth, captures);
  }
  const std::string_view rest = pattern.substr(verbatim ? 2 : 3);
  const std::string_view next = rest.substr(0, rest.find('{'));  // the literal after the placeholder
  for (size_t end = next.empty() ? text.size() : text.find(next, 1); end != std::string_view::npos && end > 0;
       end = next.empty() ? std::string_view::npos : text.find(next, end + 1)) {
    const std::string_view part = text.substr(0, end);
    std::optional<std::string> value = verbatim ? std::optional<std::string>(part) : Translate(part, depth + 1);
    if (!value) continue;
    captures.push_back(std::move(*value));
    if (Match(rest, text.substr(end), depth, captures)) return true;
    captures.pop_back();
  }
  return false;
}

std::string Fill(std::string_view chinese, const std::vector<std::string>& captures) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < chinese.size();) {
    const size_t width = chinese.substr(i).starts_with("{}") ? 2 : chinese.substr(i).starts_with("{t}") ? 3 : 0;
    if (width == 0) {
      out += chinese[i++];
      continue;
    }
    if (next < captures.size()) out += captures[next++];
    i += width;
  }
  return out;
}

std::optional<std::string> Translate(std::string_view text, int depth) {
  if (text.empty() || text.size() > kLongestSentence || depth > kDeepestNesting) return std::nullopt;
  for (const Phrase& phrase : kCatalogue) {
    std::vector<std::string> captures;
    if (Match(phrase.english, text, depth, captures)) return Fill(phrase.chinese, captures);
  }
  return std::nullopt;
}

}  // namespace

std::string ChineseFindingText(std::string_view english) {
  return Translate(english, 0).value_or(std::string(english));
}

}  // namespace Kestrilon::App
