// WMI over the machine image: namespaces, classes and objects are registry keys, properties are values
// holding "KIND:VALUE" texts (see seccenter.h).
#include <cstdio>
#include <random>

#include "platform/registry/registry.h"
#include "platform/seccenter/seccenter.h"
#include "platform/seccenter/seccenter_internal.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {
std::u16string WmiRoot() { return std::u16string(kWmiRepositoryKey); }

// Joins with one backslash and no checks: "a" and "b" give a\b, while an empty part leaves a
// leading or doubled separator.
std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string out(a);
  out += u'\\';
  out += b;
  return out;
}

std::u16string ClassName(ProductClass productClass) {
  return productClass == ProductClass::Firewall ? u"FirewallProduct" : u"AntiVirusProduct";
}

// Reads every object of a class key: one sub-key per object, one value per property.
std::vector<std::map<std::u16string, WmiValue>> ReadObjects(const RegistryKey& classKey) {
  std::vector<std::map<std::u16string, WmiValue>> objects;
  std::u16string instance;
  // Enumeration stops at the first index EnumKey rejects; sub-keys that enumerate but won't open
  // are skipped, so there can be fewer objects than sub-keys.
  for (uint32_t i = 0; classKey.EnumKey(i, instance) == ERROR_SUCCESS; ++i) {
    RegistryKey objectKey;
    if (classKey.OpenSubKey(instance, KEY_READ, objectKey) != ERROR_SUCCESS) continue;
    objects.push_back(ReadProperties(objectKey));
  }
  return objects;
}

}  // namespace

std::map<std::u16string, WmiValue> ReadProperties(const RegistryKey& objectKey) {
  std::map<std::u16string, WmiValue> properties;
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; objectKey.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i) {
    // Values of any registry type other than REG_SZ are not properties.
    if (type != REG_SZ) continue;
    std::optional<WmiValue> value = ParseWmiValue(DecodeRegString(data.data(), data.size()));
    // A property whose text is not a value reads as absent, as an unreadable property does.
    if (value) properties[name] = *value;
  }
  return properties;
}

HRESULT WmiSession::Connect(std::u16string_view nameSpace) {
  // Both are reset before validation, so any failed Connect leaves the session unconnected and a
  // later Query answers E_FAIL.
  results_.reset();
  nameSpace_.clear();
  // The namespace is appended to the repository path, so a leading, trailing or doubled backslash,
  // which would give an empty path component, is refused like an absent namespace.
  if (nameSpace.empty() || nameSpace.front() == u'\\' || nameSpace.back() == u'\\' ||
      nameSpace.find(u"\\\\") != std::u16string_view::npos)
    return WBEM_E_INVALID_NAMESPACE;
  RegistryKey key;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, Join(WmiRoot(), nameSpace), KEY_READ, key) != ERROR_SUCCESS)
    return WBEM_E_INVALID_NAMESPACE;
  nameSpace_ = nameSpace;
  return S_OK;
}

HRESULT WmiSession::Query(std::u16string_view className) {
  results_.reset();
  if (nameSpace_.empty()) return E_FAIL;
  // A backslash would reach a key below the class, so it is refused.
  if (className.empty() || className.find(u'\\') != std::u16string_view::npos) return WBEM_E_INVALID_CLASS;
  RegistryKey classKey;
  if (RegistryKey::Open(HKEY_LOCAL_MACHINE, Join(Join(WmiRoot(), nameSpace_), className), KEY_READ, classKey) !=
      ERROR_SUCCESS)
    return WBEM_E_INVALID_CLASS;
  // Set even for a class with no objects, so ForEach then reports WBEM_S_FALSE rather than E_FAIL.
  results_ = ReadObjects(classKey);
  return S_OK;
}

std::vector<RegisteredProduct> ListRegisteredProducts() {
  std::vector<RegisteredProduct> products;
  // Both namespaces and both classes, skipping absent class keys; each entry records where it was
  // found so RemoveSecurityProduct can reopen its key.
  for (std::u16string_view nameSpace : {kSecurityCenter, kSecurityCenter2}) {
    for (ProductClass productClass : {ProductClass::Antivirus, ProductClass::Firewall}) {
      RegistryKey classKey;
      if (RegistryKey::Open(HKEY_LOCAL_MACHINE, Join(Join(WmiRoot(), nameSpace), ClassName(productClass)), KEY_READ,
                            classKey) != ERROR_SUCCESS)
        continue;
      std::u16string instance;
      for (uint32_t i = 0; classKey.EnumKey(i, instance) == ERROR_SUCCESS; ++i) {
        RegistryKey objectKey;
        if (classKey.OpenSubKey(instance, KEY_READ, objectKey) != ERROR_SUCCESS) continue;
        products.push_back({std::u16string(nameSpace), productClass, instance, ReadProperties(objectKey)});
      }
    }
  }
  return products;
}

