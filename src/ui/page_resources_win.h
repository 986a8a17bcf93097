#pragma once
// The page in the program's resources (private to the window folder). The page is resource 200 of
// type HTML; every other file of the page, "folder/file", is the resource of type FOLDER named FILE, as
// the browser's res:// protocol resolves a relative reference of the page.
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32_api.h"

namespace Kestrilon::UI {

std::u16string ModuleFilePath(HMODULE module);
// res://<program file path>/<resource>, with the path's '#' and '%' escaped (so that neither is read as
// the start of a fragment or an escape).
std::u16string ResourceAddress(std::u16string_view modulePath, std::u16string_view resource);
// res://<program file path>/<id>
std::u16string PageResourceAddress(HMODULE module, uint32_t id);
// The bytes of the resource a page address names relative to the program ("200" or "#200": the page;
// "folder/file" in any letter case), or none.
std::optional<std::string_view> FindPageResource(HMODULE module, std::u16string_view path);
// Whether an address is one of the program's own pages: res:// and the program's file. The browser reports
// the address percent-escaped (a space as %20, 助 as %E5%8A%A9), the program builds it from the raw path:
// both forms count, compared as Windows compares paths (letters without regard to case, '\\' as '/').
bool IsOwnPageAddress(std::u16string_view address, std::u16string_view modulePath);
// Two addresses compared as above: escapes decoded, letters without regard to case.
bool SameCanonicalAddress(std::u16string_view a, std::u16string_view b);

}  // namespace Kestrilon::UI
