// The browser control's container and the page's window.external, as COM objects: their interface
// tables, reference counts, the browser events they decode and the script values they convert.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/window.h"
#include "ui/browser_site_win.h"
#include "ui/external_object_win.h"
#include "ui/script_variant_win.h"

#include <exdispid.h>
#include <mshtmdid.h>

namespace Kestrilon::UI {
namespace {

// A scripted owner of the site: our own interface, recording what the site reports.
class RecordingOwner final : public IBrowserSiteOwner {
 public:
  // Gives no window handle, so the tests reach the site only through its COM methods.
  HWND SiteWindow() override { return nullptr; }
  // Adds a reference before handing the object out because the receiver owns it: in the
  // GetExternal test the page's Release brings the count back to 1. With no object set, it returns
  // null and counts nothing.
  IDispatch* ExternalObjectForPage() override {
    if (external) external->AddRef();
    return external;
  }
  // The return value asks the site to cancel. The decode test checks that true sets the event's
  // cancel flag to VARIANT_TRUE and that false leaves it VARIANT_FALSE.
  bool BeforeNavigate(std::u16string_view url, bool topLevel) override {
    navigations.emplace_back(url);
    lastTopLevel = topLevel;
    return cancelNavigation;
  }
  void DocumentComplete(std::u16string_view url, bool) override { completed.emplace_back(url); }
  void NewWindow(std::u16string_view url) override { newWindows.emplace_back(url); }

  // Set by a test before the site asks for it; the owner holds it without a reference of its own.
  IDispatch* external = nullptr;
  // What BeforeNavigate answers; the decode test flips it between its two navigations.
  bool cancelNavigation = false;
  // Starts true, so the EXPECT_FALSE after BeforeNavigate2 shows that the site itself reported a
  // frame that is not the top-level page.
  bool lastTopLevel = true;
  std::vector<std::u16string> navigations, completed, newWindows;
};

// A scripted handler of window.external: our own interface, recording the calls.
class RecordingHandler final : public IExternalHandler {
 public:
  // The external object consults this before any command. False makes callc and asyncallc answer
  // E_ACCESSDENIED and record nothing.
  bool BridgeAllowed() override { return allowed; }
  // Copies all five arguments, name first, and answers the preset value whatever the command is.
  void Callc(const ScriptValue (&args)[5], ScriptValue& result) override {
    calls.emplace_back(std::begin(args), std::end(args));
    result = answer;
  }
  // asyncallc arrives with isQueued true and asyncalld with false. The moved callback value keeps
  // its reference to the page's function for as long as `callbacks` holds it.
  void AsyncCall(bool isQueued, ScriptValue cb, ScriptValue (&&args)[5]) override {
    queued.push_back(isQueued);
    callbacks.push_back(std::move(cb));
    calls.emplace_back(std::begin(args), std::end(args));
  }
  bool allowed = true;
  ScriptValue answer;
  // Shared by Callc and AsyncCall, so indexes count every call in the order it arrived.
  std::vector<std::vector<ScriptValue>> calls;
  std::vector<bool> queued;
  std::vector<ScriptValue> callbacks;
};

// Allocates a BSTR that the VARIANT's holder must free; CallMethod frees every VT_BSTR argument
// once the call returns.
VARIANT Text(const wchar_t* text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocString(text);
  return v;
}
VARIANT Int(LONG value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
// Borrows the pointer without AddRef, so such a VARIANT must never be cleared; CallMethod clears
// only texts.
VARIANT Object(IDispatch* object) {
  VARIANT v;
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

// Invokes `id` as a method with the arguments given in the page's order (DISPPARAMS wants them reversed).
HRESULT CallMethod(IDispatch* object, DISPID id, std::vector<VARIANT> pageOrder, VARIANT* result) {
  // DISPPARAMS lists the last argument first: page order {name, a, b} becomes {b, a, name}.
  std::vector<VARIANT> list(pageOrder.rbegin(), pageOrder.rend());
  // No named arguments: every argument is positional.
  DISPPARAMS params{list.data(), nullptr, static_cast<UINT>(list.size()), 0};
  const HRESULT status = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
  for (VARIANT& v : list) {
    if (v.vt == VT_BSTR) ::VariantClear(&v);  // the objects are the caller's, the texts ours
  }
  return status;
}

// OLE is started for each test, and TearDown requires both live-object counts to be zero, so a
// test that leaks a site or an external object fails there.
class ComPlumbing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr))); }
  void TearDown() override {
    EXPECT_EQ(BrowserSite::LiveObjects(), 0);
    EXPECT_EQ(ExternalObject::LiveObjects(), 0);
    ::OleUninitialize();
  }
};

