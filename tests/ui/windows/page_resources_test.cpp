// The page in the program's resources and the rules that tell the program's own pages from the rest.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <cwctype>
#include <string>

#include "platform/text/text.h"
#include "ui/window.h"
#include "ui/page_resources_win.h"

namespace Kestrilon::UI {
namespace {

TEST(PageResources, ThePageAndItsFilesAreFoundAsTheBrowserAddressesThem) {
  HMODULE program = ::GetModuleHandleW(nullptr);
  auto page = FindPageResource(program, u"200");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>window test page</title>"), std::string_view::npos);
  EXPECT_EQ(FindPageResource(program, u"#200"), page);

  // The page names its style sheet "css/Page.CSS"; the folder is CSS, the file page.css.
  for (const char16_t* path : {u"css/Page.CSS", u"CSS/page.css", u"css/page.css"}) {
    auto sheet = FindPageResource(program, path);
    ASSERT_TRUE(sheet) << std::string(path, path + std::char_traits<char16_t>::length(path)).size();
  }
  auto picture = FindPageResource(program, u"images/dot.svg");
  ASSERT_TRUE(picture);
  EXPECT_NE(picture->find("<svg"), std::string_view::npos);

  for (const char16_t* missing : {u"css/missing.css", u"index.html", u"images/dot.svg/x", u"/dot.svg", u"css/",
                                  u"201", u"0", u"99999999", u"", u"#"})
    EXPECT_FALSE(FindPageResource(program, missing));
}

TEST(PageResources, ThePagesAddressIsTheProgramFileAndTheId) {
  HMODULE program = ::GetModuleHandleW(nullptr);
  const std::u16string path = ModuleFilePath(program);
  ASSERT_GT(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), u".exe");
  EXPECT_EQ(PageResourceAddress(program, 200), u"res://" + path + u"/200");
}

TEST(PageResources, OnlyTheProgramsOwnResourcesAreItsPages) {
  const std::u16string program = u"C:\\Program Files\\Kestrilon\\kestrilon-assistant.exe";
  struct Case {
    std::u16string address;
    bool own;
  };
  const Case cases[] = {
      {u"res://" + program + u"/200", true},
      {u"RES://c:\\program files\\KESTRILON\\Kestrilon-Assistant.EXE/css/main.css", true},
      {u"res://" + program + u".evil.dll/200", false},  // another file that begins with the program's name
      {u"res://" + program, false},
      {u"res://ieframe.dll/navcancl.htm", false},  // the browser's own error pages
      {u"http://127.0.0.1/" + program + u"/200", false},
      {u"file:///C:/Program%20Files/Kestrilon/kestrilon-assistant.exe/200", false},
      {u"about:blank", false},
      {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnPageAddress(c.address, program), c.own) << c.address.size();
  EXPECT_FALSE(IsOwnPageAddress(u"res:///200", u""));
}

// The address as the browser reports it: every byte of the UTF-8 form that is not a plain letter, digit,
// path separator or one of "-._:()" percent-escaped (with `escapeParentheses`, those too).
std::u16string BrowserForm(std::u16string_view address, bool escapeParentheses) {
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string escaped;
  for (const unsigned char byte : Platform::ToUtf8(address)) {
    const bool plain = std::isalnum(byte) || std::strchr("/\\-._:", byte) ||
                       (!escapeParentheses && (byte == '(' || byte == ')'));
    if (plain && byte < 0x80) {
      escaped += static_cast<char16_t>(byte);
    } else {
      escaped += {u'%', static_cast<char16_t>(kHex[byte >> 4]), static_cast<char16_t>(kHex[byte & 15])};
    }
  }
  return escaped;
}

// Customers install into Program Files (x86) and folders named in Chinese: the browser reports the
// page's address escaped, the program builds it from the raw path, and both must be its own page.
TEST(PageAddresses, TheProgramsOwnPagesAreKnownInTheBrowsersEscapedFormToo) {
  const std::u16string programs[] = {
      u"C:\\Program Files (x86)\\Kestrilon 助手\\kestrilon-assistant.exe",
      u"D:\\银行 (测试)\\#1 100%\\kestrilon-assistant.exe",
      u"C:\\Kestrilon%20\\kestrilon-assistant.exe",  // a folder whose name looks like an escape
  };
  for (const std::u16string& program : programs) {
    SCOPED_TRACE(Platform::ToUtf8(program));
    const std::u16string built = ResourceAddress(program, u"200");
    const std::u16string raw = u"res://" + program + u"/200";
    const std::u16string reported = u"res://" + BrowserForm(program, false) + u"/200";
    const std::u16string forms[] = {built, raw, reported, u"res://" + BrowserForm(program, true) + u"/css/main.css",
                                    u"RES://" + BrowserForm(Platform::ToUtf16(Platform::ToUtf8(program)), false) +
                                        u"/200#top"};
    for (const std::u16string& form : forms) EXPECT_TRUE(IsOwnPageAddress(form, program)) << Platform::ToUtf8(form);
    // Letter case is Windows' to ignore, Chinese included; another file is never the program.
    std::u16string upper = reported;
    for (char16_t& c : upper) c = static_cast<char16_t>(std::towupper(c));
    EXPECT_TRUE(IsOwnPageAddress(upper, program));
    EXPECT_FALSE(IsOwnPageAddress(u"res://" + BrowserForm(program + u".evil.dll", false) + u"/200", program));
    EXPECT_FALSE(IsOwnPageAddress(u"res://" + BrowserForm(program.substr(0, program.size() - 4), false) + u"/200",
                                  program));

    // The page the program navigated to is the page the browser reports, fragment or not.
    const std::u16string current = NormalizeUrl(reported);
    EXPECT_TRUE(SamePageAddress(current, NormalizeUrl(built)));
    EXPECT_TRUE(SamePageAddress(current, NormalizeUrl(reported + u"#section")));
    EXPECT_TRUE(SamePageAddress(NormalizeUrl(built), NormalizeUrl(upper)));
    EXPECT_FALSE(SamePageAddress(current, NormalizeUrl(ResourceAddress(program, u"201"))));
  }
  // The program's own form keeps the raw path but for what would end or escape it.
  EXPECT_EQ(ResourceAddress(u"D:\\银行\\#1 100%\\k.exe", u"200"), u"res://D:\\银行\\%231 100%25\\k.exe/200");
}

TEST(PageAddresses, AreComparedWithoutFragmentLetterCaseOrTrailingSlash) {
  EXPECT_EQ(NormalizeUrl(u"RES://C:\\Prog\\A.EXE/200#Section"), u"res://c:\\prog\\a.exe/200");
  EXPECT_EQ(NormalizeUrl(u"http://Bank.Example/a#b#c"), u"http://bank.example/a#b");
  EXPECT_EQ(NormalizeUrl(u"C:\\Dir\\Page.htm"), u"file:///c:/dir/page.htm");

  EXPECT_TRUE(SamePageAddress(u"res://c:\\prog\\a.exe/200", NormalizeUrl(u"res://C:\\prog\\a.exe/200#top")));
  EXPECT_TRUE(SamePageAddress(u"http://bank.example/", u"http://bank.example"));
  EXPECT_FALSE(SamePageAddress(u"res://c:\\prog\\a.exe/200", u"res://c:\\prog\\a.exe/201"));
  EXPECT_FALSE(SamePageAddress(u"", u"")) << "before the first page nothing is the current page";
}

}  // namespace
}  // namespace Kestrilon::UI
