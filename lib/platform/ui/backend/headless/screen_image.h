// Pictures of what the layer shows: the screen composed from the top-level windows' surfaces,
// and one window's pixels. 4 bytes a pixel (B, G, R, X), rows of 4 × width bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui {

struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The visible top-level windows, bottom to top, over a black screen of `size`: each only
// inside its region, a layered one blended by its opacity, (s·a + d·(255 − a) + 127) / 255.
ScreenImage ComposeScreen(SIZE size);
// A window with its non-client area as its surface holds it (a child: its part of its
// top-level window's surface). Empty for a dead window.
ScreenImage WindowImage(HWND hwnd);
// WindowImage of `hwnd` written to `path` as an 8-bit RGB PNG; false when it cannot be written.
bool SaveWindowPng(HWND hwnd, const std::string& path);

}  // namespace ui
