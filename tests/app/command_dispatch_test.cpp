/*
 * Tests the script-command bridge: the name table, lookup by string or by number, and how
 * OnScriptCommand answers commands that have no work and arguments of the wrong kind. The table
 * tests call LookupCommand directly. The fixture tests go through BridgeTest::Call, which presets
 * the result to I4 12345, so an empty result proves the handler reset it. Every dialog or message
 * the console host and presenter raise lands in events.
 */
#include "bridge_fixture.h"

namespace Kestrilon::App {
namespace {

// The numbers skip 20, so the 24 rows run up to 25.
TEST(CommandTableTest, HoldsTheTwentyFourCommandsByExactName) {
  const std::pair<const char16_t*, int32_t> rows[] = {
      {u"get_config", 1},      {u"save_settings", 2}, {u"load_settings", 3}, {u"messagebox", 4},
      {u"open_ie", 5},         {u"get_data", 6},      {u"is_key_connect", 7}, {u"do_check", 8},
      {u"do_fix", 9},          {u"do_install", 10},   {u"get_version", 11},  {u"debug_print", 12},
      {u"delay_ms", 13},       {u"call_js", 14},      {u"do_extra_startup", 15}, {u"check_update", 16},
      {u"update_key_info", 17}, {u"restart_app", 18}, {u"http_post", 19},    {u"set_Log", 21},
      {u"Get_SM_info", 22},    {u"mini_size", 23},    {u"quit", 24},      {u"make_report", 25},
  };
  EXPECT_EQ(CommandTable().size(), std::size(rows));
  for (const auto& [name, number] : rows) EXPECT_EQ(LookupCommand(ScriptValue::String(name)), number);
  // Names must match exactly: "set_log" and "Quit" differ only in case, "load_settings " only by a
  // trailing space, and "ui_notify" is absent from the table.
  for (const char16_t* name : {u"set_log", u"Quit", u"load_settings ", u"", u"ui_notify"})
    EXPECT_EQ(LookupCommand(ScriptValue::String(name)), -1);
}

// An I4 name comes back unchecked, so 20 and -7 are returned though no row has them. UI4, Int, R8
// and the other kinds give -1 even when they hold 3.
TEST(CommandTableTest, OnlyAnI4NameIsANumber) {
  EXPECT_EQ(LookupCommand(ScriptValue::I4(3)), 3);
  EXPECT_EQ(LookupCommand(ScriptValue::I4(20)), 20);
  EXPECT_EQ(LookupCommand(ScriptValue::I4(-7)), -7);
  for (const ScriptValue& name : {ScriptValue(), ScriptValue::UI4(3), ScriptValue::Int(3), ScriptValue::R8(3),
                                  ScriptValue::Bool(true), ScriptValue::NullString(), ScriptValue::Null()})
    EXPECT_EQ(LookupCommand(name), -1);
}

// Unknown names, unlisted or out-of-range numbers, non-I4 names and debug_print (by name or as 12)
// all leave the result empty.
TEST_F(BridgeTest, NamesAndNumbersWithoutWorkGiveAnEmptyResultAndShowNothing) {
  for (const ScriptValue& name : {ScriptValue::String(u"no_such_command"), ScriptValue::String(u"ui_notify"),
                                  ScriptValue::I4(0), ScriptValue::I4(20), ScriptValue::I4(-1), ScriptValue::I4(99),
                                  ScriptValue::UI4(4), ScriptValue(), ScriptValue::String(u"debug_print"),
                                  ScriptValue::I4(12)}) {
    EXPECT_TRUE(Call(name, ScriptValue::String(u"text"), ScriptValue::I4(1)).IsEmpty());
  }
  // The streamed dump is evaluated only when the check fails, that is, when events holds an entry,
  // so front() never reads an empty vector.
  EXPECT_TRUE(events.empty()) << events.front().dump();
}

// The third argument is the default for an unset key: 7 here. After save_settings stores 0, both
// the number and the name read 0.
TEST_F(BridgeTest, NumberThreeIsLoadSettings) {
  EXPECT_EQ(Call(ScriptValue::I4(3), ScriptValue::String(u"IsFirstStart"), ScriptValue::I4(7)), ScriptValue::I4(7));
  Call(u"save_settings", ScriptValue::String(u"IsFirstStart"), ScriptValue::I4(0));
  EXPECT_EQ(Call(ScriptValue::I4(3), ScriptValue::String(u"IsFirstStart"), ScriptValue::I4(7)), ScriptValue::I4(0));
  EXPECT_EQ(Call(u"load_settings", ScriptValue::String(u"IsFirstStart"), ScriptValue::I4(7)), ScriptValue::I4(0));
  EXPECT_TRUE(events.empty());
}

// A refused second argument must be a String. A third argument is refused as R8, UI4, Int or
// empty.
TEST_F(BridgeTest, WrongArgumentKindsShowTheCommandsErrorMessage) {
  const ScriptValue key = ScriptValue::String(u"k");
  const struct {
    const char16_t* command;
    ScriptValue a2, a3;
    const char* message;
  } cases[] = {
      {u"save_settings", ScriptValue::I4(1), ScriptValue::I4(1), "save_settings第2个参数应该为String类型！"},
      {u"save_settings", ScriptValue(), ScriptValue::String(u"v"), "save_settings第2个参数应该为String类型！"},
      {u"save_settings", key, ScriptValue::R8(1.5), "save_settings第3个参数使用了不支持的类型！"},
      {u"save_settings", key, ScriptValue::UI4(1), "save_settings第3个参数使用了不支持的类型！"},
      {u"save_settings", key, ScriptValue(), "save_settings第3个参数使用了不支持的类型！"},
      {u"load_settings", ScriptValue::Bool(true), ScriptValue::I4(1), "load_settings第2个参数应该为String类型！"},
      {u"load_settings", ScriptValue::I4(5), ScriptValue(), "load_settings第2个参数应该为String类型！"},
      {u"load_settings", key, ScriptValue::R8(2.5), "load_settings第3个参数使用了不支持的类型！"},
      {u"load_settings", key, ScriptValue::Int(3), "load_settings第3个参数使用了不支持的类型！"},
      {u"load_settings", key, ScriptValue(), "load_settings第3个参数使用了不支持的类型！"},
  };
  for (const auto& c : cases) {
    events.clear();
    EXPECT_TRUE(Call(c.command, c.a2, c.a3).IsEmpty());
    // Each refused call raises exactly one message, naming the command and the argument's
    // position.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json::parse(std::string(R"({"message":{"content":")") + c.message +
                                     R"(","instruction":"错误","caption":"Kestrilon 网银助手","icon":5},"answer":1})"));
  }
  // The refused value was not stored.
  EXPECT_EQ(Call(u"load_settings", key, ScriptValue::I4(-9)), ScriptValue::I4(-9));
}

}  // namespace
}  // namespace Kestrilon::App
