// Helpers shared by the UI layer's tests: pinned fonts, private temporary folders, memory DCs
// over fresh bitmaps, raw pixel files for the oracles, and the oracle itself.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/tests/test_support.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"

namespace ui_test {

// Fontconfig reads its configuration on the first font lookup; this runs before main, so every
// test program sees only the project's two fonts.
inline const bool kFontsPinned = [] {
    const std::string conf = std::string(VL_SOURCE_DIR) + "/lib/platform/ui/tests/fonts.conf";
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    return true;
}();

// A private temporary folder, removed with everything in it at the end of its scope.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vl_ui_test_XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// A memory DC with a new 32-bit bitmap of the size selected into it.
class Canvas {
  public:
    Canvas(int width, int height)
        : dc(ui::CreateCompatibleDC(nullptr)),
          bitmap(ui::CreateCompatibleBitmap(nullptr, width, height)) {
        m_previous = ui::SelectObject(dc, bitmap);
    }
    ~Canvas() {
        ui::SelectObject(dc, m_previous);
        ui::DeleteDC(dc);
        ui::DeleteObject(bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    ui::gdi::BitmapPixels pixels() const { return ui::gdi::GetBitmapPixels(bitmap); }
    std::vector<std::uint8_t> bytes() const {
        const ui::gdi::BitmapPixels p = pixels();
        return std::vector<std::uint8_t>(p.data, p.data + std::size_t(p.width) * p.height * 4);
    }
    void setBytes(const std::vector<std::uint8_t>& bytes) {
        ui::SetBitmapBits(bitmap, static_cast<ui::DWORD>(bytes.size()), bytes.data());
    }
    // The colour at (x, y) as RGB().
    ui::COLORREF at(int x, int y) const {
        const ui::gdi::BitmapPixels p = pixels();
        const std::uint8_t* q = p.data + (std::size_t(y) * p.width + x) * 4;
        return ui::RGB(q[2], q[1], q[0]);
    }
    void fill(ui::COLORREF colour) {
        std::vector<std::uint8_t> b = bytes();
        for (std::size_t i = 0; i < b.size(); i += 4) {
            b[i] = ui::GetBValue(colour);
            b[i + 1] = ui::GetGValue(colour);
            b[i + 2] = ui::GetRValue(colour);
            b[i + 3] = 0xFF;
        }
        setBytes(b);
    }

    ui::HDC dc;
    ui::HBITMAP bitmap;

  private:
    ui::HGDIOBJ m_previous = nullptr;
};

// A memory DC holding `bitmap` (a blit source); the bitmap stays the caller's.
class SourceDc {
  public:
    explicit SourceDc(ui::HBITMAP bitmap) : dc(ui::CreateCompatibleDC(nullptr)) {
        m_previous = ui::SelectObject(dc, bitmap);
    }
    ~SourceDc() {
        ui::SelectObject(dc, m_previous);
        ui::DeleteDC(dc);
    }
    SourceDc(const SourceDc&) = delete;
    SourceDc& operator=(const SourceDc&) = delete;
    ui::HDC dc;

  private:
    ui::HGDIOBJ m_previous = nullptr;
};

// What a shell command prints on standard output.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            output.append(chunk, n);
        }
        ::pclose(pipe);
    }
    return output;
}

// `count` bytes from a fixed-seed generator.
inline std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator() & 0xFF);
    }
    return bytes;
}

// Writes a bitmap's pixels as the oracle's raw file.
inline void writeRaw(const std::string& path, ui::HBITMAP bitmap) {
    const ui::gdi::BitmapPixels p = ui::gdi::GetBitmapPixels(bitmap);
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t size[2] = {static_cast<std::uint32_t>(p.width),
                                   static_cast<std::uint32_t>(p.height)};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    out.write(reinterpret_cast<const char*>(p.data), std::streamsize(p.width) * p.height * 4);
}

// Runs tests/oracles/ui_image_oracle.py with the arguments and answers what it printed, less
// the final line break. A failing check fails the test.
inline std::string oracle(const std::string& arguments) {
    std::string out = vl_test::runOracle("ui_image_oracle.py " + arguments, "");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

}  // namespace ui_test