TEST_F(ComPlumbing, SiteAnswersEveryContainerInterfaceWithOneIdentityAndCountsItsReferences) {
  RecordingOwner owner;
  // The new site starts with the one reference this test owns and gives back with its last
  // Release.
  auto* site = new BrowserSite(&owner);
  ASSERT_EQ(BrowserSite::LiveObjects(), 1);
  ComPtr<IUnknown> identity;
  // `identity` is the pointer that each interface's IUnknown query must return, since COM identity
  // is compared by this pointer.
  ASSERT_EQ(site->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);

  const IID supported[] = {IID_IOleClientSite,   IID_IOleWindow,      IID_IOleInPlaceSite, IID_IOleInPlaceUIWindow,
                           IID_IOleInPlaceFrame, IID_IDocHostUIHandler, IID_IDispatch,     DIID_DWebBrowserEvents2};
  for (const IID& iid : supported) {
    ComPtr<IUnknown> asked;
    ASSERT_EQ(site->QueryInterface(iid, asked.PutVoid()), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(asked->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), identity.Get()) << "every interface leads back to the one object";
  }
  // Starts non-null so the test sees the site write null on a refused interface.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(site->QueryInterface(IID_IOleObject, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // Every reference handed out above was returned: the caller's and `identity` are the ones left.
  EXPECT_EQ(site->AddRef(), 3u);
  // Two remain: the test's own and `identity`'s, because each ComPtr in the loop released its
  // reference at the end of its iteration.
  EXPECT_EQ(site->Release(), 2u);
  identity.Reset();
  EXPECT_EQ(site->Release(), 0u);  // the last one frees it (TearDown checks)
}

TEST_F(ComPlumbing, SiteHostAnswersKeepTheBrowserToThePage) {
  RecordingOwner owner;
  auto* site = new BrowserSite(&owner);
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof info;
  ASSERT_EQ(site->GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags & 0x40001u, 0x40001u) << "dialog behaviour and themed controls";

  // Only a text selection gets the browser's own menu (S_FALSE: not handled by the host).
  for (DWORD kind = 0; kind <= 10; ++kind)
    EXPECT_EQ(site->ShowContextMenu(kind, nullptr, nullptr, nullptr), kind == CONTEXT_MENU_TEXTSELECT ? S_FALSE : S_OK)
        << kind;

  // The download-control ambient property of the control.
  VARIANT answer;
  // A property get carries no arguments.
  DISPPARAMS none{};
  ASSERT_EQ(site->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &answer, nullptr, nullptr), S_OK);
  EXPECT_EQ(answer.vt, VT_I4);
  EXPECT_EQ(answer.lVal, 112);
  // Gives back the only reference; TearDown's count then shows that the site was freed.
  site->Release();
}

