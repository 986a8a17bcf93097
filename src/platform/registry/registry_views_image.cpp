/*
 * Maps a key path a program names to where it lives in the store, and to the name shown for it.
 * ApplyView first rewrites the components as the 32-bit view sees them, by inserting Wow6432Node
 * where that view keeps its own copy; this stays relative to the named root. MapToStore then adds
 * the store root and prefix: HKCU and HKCR are placed under HKU\<SID>. DisplayName uses the same
 * view step under the root's long name.
 */
#include "platform/registry/registry_views.h"

#include "platform/registry/registry_database.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {

namespace {

constexpr std::u16string_view kWow6432Node = u"Wow6432Node";

using Components = std::vector<std::u16string_view>;

// Out-of-range indexes count as no match, so short paths need no separate length checks.
bool Is(const Components& components, size_t index, std::u16string_view name) {
  return index < components.size() && EqualsIgnoreCase(components[index], name);
}

// Below a Classes key starting at `start`: the COM registrations have a 32-bit copy.
void RedirectClasses(Components& components, size_t start) {
  static constexpr std::u16string_view kSplit[] = {u"CLSID", u"DirectShow", u"Interface", u"Media Type",
                                                   u"MediaFoundation"};
  if (start >= components.size()) return;
  for (std::u16string_view name : kSplit) {
    if (EqualsIgnoreCase(components[start], name)) {
      // The node goes in front of the COM name, so "CLSID\X" becomes "Wow6432Node\CLSID\X".
      components.insert(components.begin() + static_cast<std::ptrdiff_t>(start), kWow6432Node);
      return;
    }
  }
}

// HKLM\Software and below, `start` being the index of "Software".
void RedirectMachineSoftware(Components& components, size_t start) {
  size_t next = start + 1;
  // This keeps a path that already names the 32-bit copy from getting a second node.
  if (Is(components, next, kWow6432Node)) return;  // already the 32-bit copy
  if (Is(components, next, u"Classes")) return RedirectClasses(components, next + 1);
  static const std::vector<std::vector<std::u16string_view>> kShared = {
      {u"Clients"},
      {u"Policies"},
      {u"RegisteredApplications"},
      {u"Microsoft", u"SystemCertificates"},
      {u"Microsoft", u"Windows NT", u"CurrentVersion", u"ProfileList"},
  };
  for (const auto& shared : kShared) {
    bool match = true;
    // Every element of a shared prefix must match in order. "Microsoft\SystemCertificates\X" stays
    // shared, while "Microsoft\Other" is redirected.
    for (size_t i = 0; i < shared.size() && match; ++i) match = Is(components, next + i, shared[i]);
    if (match) return;
  }
  // "Software\Foo" becomes "Software\Wow6432Node\Foo", and "Software" alone becomes
  // "Software\Wow6432Node".
  components.insert(components.begin() + static_cast<std::ptrdiff_t>(next), kWow6432Node);
}

// HKCU-like trees (HKCU itself, HKU\<SID>): only Software\Classes is split.
void RedirectUserTree(Components& components, size_t start) {
  if (Is(components, start, u"Software") && Is(components, start + 1, u"Classes"))
    RedirectClasses(components, start + 2);
}

Components Concat(std::initializer_list<std::u16string_view> head, const Components& tail) {
  Components out;
  out.reserve(head.size() + tail.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The components as the chosen view sees them, still relative to the root the program named.
Components ApplyView(RegistryRoot root, Components components, bool view32) {
  if (!view32) return components;
  switch (root) {
    case RegistryRoot::LocalMachine:
      if (Is(components, 0, u"Software")) RedirectMachineSoftware(components, 0);
      break;
    case RegistryRoot::CurrentUser:
      RedirectUserTree(components, 0);
      break;
    case RegistryRoot::Users:
      // A first component longer than 8 units ending in "_Classes" is itself a Classes tree, so
      // the COM split applies at index 1. Any other first component is treated as a user tree.
      if (!components.empty() && components[0].size() > 8 &&
          EqualsIgnoreCase(std::u16string_view(components[0]).substr(components[0].size() - 8), u"_Classes"))
        RedirectClasses(components, 1);
      else
        RedirectUserTree(components, 1);
      break;
    case RegistryRoot::ClassesRoot:
      RedirectClasses(components, 0);
      break;
  }
  return components;
}

}  // namespace

std::string StorePath::Folded() const {
  size_t length = rootToken.size();
  // The size is counted in UTF-16 units, so the reserve is only a hint for the folded UTF-8.
  for (std::u16string_view component : components) length += 1 + component.size();
  std::string path;
  path.reserve(length);
  path += rootToken;
  for (std::u16string_view component : components) {
    path += '\\';
    AppendFoldedName(component, path);
  }
  return path;
}

std::vector<StorePath> MapToStore(RegistryRoot root, const Components& logical, bool view32,
                                  std::u16string_view userSid) {
  Components viewed = ApplyView(root, logical, view32);
  switch (root) {
    case RegistryRoot::LocalMachine:
      return {StorePath{"HKLM", std::move(viewed)}};
    case RegistryRoot::Users:
      return {StorePath{"HKU", std::move(viewed)}};
    case RegistryRoot::CurrentUser:
      // The view is applied before the SID is prefixed, which is why ApplyView's indexes start at
      // the program's own components.
      return {StorePath{"HKU", Concat({userSid}, viewed)}};
    case RegistryRoot::ClassesRoot:
      // The user's part comes first and the machine's second, the order ResolveClassesKey receives
      // them in.
      return {StorePath{"HKU", Concat({userSid, u"Software", u"Classes"}, viewed)},
              StorePath{"HKLM", Concat({u"SOFTWARE", u"Classes"}, viewed)}};
  }
  return {};
}

std::u16string DisplayName(RegistryRoot root, const Components& logical, bool view32) {
  std::u16string name(RootName(root));
  // DisplayName applies the view but not the store mapping, so no SID or store root appears in the
  // name.
  for (std::u16string_view component : ApplyView(root, logical, view32)) {
    name += u'\\';
    name += component;
  }
  return name;
}

}  // namespace Kestrilon::Platform
