// The ports are interfaces; this unit holds the one piece of code they share, the parser of the
// keys a host takes as held at start.
#include <cctype>
#include <string>

#include "ports/album_combo_sink.h"
#include "ports/album_tree_sink.h"
#include "ports/main_frame_sink.h"
#include "ports/main_view_sink.h"
#include "ports/photos_view_sink.h"
#include "ports/ui_host.h"
#include "ports/ui_post_target.h"
#include "ports/user_prompt.h"

UiHost::ModifierKeys UiHost::parseModifierKeys(const char* text) {
    ModifierKeys keys;
    if (text == nullptr) {
        return keys;
    }
    std::string word;
    const std::string all = std::string(text) + ",";
    for (char c : all) {
        if (c == ',' || c == ' ') {
            keys.ctrl = keys.ctrl || word == "ctrl";
            keys.shift = keys.shift || word == "shift";
            keys.alt = keys.alt || word == "alt";
            word.clear();
        } else {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return keys;
}
