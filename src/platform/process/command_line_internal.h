#pragma once
// Pieces of the command-line splitter shared inside platform/process.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrilon::Platform {

// The program part of a command line (first-argument rule); returns where the rest begins.
size_t SplitProgram(std::u16string_view commandLine, std::u16string* program);
// The arguments after the program, by the backslash and quote rules, appended to out.
void SplitArgumentsAfterProgram(std::u16string_view rest, std::vector<std::u16string>& out);
// Whether the last component of a path has an extension.
bool HasExtension(std::u16string_view name);

// The file a program text names (one per system): the name as given first, then with ".exe" when it
// has no extension; a name without a folder is searched in the folders ResolveCommandLine lists.
std::optional<std::filesystem::path> FindProgram(std::u16string_view program);

}  // namespace Kestrilon::Platform