int32_t RegisterSecurityProduct(ProductClass productClass, std::u16string_view displayName,
                                std::u16string_view nameSpace, const std::map<std::u16string, WmiValue>& overrides) {
  std::u16string chosen(nameSpace);
  // An empty namespace picks kSecurityCenter2 when its key exists, else kSecurityCenter, the same
  // preference ListProducts has.
  if (chosen.empty()) {
    RegistryKey probe;
    chosen = RegistryKey::Open(HKEY_LOCAL_MACHINE, Join(WmiRoot(), kSecurityCenter2), KEY_READ, probe) == ERROR_SUCCESS
                 ? kSecurityCenter2
                 : kSecurityCenter;
  }
  RegistryKey classKey;
  // Opened, not created: a namespace or class missing from the image fails registration with the
  // Open error before anything is written.
  int32_t result = RegistryKey::Open(HKEY_LOCAL_MACHINE, Join(Join(WmiRoot(), chosen), ClassName(productClass)),
                                     KEY_ALL_ACCESS, classKey);
  if (result != ERROR_SUCCESS) return result;

  std::random_device random;
  char guid[64];
  // Random fields in GUID form (8-4-4-4-12 hex digits), the third group's top nibble forced to 4
  // and the fourth group's top bits to binary 10, as in a random GUID; it names the object key and
  // fills instanceGuid.
  std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%04X-%04X%08X}", random(), random() & 0xFFFF,
                (random() & 0x0FFF) | 0x4000, (random() & 0x3FFF) | 0x8000, random() & 0xFFFF, random());
  const std::u16string instance = ToUtf16(guid);

  // What a product of that namespace reports when it is on and current.
  std::map<std::u16string, WmiValue> properties;
  auto text = [](std::u16string_view t) { return WmiValue{VariantKind::Bstr, 0, std::u16string(t)}; };
  auto yes = WmiValue{VariantKind::Bool, -1, {}};
  properties[u"displayName"] = text(displayName);
  properties[u"instanceGuid"] = text(instance);
  // Case is ignored because a caller's namespace is taken as written. ListProducts reads 0x61100
  // as enabled and up to date (bit 0x1000 set, low byte zero).
  if (EqualsIgnoreCase(chosen, kSecurityCenter2)) {
    properties[u"productState"] = WmiValue{VariantKind::UI4, 0x61100, {}};
    properties[u"pathToSignedProductExe"] = text(u"");
  } else if (productClass == ProductClass::Antivirus) {
    properties[u"onAccessScanningEnabled"] = yes;
    properties[u"productUptoDate"] = yes;
    properties[u"companyName"] = text(u"");
  } else {
    // ListProducts asks for "Enabled"; this still matches because CEasyWMIObject::Get ignores
    // case.
    properties[u"enabled"] = yes;
    properties[u"companyName"] = text(u"");
  }
  // An override named DisplayName removes the default displayName and is stored under its own
  // spelling, so no two names differ only in case.
  for (const auto& [name, value] : overrides) {
    // Replace a default of the same name whatever its letter case.
    for (auto it = properties.begin(); it != properties.end();)
      it = EqualsIgnoreCase(it->first, name) ? properties.erase(it) : std::next(it);
    properties[name] = value;
  }

  RegistryKey objectKey;
  result = classKey.CreateSubKey(instance, KEY_ALL_ACCESS, objectKey);
  if (result != ERROR_SUCCESS) return result;
  // Each property becomes a REG_SZ value holding FormatWmiValue's text, which ReadProperties
  // parses back; a failed write returns at once, keeping the values already written.
  for (const auto& [name, value] : properties) {
    result = objectKey.SetString(name, FormatWmiValue(value));
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

int32_t RemoveSecurityProduct(std::u16string_view displayName) {
  bool removed = false;
  // The list is read in full before any deletion, so deleting keys doesn't disturb enumeration;
  // every match in either namespace and class is removed, not only the first.
  for (const RegisteredProduct& product : ListRegisteredProducts()) {
    WmiValue name;
    // Only a Bstr displayName matches, compared ignoring case; products without one are skipped.
    if (Failed(CEasyWMIObject(product.properties).Get(u"displayName", name)) || name.kind != VariantKind::Bstr ||
        !EqualsIgnoreCase(name.text, displayName))
      continue;
    RegistryKey classKey;
    int32_t result = RegistryKey::Open(HKEY_LOCAL_MACHINE,
                                       Join(Join(WmiRoot(), product.nameSpace), ClassName(product.productClass)),
                                       KEY_ALL_ACCESS, classKey);
    if (result == ERROR_SUCCESS) result = classKey.DeleteTree(product.instance);
    if (result != ERROR_SUCCESS) return result;
    removed = true;
  }
  return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

}  // namespace Kestrilon::Platform
