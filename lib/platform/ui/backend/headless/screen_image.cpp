/*
 * Copies pixels out of window surfaces into plain byte buffers. ComposeScreen paints the listed
 * windows over black in list order, so a later one covers an earlier one. WindowImage instead cuts
 * one window's rectangle out of its root window's surface, ignoring regions, opacity and whatever
 * lies on top, and SaveWindowPng encodes that cut.
 */
#include "platform/ui/backend/headless/screen_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/ui/core/backend.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/png_codec.h"

namespace ui {
namespace {

// Adding 127 rounds to the nearest value instead of down: source 200 over 101 at alpha 128 gives
// (25600 + 12827 + 127) / 255 = 151, where plain division gives 150.
std::uint8_t blend(std::uint8_t source, std::uint8_t destination, unsigned alpha) {
    return static_cast<std::uint8_t>((source * alpha + destination * (255 - alpha) + 127) / 255);
}

void composeWindow(ScreenImage& screen, const ScreenWindow& w) {
    const SurfaceView& s = w.surface;
    for (int y = 0; y < s.height; ++y) {
        const int sy = w.rect.top + y;
        if (sy < 0 || sy >= screen.height) {
            continue;
        }
        for (int x = 0; x < s.width; ++x) {
            const int sx = w.rect.left + x;
            if (sx < 0 || sx >= screen.width ||
                (w.region != nullptr && !w.region->contains(x, y))) {
                continue;
            }
            const std::uint8_t* from = s.data + y * s.stride + x * 4;
            std::uint8_t* to = screen.pixels.data() + (std::size_t(sy) * screen.width + sx) * 4;
            for (int c = 0; c < 3; ++c) {
                // At alpha 255 blend would return the source unchanged, so the direct copy is only
                // a shortcut.
                to[c] = w.alpha == 255 ? from[c] : blend(from[c], to[c], w.alpha);
            }
            to[3] = 0xFF;
        }
    }
}

}  // namespace

ScreenImage ComposeScreen(SIZE size) {
    ScreenImage screen;
    screen.width = size.cx;
    screen.height = size.cy;
    screen.pixels.assign(std::size_t(size.cx) * size.cy * 4, 0);
    for (std::size_t i = 3; i < screen.pixels.size(); i += 4) {
        screen.pixels[i] = 0xFF;
    }
    for (const ScreenWindow& w : ScreenWindows()) {
        composeWindow(screen, w);
    }
    return screen;
}

ScreenImage WindowImage(HWND hwnd) {
    ScreenImage image;
    const HWND top = GetAncestor(hwnd, GA_ROOT);
    const SurfaceView s = WindowSurface(top);
    RECT mine;
    RECT theirs;
    if (s.data == nullptr || !GetWindowRect(hwnd, &mine) || !GetWindowRect(top, &theirs)) {
        return image;
    }
    // Both rectangles are in screen coordinates; their difference is the place in the shared
    // surface. A child at x = 130 in a top-level window at x = 100 starts at column 30.
    const int left = mine.left - theirs.left;
    const int topRow = mine.top - theirs.top;
    image.width = std::max(0, static_cast<int>(mine.right - mine.left));
    image.height = std::max(0, static_cast<int>(mine.bottom - mine.top));
    image.pixels.assign(std::size_t(image.width) * image.height * 4, 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int sx = left + x;
            const int sy = topRow + y;
            // Parts of a child outside the surface keep the zero bytes assigned above.
            if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) {
                continue;
            }
            std::memcpy(image.pixels.data() + (std::size_t(y) * image.width + x) * 4,
                        s.data + sy * s.stride + sx * 4, 4);
        }
    }
    return image;
}

bool SaveWindowPng(HWND hwnd, const std::string& path) {
    const ScreenImage image = WindowImage(hwnd);
    const std::vector<std::uint8_t> png =
        gdi::EncodePng(image.pixels.data(), image.width, image.height, image.width * 4, false);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // With nothing encoded the result is false, though opening the stream may already have created
    // or emptied the file.
    return !png.empty() && static_cast<bool>(out);
}

}  // namespace ui
