#pragma once
// Script values as the browser control passes them: VARIANTs (private to the window folder).
#include <memory>

#include "host/script_value.h"
#include "ui/com_win.h"

namespace Kestrilon::UI {

// A page object (a script function or object) the host holds as a VT_DISPATCH value. The page's
// objects live in the user-interface thread's apartment: the last reference let go of elsewhere is
// released there.
class PageDispatch final : public IScriptObject {
 public:
  explicit PageDispatch(IDispatch* object);  // adds a reference of its own
  ~PageDispatch() override;
  IDispatch* Get() const { return object_; }

 private:
  IDispatch* object_;
  DWORD thread_;
};

// The VARIANT of a value (the caller clears it). A VT_DISPATCH value that holds no page object becomes
// VT_NULL: only the page's own objects go back into the page.
void ToVariant(const ScriptValue& value, VARIANT* out);
// The script value of a VARIANT (by reference or not). Small integers become VT_I4, VT_R4 VT_R8, an
// IUnknown its IDispatch; a kind this program does not use becomes its text, else VT_EMPTY.
ScriptValue FromVariant(const VARIANT& in);
// The page object of a VT_DISPATCH value, or null.
IDispatch* DispatchOf(const ScriptValue& value);

}  // namespace Kestrilon::UI
