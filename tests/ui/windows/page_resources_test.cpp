// The page in the program's resources and the rules that tell the program's own pages from the rest.
#include <gtest/gtest.h>

#include <string>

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
