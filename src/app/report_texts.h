#pragma once
// The support report's texts for people: what the item classes found and wanted, said in English (the
// JSON's stable texts), rendered in Chinese for the HTML report, as the rest of it is.
#include <string>
#include <string_view>

namespace Kestrilon::App {

// The Chinese of an item class's finding ("the value is missing" -> "注册表值不存在"). The words of the
// machine in it (paths, values, names, hosts lines) stay as they are; a text the catalogue does not know
// as a whole is data, and comes back unchanged.
std::string ChineseFindingText(std::string_view english);

}  // namespace Kestrilon::App