// A plain function test that needs no OLE, so it uses TEST rather than the fixture.
TEST(BrowserKeys, TheHostSwallowsTheBrowsersOwnKeysOnly) {
  struct Case {
    UINT key;
    bool control, alt, swallowed;
  };
  // Swallowed keys sit next to near misses that pass through: Left without Alt, P without Control,
  // and Control with C. The modifiers, not the key alone, decide.
  const Case cases[] = {
      {VK_ESCAPE, false, false, true}, {VK_F1, false, false, true}, {VK_F5, false, false, true},
      {VK_LEFT, false, true, true},    {VK_RIGHT, false, true, true}, {VK_LEFT, false, false, false},
      {'P', true, false, true},        {'N', true, false, true},      {'S', true, false, true},
      {'P', false, false, false},      {'C', true, false, false},     {VK_TAB, false, false, false},
      {VK_RETURN, false, false, false}, {VK_F4, false, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SwallowsBrowserKey(c.key, c.control, c.alt), c.swallowed) << c.key << " ctrl " << c.control << " alt " << c.alt;
}

TEST_F(ComPlumbing, SiteDecodesTheBrowserEventsAndCancelsWhatItsOwnerRefuses) {
  RecordingOwner owner;
  auto* site = new BrowserSite(&owner);

  // BeforeNavigate2 (browser, URL, flags, frame, post data, headers, cancel): no browser embedded, so the
  // frame is not the top-level page.
  VARIANT url = Text(L"http://127.0.0.1/elsewhere");
  // The URL arrives by reference, as the browser delivers it, so the site must read through
  // VT_BYREF.
  VARIANT urlRef;
  urlRef.vt = VT_BYREF | VT_VARIANT;
  urlRef.pvarVal = &url;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // Cancel is passed by reference so that the site's answer lands in `cancel`.
  VARIANT cancelRef;
  cancelRef.vt = VT_BYREF | ::VT_BOOL;
  cancelRef.pboolVal = &cancel;
  VARIANT empty;
  ::VariantInit(&empty);
  // Empty flags, frame, post data and headers; the frame being empty is what makes the site call
  // it not top-level.
  std::vector<VARIANT> navigate = {Object(site), urlRef, empty, empty, empty, empty, cancelRef};
  owner.cancelNavigation = true;
  ASSERT_EQ(CallMethod(site, DISPID_BEFORENAVIGATE2, navigate, nullptr), S_OK);
  ASSERT_EQ(owner.navigations.size(), 1u);
  EXPECT_EQ(owner.navigations[0], u"http://127.0.0.1/elsewhere");
  EXPECT_FALSE(owner.lastTopLevel);
  EXPECT_EQ(cancel, VARIANT_TRUE);

  owner.cancelNavigation = false;
  // Reset because the first call set it true; only then does VARIANT_FALSE afterwards show that
  // the site left it alone.
  cancel = VARIANT_FALSE;
  ASSERT_EQ(CallMethod(site, DISPID_BEFORENAVIGATE2, navigate, nullptr), S_OK);
  EXPECT_EQ(cancel, VARIANT_FALSE) << "what the owner allows goes on";

  // NewWindow3 (new browser out, cancel, flags, opener's address, wanted address): never made.
  IDispatch* newBrowser = nullptr;
  // The out slot for a new browser; the site never fills it.
  VARIANT newBrowserRef;
  newBrowserRef.vt = VT_BYREF | ::VT_DISPATCH;
  newBrowserRef.ppdispVal = &newBrowser;
  std::vector<VARIANT> newWindow = {newBrowserRef, cancelRef, Int(0), Text(L"res://x/200"), Text(L"https://bank.example/")};
  ASSERT_EQ(CallMethod(site, DISPID_NEWWINDOW3, newWindow, nullptr), S_OK);
  // `cancel` is reused through cancelRef: the window is refused even though the owner's
  // cancelNavigation is false here.
  EXPECT_EQ(cancel, VARIANT_TRUE);
  ASSERT_EQ(owner.newWindows.size(), 1u);
  // The owner hears the wanted address, the last argument, not the opener's.
  EXPECT_EQ(owner.newWindows[0], u"https://bank.example/");
  ::VariantClear(&newWindow[3]);
  ::VariantClear(&newWindow[4]);
  ::VariantClear(&url);

  // DocumentComplete (browser, URL).
  ASSERT_EQ(CallMethod(site, DISPID_DOCUMENTCOMPLETE, {Object(site), Text(L"res://x/200")}, nullptr), S_OK);
  EXPECT_EQ(owner.completed, std::vector<std::u16string>{u"res://x/200"});

  // Once closed, the site reports nothing to its owner any more.
  site->Close();
  // The same event as above; the count staying at 1 shows that Close cut the site off from its
  // owner.
  ASSERT_EQ(CallMethod(site, DISPID_DOCUMENTCOMPLETE, {Object(site), Text(L"res://x/200")}, nullptr), S_OK);
  EXPECT_EQ(owner.completed.size(), 1u);
  site->Release();
}

TEST_F(ComPlumbing, GetExternalHandsOutTheOwnersObjectUntilTheSiteCloses) {
  RecordingHandler handler;
  // The test owns this one reference; the owner below holds the pointer without counting it.
  auto* external = new ExternalObject(&handler);
  RecordingOwner owner;
  owner.external = external;
  auto* site = new BrowserSite(&owner);

  IDispatch* given = nullptr;
  ASSERT_EQ(site->GetExternal(&given), S_OK);
  EXPECT_EQ(given, external);
  // 1 left: the test's own reference, after the page's counted one went back.
  EXPECT_EQ(given->Release(), 1u) << "the page's reference was counted";

  site->Close();
  // After Close the site refuses and nulls the out pointer rather than leaving the earlier value.
  EXPECT_EQ(site->GetExternal(&given), E_NOTIMPL);
  EXPECT_EQ(given, nullptr);
  site->Release();
  external->Release();
}

TEST_F(ComPlumbing, ExternalNamesItsFourMethodsExactly) {
  RecordingHandler handler;
  auto* external = new ExternalObject(&handler);
  struct Case {
    const wchar_t* name;
    DISPID id;
  };
  // Matching is case-sensitive: "Callc" and "getcom" are unknown, like a name the object never
  // had.
  const Case cases[] = {{L"callc", kDispCallc},       {L"asyncallc", kDispAsyncallc}, {L"asyncalld", kDispAsyncalld},
                        {L"getCom", kDispGetCom},     {L"Callc", DISPID_UNKNOWN},     {L"getcom", DISPID_UNKNOWN},
                        {L"quit", DISPID_UNKNOWN}};
  for (const Case& c : cases) {
    std::wstring name = c.name;
    // GetIDsOfNames wants non-const strings, hence the writable copy.
    LPOLESTR names[] = {name.data()};
    // Starts at 0, so a passing check on unknown names shows the object wrote DISPID_UNKNOWN
    // itself.
    DISPID id = 0;
    EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id),
              c.id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK);
    EXPECT_EQ(id, c.id) << std::string(name.begin(), name.end());
  }
  external->Release();
}

