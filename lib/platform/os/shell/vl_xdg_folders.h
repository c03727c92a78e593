// The user's folders as the desktop names them: the home folder, the XDG base directories and
// the XDG user directories ("user-dirs.dirs"). Paths are OS paths (UTF-8 bytes).
#pragma once

#include <filesystem>
#include <string_view>

namespace vl_os {

// $HOME when it is absolute, else the home folder of the effective user's account; empty when
// neither is known.
std::filesystem::path homeFolder();
// $XDG_CONFIG_HOME / $XDG_DATA_HOME when absolute, else ~/.config / ~/.local/share; empty when
// no home folder is known.
std::filesystem::path configHome();
std::filesystem::path dataHome();
// $XDG_CACHE_HOME when absolute, else ~/.cache; empty when no home folder is known.
std::filesystem::path cacheHome();
// The user directory `name` ("DESKTOP", "DOCUMENTS", "PICTURES", ...) from
// configHome()/user-dirs.dirs, where "$HOME/" stands for the home folder; the home folder when
// the file does not name it.
std::filesystem::path userDirectory(std::string_view name);

// Creates every missing folder of `folder` with mode 0700 (less the umask); true when it is a
// folder afterwards.
bool makeFolders(const std::filesystem::path& folder);

}  // namespace vl_os
