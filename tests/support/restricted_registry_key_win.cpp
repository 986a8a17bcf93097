// A key's security descriptor that grants everyone only some rights, and the old one put back.
#include "support/restricted_registry_key.h"

#include "platform/win32_api.h"

namespace Kestrilon::Testing {
namespace {

using Platform::ToWide;

// Maps the facility's root to the predefined handle; a value outside the four cases gives null,
// which makes the open fail.
HKEY RootKey(Platform::RegistryRoot root) {
  switch (root) {
    case Platform::RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case Platform::RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case Platform::RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case Platform::RegistryRoot::Users: return HKEY_USERS;
  }
  return nullptr;
}

// A descriptor whose DACL has one entry: everyone is allowed `rights`, and to read and change the
// descriptor itself (so that the old one can be put back). Absolute, in `storage`.
SECURITY_DESCRIPTOR* EveryoneMay(DWORD rights, std::vector<uint8_t>& storage) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  union {
    SID sid;
    uint8_t bytes[SECURITY_MAX_SID_SIZE];
  } everyone{};
  DWORD sidSize = sizeof everyone;
  // When CreateWellKnownSid fails, the Everyone SID is built by hand from the world authority
  // instead.
  if (!::CreateWellKnownSid(WinWorldSid, nullptr, &everyone.sid, &sidSize)) {
    PSID allocated = nullptr;
    if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &allocated)) return nullptr;
    ::CopySid(sizeof everyone, &everyone.sid, allocated);
    ::FreeSid(allocated);
  }
  // Makes room for the ACL header, one allowed entry and the SID. The descriptor and the ACL it
  // points at sit one after the other in storage, so storage must outlive any use of the returned
  // pointer.
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(&everyone.sid);
  storage.assign(sizeof(SECURITY_DESCRIPTOR) + aclSize, 0);
  auto* descriptor = reinterpret_cast<SECURITY_DESCRIPTOR*>(storage.data());
  auto* acl = reinterpret_cast<ACL*>(storage.data() + sizeof(SECURITY_DESCRIPTOR));
  if (!::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, rights | READ_CONTROL | WRITE_DAC, &everyone.sid) ||
      !::SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE))
    return nullptr;
  return descriptor;
}

}  // namespace

RestrictedRegistryKey::RestrictedRegistryKey(Platform::RegistryRoot root, std::u16string path, uint32_t rights,
                                             uint32_t view)
    : root_(root), path_(std::move(path)), view_(view) {
  HKEY key = nullptr;
  // Asks only for reading and changing the descriptor, which is enough to save it and replace it.
  if (::RegOpenKeyExW(RootKey(root_), ToWide(path_).c_str(), 0, READ_CONTROL | WRITE_DAC | view_, &key) != ERROR_SUCCESS)
    return;
  // A descriptor larger than 4096 bytes makes RegGetKeySecurity fail, which leaves the key
  // unchanged and Restricted() false.
  std::vector<uint8_t> saved(4096);
  DWORD size = static_cast<DWORD>(saved.size());
  std::vector<uint8_t> storage;
  SECURITY_DESCRIPTOR* restricted = EveryoneMay(rights, storage);
  if (::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data(), &size) == ERROR_SUCCESS && restricted &&
      ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, restricted) == ERROR_SUCCESS) {
    // The old descriptor is kept only when both reading it and setting the new one worked, so the
    // destructor restores only what this constructor changed.
    saved.resize(size);
    saved_ = std::move(saved);
  }
  ::RegCloseKey(key);
}

RestrictedRegistryKey::~RestrictedRegistryKey() {
  if (saved_.empty()) return;
  HKEY key = nullptr;
  // WRITE_DAC is enough here because the restricting entry grants it to everyone.
  if (::RegOpenKeyExW(RootKey(root_), ToWide(path_).c_str(), 0, WRITE_DAC | view_, &key) != ERROR_SUCCESS) return;
  ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_.data());
  ::RegCloseKey(key);
}

}  // namespace Kestrilon::Testing