TEST_F(ComPlumbing, CallcHandsTheCommandItsArgumentsInThePagesOrderAndReturnsItsResult) {
  RecordingHandler handler;
  handler.answer = ScriptValue::String(u"{ \"type\" : \"registry\", \"result\" : true}");
  auto* external = new ExternalObject(&handler);

  // A real, a Boolean and a by-reference integer, so each kind's conversion is checked in one
  // call.
  VARIANT real;
  real.vt = VT_R8;
  real.dblVal = 2.5;
  VARIANT flag;
  flag.vt = VT_BOOL;
  flag.boolVal = VARIANT_TRUE;
  VARIANT inner = Int(7);
  VARIANT byReference;
  byReference.vt = VT_BYREF | VT_VARIANT;
  byReference.pvarVal = &inner;
  VARIANT result;
  ::VariantInit(&result);
  // Name plus four arguments, the most callc passes on, given in the page's order.
  ASSERT_EQ(CallMethod(external, kDispCallc, {Text(L"do_check"), Text(L"注册表"), real, flag, byReference}, &result), S_OK);

  ASSERT_EQ(handler.calls.size(), 1u);
  const auto& args = handler.calls[0];
  EXPECT_EQ(args[0], ScriptValue::String(u"do_check"));
  EXPECT_EQ(args[1], ScriptValue::String(u"注册表"));
  EXPECT_EQ(args[2], ScriptValue::R8(2.5));
  EXPECT_EQ(args[3], ScriptValue::Bool(true));
  // The by-reference VARIANT arrives as the plain integer it points to.
  EXPECT_EQ(args[4], ScriptValue::I4(7));
  // The command's string answer becomes a BSTR owned by the caller, cleared just below.
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(result.bstrVal), L"{ \"type\" : \"registry\", \"result\" : true}");
  ::VariantClear(&result);

  // Arguments the page leaves out are empty.
  ASSERT_EQ(CallMethod(external, kDispCallc, {Text(L"get_config")}, nullptr), S_OK);
  EXPECT_EQ(handler.calls[1][0], ScriptValue::String(u"get_config"));
  // Arguments 1 to 4 were never sent and reach the command as empty values.
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(handler.calls[1][i].IsEmpty()) << i;
  external->Release();
}

