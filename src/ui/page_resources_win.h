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
// res://<program file path>/<id>
std::u16string PageResourceAddress(HMODULE module, uint32_t id);
// The bytes of the resource a page address names relative to the program ("200" or "#200": the page;
// "folder/file" in any letter case), or none.
std::optional<std::string_view> FindPageResource(HMODULE module, std::u16string_view path);
// Whether an address is one of the program's own pages: res:// and the program's file, in any letter case.
bool IsOwnPageAddress(std::u16string_view address, std::u16string_view modulePath);

}  // namespace Kestrilon::UI
