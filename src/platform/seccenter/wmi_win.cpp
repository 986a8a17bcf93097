// WMI on Windows: the machine's own repository through IWbemLocator. A session keeps the namespace it
// connected to; each query connects again and reads every object of its result, so nothing of COM
// outlives the call.
#include <cwchar>
#include <string>

#include "platform/seccenter/seccenter.h"
#include "platform/text/text.h"
#include "platform/win32_com.h"

#include <oleauto.h>
#include <wbemidl.h>

namespace Kestrilon::Platform {
namespace {

// Owns a BSTR.
class Bstr {
 public:
  explicit Bstr(std::u16string_view text) : text_(::SysAllocStringLen(ToWide(text).c_str(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR Get() const { return text_; }

 private:
  BSTR text_;
};

// Connects to a namespace of the local repository, with the identity the calls are made under.
HRESULT ConnectServices(std::u16string_view nameSpace, ComPtr<IWbemServices>& services) {
  ComPtr<IWbemLocator> locator;
  HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid());
  if (FAILED(hr)) return hr;
  const Bstr name(nameSpace);
  hr = locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put());
  if (FAILED(hr)) return hr;
  return ::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// A property's VARIANT as the program keeps it; none for kinds it does not read (arrays, objects).
std::optional<WmiValue> ValueOf(const VARIANT& variant) {
  WmiValue value;
  value.kind = static_cast<VariantKind>(variant.vt);
  switch (variant.vt) {
    case VT_EMPTY: case VT_NULL: return value;
    case VT_BSTR: value.text = variant.bstrVal ? FromWide(variant.bstrVal, ::SysStringLen(variant.bstrVal)) : u""; return value;
    case VT_BOOL: value.number = variant.boolVal == VARIANT_FALSE ? 0 : -1; return value;
    case VT_I1: value.number = variant.cVal; return value;
    case VT_UI1: value.number = variant.bVal; return value;
    case VT_I2: value.number = variant.iVal; return value;
    case VT_UI2: value.number = variant.uiVal; return value;
    case VT_I4: value.number = variant.lVal; return value;
    case VT_UI4: value.number = variant.ulVal; return value;
    case VT_INT: value.number = variant.intVal; return value;
    case VT_UINT: value.number = variant.uintVal; return value;
    case VT_I8: value.number = variant.llVal; return value;
    case VT_UI8: value.number = static_cast<int64_t>(variant.ullVal); return value;
    case VT_R8: value.text = ToUtf16(std::to_string(variant.dblVal)); return value;
    default: return std::nullopt;
  }
}

std::map<std::u16string, WmiValue> PropertiesOf(IWbemClassObject& object) {
  std::map<std::u16string, WmiValue> properties;
  if (FAILED(object.BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) return properties;
  BSTR name = nullptr;
  VARIANT variant;
  ::VariantInit(&variant);
  while (object.Next(0, &name, &variant, nullptr, nullptr) == WBEM_S_NO_ERROR) {
    if (std::optional<WmiValue> value = ValueOf(variant))
      properties[FromWide(name, ::SysStringLen(name))] = std::move(*value);
    ::SysFreeString(name);
    ::VariantClear(&variant);
  }
  object.EndEnumeration();
  return properties;
}

// A class name as WQL takes it: nothing but letters, digits and underscores.
bool IsClassName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')) return false;
  return true;
}

}  // namespace

HRESULT WmiSession::Connect(std::u16string_view nameSpace) {
  results_.reset();
  nameSpace_.clear();
  if (nameSpace.empty()) return WBEM_E_INVALID_NAMESPACE;
  ComScope com(ComApartment::kMultithreaded);
  if (!com.Usable()) return E_FAIL;
  ComPtr<IWbemServices> services;
  const HRESULT hr = ConnectServices(nameSpace, services);
  if (FAILED(hr)) return hr;
  nameSpace_ = nameSpace;
  return S_OK;
}

HRESULT WmiSession::Query(std::u16string_view className) {
  results_.reset();
  if (nameSpace_.empty()) return E_FAIL;
  if (!IsClassName(className)) return WBEM_E_INVALID_CLASS;
  ComScope com(ComApartment::kMultithreaded);
  if (!com.Usable()) return E_FAIL;
  ComPtr<IWbemServices> services;
  HRESULT hr = ConnectServices(nameSpace_, services);
  if (FAILED(hr)) return hr;
  // The class first: a query of a class the namespace does not define is an error, not an empty result
  // (Wine's WMI answers such a query with no objects).
  {
    const Bstr name(className);
    ComPtr<IWbemClassObject> definition;
    hr = services->GetObject(name.Get(), 0, nullptr, definition.Put(), nullptr);
    if (hr == WBEM_E_NOT_FOUND || hr == WBEM_E_INVALID_CLASS) return WBEM_E_INVALID_CLASS;
    if (FAILED(hr)) return hr;
  }
  const Bstr language(u"WQL");
  const Bstr query(u"SELECT * FROM " + std::u16string(className));
  ComPtr<IEnumWbemClassObject> objects;
  // Forward-only and synchronous: an unknown class fails here, not halfway through the objects.
  hr = services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY, nullptr, objects.Put());
  if (FAILED(hr)) return hr;
  std::vector<std::map<std::u16string, WmiValue>> results;
  for (;;) {
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    hr = objects->Next(WBEM_INFINITE, 1, object.Put(), &returned);
    if (FAILED(hr)) return hr;
    if (hr != WBEM_S_NO_ERROR || returned == 0) break;
    results.push_back(PropertiesOf(*object.Get()));
  }
  results_ = std::move(results);
  return S_OK;
}

}  // namespace Kestrilon::Platform
