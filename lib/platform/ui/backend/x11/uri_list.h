// The file paths of a text/uri-list (what programs drop): one URI a line, lines ending in
// CR LF (a bare LF is taken too), "#" lines being comments. Only local file URIs count
// ("file:///path", "file://localhost/path", "file:/path"); their percent escapes are decoded
// into the path's bytes, read as UTF-8. Other schemes and other hosts are left out. Paths are
// whole, whatever their length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui::x11 {

std::vector<std::u16string> FilePathsOfUriList(std::string_view uriList);

}  // namespace ui::x11