TEST_F(ComPlumbing, AsyncCallsTakeAFunctionAsTheirCallbackAndNothingElse) {
  RecordingHandler handler;
  auto* external = new ExternalObject(&handler);
  // Owned by the test with one reference; it stands in only as some IDispatch.
  auto* callback = new ExternalObject(nullptr);  // any IDispatch stands for the page's function

  ASSERT_EQ(CallMethod(external, kDispAsyncallc, {Object(callback), Text(L"do_fix"), Text(L"hosts")}, nullptr), S_OK);
  // A text where the callback goes: the command is still recorded, with an empty callback.
  ASSERT_EQ(CallMethod(external, kDispAsyncalld, {Text(L"not a function"), Text(L"delay_ms"), Int(10)}, nullptr), S_OK);

  // asyncallc is the queued one, asyncalld not.
  ASSERT_EQ(handler.queued, (std::vector<bool>{true, false}));
  EXPECT_EQ(DispatchOf(handler.callbacks[0]), callback);
  EXPECT_TRUE(handler.callbacks[1].IsEmpty());
  EXPECT_EQ(handler.calls[0][0], ScriptValue::String(u"do_fix"));
  EXPECT_EQ(handler.calls[0][1], ScriptValue::String(u"hosts"));
  EXPECT_EQ(handler.calls[1][0], ScriptValue::String(u"delay_ms"));
  EXPECT_EQ(handler.calls[1][1], ScriptValue::I4(10));

  // The unit's value holds the function: one reference more until the value goes.
  EXPECT_EQ(callback->AddRef(), 3u);
  callback->Release();
  // Dropping the recorded value gives back its reference, leaving only the test's own one.
  handler.callbacks.clear();
  EXPECT_EQ(callback->Release(), 0u);
  external->Release();
}

