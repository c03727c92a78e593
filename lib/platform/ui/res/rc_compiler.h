// The resource compiler's model (used by ui-rescomp only): resource files in the project's text
// format, parsed into entries and written out as a C++ file of tables (compiled_module.h).
//
// The format, one statement a line; blank lines and lines starting with "#" are skipped; texts
// are double-quoted UTF-8 with \" \\ \n \r \t and \uXXXX escapes; numbers are decimal or 0x
// hexadecimal; ids and styles may also be names from the name table (rc_names.cpp):
//
//   strings                                  bitmap <id> <file.png>
//     <id> "<text>"                          icon <id> <file.png>
//   end                                      cursor <id> <file.png> <hot x> <hot y>
//
//   dialog <id> <x> <y> <width> <height>     menu <id>
//     style <expr>                             popup "<text>" [GRAYED|DISABLED|CHECKED]...
//     exstyle <expr>                             item <id> "<text>" [GRAYED|DISABLED|CHECKED]...
//     caption "<text>"                           separator
//     font "<face>" <points>                   end
//     control <id> <class> "<text>" <x> <y> <width> <height> [<expr>] [exstyle <expr>]
//   end                                      end
//
//   accelerators <id>
//     <key> <command> [CONTROL] [SHIFT] [ALT]    key: "A".."Z", "0".."9", a VK_ name or a number
//   end
//
// <expr> is terms joined by "|". Dialog positions and sizes are dialog units; a control's style
// always includes WS_CHILD. Image files are found relative to the resource file. Ids are unique
// per kind of resource across all files of a module.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/res/compiled_module.h"
#include "platform/ui/res/resource_types.h"

namespace ui::res::rc {

struct Location {
    std::string file;
    int line = 0;
};

// An error in a resource file; what() is "<file>:<line>: <message>".
class Error : public std::runtime_error {
  public:
    Error(const Location& at, const std::string& message);
};

struct StringEntry {
    UINT id;
    std::u16string text;
};

struct ImageEntry {
    ImageKind kind;
    UINT id;
    std::filesystem::path file;
    int hotspotX = 0;
    int hotspotY = 0;
    Location at;
};

// Everything parsed so far, each kind ordered by id.
struct Source {
    std::map<UINT, StringEntry> strings;
    std::map<UINT, ImageEntry> images[3];
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, MenuTemplate> menus;
    std::map<UINT, AcceleratorTable> accelerators;
    std::vector<std::filesystem::path> inputs;  // resource and image files read
    // Where each id was first defined, by kind, for duplicate reports.
    std::map<std::pair<std::string, UINT>, Location> defined;
};

// Adds the entries of one resource file; throws Error at the first bad line or duplicate id.
void ParseFile(const std::filesystem::path& file, Source& source);

// The C++ file defining `const ui::res::CompiledModule& <symbol>()`, and with `install` also
// installing the tables as the program's resources at static initialisation. Throws Error for
// an image file that cannot be read or is no PNG.
std::string GenerateCpp(Source& source, const std::string& symbol, bool install);

// The value of a constant a resource file may name (styles, ids, virtual keys).
std::optional<DWORD> ConstantValue(std::string_view name);

}  // namespace ui::res::rc
