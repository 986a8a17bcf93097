// The page in the program's resources.
#include "ui/page_resources_win.h"

namespace Kestrilon::UI {
namespace {

constexpr std::u16string_view kResScheme = u"res://";

std::wstring UpperCase(std::u16string_view text) {
  std::wstring upper(text.size(), L'\0');
  ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<const wchar_t*>(text.data()),
                 static_cast<int>(text.size()), upper.data(), static_cast<int>(upper.size()));
  return upper;
}

// Ordinal, letter case aside, as Windows compares file and resource names. CompareStringOrdinal is
// Vista's; Windows XP compares the invariant upper-case forms.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  using CompareOrdinal = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);
  static const auto compare = Platform::SystemFunction<CompareOrdinal>(L"kernel32.dll", "CompareStringOrdinal");
  if (!compare) return UpperCase(a) == UpperCase(b);
  return compare(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                 reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::string_view> ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  HRSRC found = ::FindResourceW(module, name, type);
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(module, found));
}

}  // namespace

std::u16string ModuleFilePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return Platform::FromWide(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::u16string PageResourceAddress(HMODULE module, uint32_t id) {
  std::u16string address(kResScheme);
  address += ModuleFilePath(module);
  address += u'/';
  for (char c : std::to_string(id)) address += static_cast<char16_t>(c);
  return address;
}

std::optional<std::string_view> FindPageResource(HMODULE module, std::u16string_view path) {
  if (!path.empty() && path.front() == u'#') path.remove_prefix(1);
  const size_t slash = path.find(u'/');
  if (slash == std::u16string_view::npos) {
    uint32_t id = 0;
    if (path.empty() || path.size() > 5) return std::nullopt;
    for (char16_t c : path) {
      if (c < u'0' || c > u'9') return std::nullopt;
      id = id * 10 + (c - u'0');
    }
    if (id == 0 || id > 0xFFFF) return std::nullopt;
    return ResourceBytes(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(23));  // RT_HTML
  }
  const std::u16string_view folder = path.substr(0, slash), file = path.substr(slash + 1);
  if (folder.empty() || file.empty() || file.find(u'/') != std::u16string_view::npos) return std::nullopt;
  // The resource loader matches names and types without regard to case.
  return ResourceBytes(module, Platform::ToWide(file).c_str(), Platform::ToWide(folder).c_str());
}

bool IsOwnPageAddress(std::u16string_view address, std::u16string_view modulePath) {
  if (modulePath.empty() || address.size() <= kResScheme.size() + modulePath.size()) return false;
  return EqualIgnoringCase(address.substr(0, kResScheme.size()), kResScheme) &&
         EqualIgnoringCase(address.substr(kResScheme.size(), modulePath.size()), modulePath) &&
         address[kResScheme.size() + modulePath.size()] == u'/';
}

}  // namespace Kestrilon::UI
