// Test tooling: draws one line of text with the drawing layer's default font, as the album
// header draws its status text (transparent background, one text colour), into a PNG file, so
// that a script can compare a picture the program drew with the layer's own rendering.
//
//   photos-text-render <r,g,b text> <r,g,b background> <file> <text>
//
// Prints "extent <cx> <cy>" and writes a picture of exactly that size with the text at (0, 0).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/png_codec.h"

using namespace ui;

namespace {

bool parseColour(const char* text, COLORREF& colour) {
    int r = -1;
    int g = -1;
    int b = -1;
    char rest = 0;
    if (std::sscanf(text, "%d,%d,%d%c", &r, &g, &b, &rest) != 3 || r < 0 || r > 255 || g < 0 ||
        g > 255 || b < 0 || b > 255)
        return false;
    colour = RGB(r, g, b);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    COLORREF foreground = 0;
    COLORREF background = 0;
    if (argc != 5 || !parseColour(argv[1], foreground) || !parseColour(argv[2], background)) {
        std::fprintf(stderr, "usage: %s r,g,b r,g,b file text\n", argv[0]);
        return 2;
    }
    const std::u16string text = osUtf8ToWide(argv[4]);
    int status = 1;
    {
        CDC dc;
        if (!dc.CreateCompatibleDC(nullptr))
            return 1;
        const CSize extent = dc.GetTextExtent(text);
        CBitmap surface;
        if (extent.cx <= 0 || extent.cy <= 0 ||
            !surface.CreateCompatibleBitmap(&dc, extent.cx, extent.cy))
            return 1;
        CBitmap* previous = dc.SelectObject(&surface);
        CBrush fill(background);
        const CRect all(0, 0, extent.cx, extent.cy);
        dc.FillRect(&all, &fill);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(foreground);
        dc.TextOut(0, 0, text);
        dc.SelectObject(previous);
        const gdi::BitmapPixels pixels = gdi::GetBitmapPixels(surface);
        if (pixels.data != nullptr) {
            const std::vector<std::uint8_t> png =
                gdi::EncodePng(pixels.data, pixels.width, pixels.height, pixels.width * 4, false);
            std::ofstream out(argv[3], std::ios::binary);
            out.write(reinterpret_cast<const char*>(png.data()),
                      static_cast<std::streamsize>(png.size()));
            if (!png.empty() && out.good()) {
                std::printf("extent %d %d\n", static_cast<int>(extent.cx),
                            static_cast<int>(extent.cy));
                status = 0;
            }
        }
    }
    CDC::DeleteTempMap();
    return status;
}
