// The support report's findings in Chinese: the item classes' sentences said in Chinese around the
// machine's own words, and data that merely holds English words left alone.
#include <gtest/gtest.h>

#include "app/report_texts.h"

namespace Kestrilon::App {
namespace {

TEST(ChineseFindingText, SaysEachClassesSentencesInChineseAndKeepsTheData) {
  const struct {
    const char* english;
    const char* chinese;
  } cases[] = {
      {"the value is missing", "注册表值不存在"},
      {"REG_DWORD 0x1", "REG_DWORD 0x1"},  // data
      {"reg_dword 0 (mask 0x0F)", "reg_dword 0（掩码 0x0F）"},
      {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System DisableRegistryTools is set",
       "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System DisableRegistryTools 已设置"},
      {"no line redirecting www.bank.example", "没有重定向 www.bank.example 的行"},
      {"missing from ROOT: CN=Root, O=CFCA; missing from CA: CN=Policy, O=CFCA",
       "ROOT 存储中缺少：CN=Root, O=CFCA；CA 存储中缺少：CN=Policy, O=CFCA"},
      {"registered, enabled, version 2.1.0.0", "已注册并启用，版本 2.1.0.0"},
      {"C:\\Windows\\x.dll: version 1.0.0.0 md5 abc sha1 def (disabled by the user)",
       "C:\\Windows\\x.dll：版本 1.0.0.0 MD5 abc SHA1 def（已被用户禁用）"},
      {"C:\\x.dll: md5 unreadable sha1 0a1b", "C:\\x.dll：MD5 无法读取 SHA1 0a1b"},
      {"C:\\Program Files\\Bank\\guard.exe: no such file", "C:\\Program Files\\Bank\\guard.exe：文件不存在"},
      {"version >=2.1.0.0, md5 abc", "版本 >=2.1.0.0，MD5 abc"},
      {"zone 3 (Internet)", "区域 3（Internet）"},
      {"zone 2 (Trusted sites)", "区域 2（受信任的站点）"},
      {"0x11500 (level 4)", "0x11500（级别 4）"},
      {"start pending", "正在启动"},
      {"cannot be opened (error 5)", "无法打开（错误 5）"},
      {"no class for the type \"gadget\"", "没有处理类型“gadget”的检测类"},
      // Data that holds English words is no finding of ours: a hosts line stays as it is.
      {"10.9.8.7 www.bank.example  # note: not installed", "10.9.8.7 www.bank.example  # note: not installed"},
      {"10.9.8.7 www.bank.example  # running", "10.9.8.7 www.bank.example  # running"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChineseFindingText(c.english), c.chinese) << c.english;
}

}  // namespace
}  // namespace Kestrilon::App