TEST_F(ComPlumbing, APageWithoutTheBridgeRunsNoCommand) {
  RecordingHandler handler;
  handler.allowed = false;
  auto* external = new ExternalObject(&handler);
  // Refused before the handler sees anything, for callc and asyncallc alike.
  EXPECT_EQ(CallMethod(external, kDispCallc, {Text(L"do_install"), Int(0)}, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(CallMethod(external, kDispAsyncallc, {Int(0), Text(L"do_install"), Int(0)}, nullptr), E_ACCESSDENIED);
  EXPECT_TRUE(handler.calls.empty());

  // A dialog that went lets go of its object; a page still holding it gets nothing either.
  handler.allowed = true;
  // After Detach the object no longer reaches the handler: the call is refused even though
  // `allowed` is now true.
  external->Detach();
  EXPECT_EQ(CallMethod(external, kDispCallc, {Text(L"quit")}, nullptr), E_ACCESSDENIED);
  EXPECT_TRUE(handler.calls.empty());
  external->Release();
}

TEST_F(ComPlumbing, GetComCreatesRegisteredObjectsAndAnswersNullForTheRest) {
  RecordingHandler handler;
  auto* external = new ExternalObject(&handler);
  struct Case {
    const wchar_t* id;
    bool created;
  };
  // Wine's and Windows' scripting runtime registers the dictionary class under both names.
  const Case cases[] = {{L"Scripting.Dictionary", true},
                        {L"{EE09B103-97E0-11CF-978F-00A02463E06F}", true},
                        {L"No.Such.Object", false},
                        {L"{00000000-0000-0000-0000-00000000BAD1}", false},
                        {L"{not a class id", false},
                        {L"", false}};
  for (const Case& c : cases) {
    VARIANT result;
    ::VariantInit(&result);
    // The call itself succeeds even when nothing is made; failure shows only as a null value.
    ASSERT_EQ(CallMethod(external, kDispGetCom, {Text(c.id)}, &result), S_OK);
    EXPECT_EQ(result.vt, c.created ? VT_DISPATCH : VT_NULL) << std::string(c.id, c.id + std::wcslen(c.id));
    ::VariantClear(&result);
  }
  VARIANT result;
  ::VariantInit(&result);
  // An integer, even one that could be read as an id, gives null.
  ASSERT_EQ(CallMethod(external, kDispGetCom, {Int(5)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_NULL) << "only a text names a class";
  external->Release();
}

TEST_F(ComPlumbing, ScriptValuesSurviveTheWayThroughVariants) {
  auto* object = new ExternalObject(nullptr);
  // The list pairs values that are easy to merge: empty and null, an empty text and a null text,
  // Bool(true) and a raw 2. It also has a text whose explicit length of 9 keeps everything past
  // its embedded zero.
  const ScriptValue values[] = {ScriptValue(),
                                ScriptValue::Null(),
                                ScriptValue::I4(-5),
                                ScriptValue::Int(42),
                                ScriptValue::UI4(0xFFFFFFFFu),
                                ScriptValue::R8(0.25),
                                ScriptValue::Bool(true),
                                ScriptValue::Bool(false),
                                ScriptValue::BoolRaw(2),
                                ScriptValue::String(std::u16string(u"网银 \0 text", 9)),
                                ScriptValue::String(u""),
                                ScriptValue::NullString()};
  for (const ScriptValue& value : values) {
    VARIANT v;
    // Fills `v` with resources of its own, freed by the VariantClear after the comparison.
    ToVariant(value, &v);
    EXPECT_EQ(FromVariant(v), value) << "kind " << value.Kind() << " text size " << value.AsString().size() << " null " << value.IsNullString();
    ::VariantClear(&v);
  }

  // A page object goes out and comes back as the same object, and each value holds a reference of its own.
  ScriptValue held = FromVariant(Object(object));
  EXPECT_EQ(DispatchOf(held), object);
  EXPECT_EQ(object->AddRef(), 3u);
  object->Release();
  VARIANT out;
  // The outgoing VARIANT holds another reference, which VariantClear gives back.
  ToVariant(held, &out);
  EXPECT_EQ(out.vt, VT_DISPATCH);
  EXPECT_EQ(out.pdispVal, object);
  ::VariantClear(&out);
  // Letting go of `held` leaves the test's reference alone, so the next Release frees the object.
  held = ScriptValue();
  EXPECT_EQ(object->Release(), 0u);

  // Kinds the program does not use: small integers and single reals become its own kinds.
  VARIANT shortInt;
  shortInt.vt = VT_I2;
  shortInt.iVal = -3;
  // A 16-bit integer widens to the program's 32-bit kind, keeping its sign.
  EXPECT_EQ(FromVariant(shortInt), ScriptValue::I4(-3));
  VARIANT single;
  single.vt = VT_R4;
  single.fltVal = 1.5f;
  EXPECT_EQ(FromVariant(single), ScriptValue::R8(1.5));
  // A VT_DISPATCH value that is no page object never goes into the page.
  class Other final : public IScriptObject {};
  VARIANT foreign;
  ToVariant(ScriptValue::Dispatch(std::make_shared<Other>()), &foreign);
  // It goes out as null rather than as a dispatch pointer.
  EXPECT_EQ(foreign.vt, VT_NULL);
}

}  // namespace
}  // namespace Kestrilon::UI
