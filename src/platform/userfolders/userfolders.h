#pragma once
// The user's own folders: the home folder and the XDG base folders, and the program's folders inside
// them, which belong to this user alone.
//
// Nothing here falls back to a folder every user shares (/tmp): another user could have made the name
// first and planted a machine image, a log link or a lock there. The program's folders are made with mode
// 0700, and one that turns out to be a symbolic link or another user's is not used.
#include <filesystem>
#include <string_view>

namespace Kestrilon::Platform {

// $HOME when it is an absolute path, else the home folder the password database gives this user; empty
// when neither names one.
std::filesystem::path HomeFolder();

// An XDG base folder: $`variable` when it is an absolute path (as the XDG rules ask), else `underHome`
// inside the home folder; empty without a home folder. UserBaseFolder("XDG_STATE_HOME", ".local/state").
std::filesystem::path UserBaseFolder(const char* variable, std::string_view underHome);

// The user's documents folder, where people look for a file the program saved for them: on Linux the
// XDG user folder DOCUMENTS ($XDG_CONFIG_HOME/user-dirs.dirs, "$HOME/..." or an absolute path), else
// ~/Documents; on Windows the Documents known folder. Empty without a home folder.
std::filesystem::path DocumentsFolder();

// Makes `folder` (and the folders above it that are missing) for this user; the folders made get mode
// 0700. True when `folder` is then a folder, not a symbolic link, owned by this user.
bool MakePrivateFolder(const std::filesystem::path& folder);

// Whether `path` is there as a folder of this user (not a link to one).
bool IsOwnFolder(const std::filesystem::path& path);

}  // namespace Kestrilon::Platform
