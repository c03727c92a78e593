/*
 * Turns bitmaps into Netpbm data and back, fills bitmaps with repeatable pixels, and runs
 * ImageMagick as an outside check. The in-memory pair toNetpbm and fromNetpbm does the format
 * work; writeNetpbm and readNetpbm only add the file access around them. imageMagick chains the
 * rest: write the input, run convert through the shell, read the result back. Both directions walk
 * buffer rows from last to first and swap blue with red, so a round trip restores every pixel
 * byte.
 */
#include "graphics/tests/bitmap_test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "graphics/bitmap/vl_bitmap.h"

namespace vl_gfx_test {

namespace {

// Row 0 is the bottom of the picture. Widening y first keeps the offset from overflowing 32 bits:
// row 60000 at stride 40000 starts at byte 2,400,000,000.
const uint8_t* bufferRow(const VlBitmap& bitmap, int32_t y) {
    return bitmap.bits() + int64_t{y} * bitmap.stride();
}

// Reads the next header token, skipping blanks and comments.
std::string token(std::istream& in) {
    // Takes exactly one blank after the word and stops there, which fromNetpbm relies on to find
    // the first pixel byte. An empty result means the data ended before a word came.
    std::string word;
    char c;
    while (in.get(c)) {
        if (c == '#') {
            std::string comment;
            // The line's newline goes with the comment, so it does not count as a blank that ends
            // a word.
            std::getline(in, comment);
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) {
                return word;
            }
        } else {
            word += c;
        }
    }
    return word;
}

int32_t number(std::istream& in) {
    return static_cast<int32_t>(std::stol(token(in)));
}

}  // namespace

std::string toNetpbm(const VlBitmap& bitmap) {
    const int32_t width = bitmap.width();
    const int32_t height = bitmap.height();
    const int32_t bytes = bitmap.bytesPerPixel();
    std::ostringstream out;
    if (bytes == 1) {
        out << "P5\n" << width << ' ' << height << "\n255\n";
    } else if (bytes == 3) {
        out << "P6\n" << width << ' ' << height << "\n255\n";
    } else {
        out << "P7\nWIDTH " << width << "\nHEIGHT " << height
            << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    }
    // Netpbm stores the top row first, the buffer the bottom row first. Restarting p at each row
    // leaves the padding out.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* p = bufferRow(bitmap, y);
        for (int32_t x = 0; x < width; ++x, p += bytes) {
            if (bytes == 1) {
                out.put(static_cast<char>(p[0]));
                continue;
            }
            out.put(static_cast<char>(p[2])).put(static_cast<char>(p[1]));
            out.put(static_cast<char>(p[0]));
            if (bytes == 4) {
                out.put(static_cast<char>(p[3]));
            }
        }
    }
    return out.str();
}

void fromNetpbm(const std::string& data, int32_t format, VlBitmap& bitmap) {
    std::istringstream in(data);
    const std::string magic = token(in);
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t maxval = 0;
    if (magic == "P5" || magic == "P6") {
        width = number(in);
        height = number(in);
        maxval = number(in);
        depth = magic == "P5" ? 1 : 3;
    } else if (magic == "P7") {
        for (std::string key = token(in); key != "ENDHDR"; key = token(in)) {
            // At the end of the data token keeps returning an empty word, so without this check
            // the loop would never end.
            if (key.empty()) {
                throw std::runtime_error("P7 header without ENDHDR");
            }
            if (key == "WIDTH") {
                width = number(in);
            } else if (key == "HEIGHT") {
                height = number(in);
            } else if (key == "DEPTH") {
                depth = number(in);
            } else if (key == "MAXVAL") {
                maxval = number(in);
            } else if (key == "TUPLTYPE") {
                // Reads the value away, so that it is not taken for the next key.
                token(in);
            }
        }
    } else {
        throw std::runtime_error("not a P5, P6 or P7 file: " + magic);
    }
    // Allocated before the check because the depth in the file is compared with the bytes per
    // pixel of the wanted format; once they agree, depth can step both pointers below.
    bitmap.allocate(-1, format, width, height);
    if (maxval != 255 || depth != bitmap.bytesPerPixel()) {
        throw std::runtime_error("Netpbm file of depth " + std::to_string(depth) + " and maxval " +
                                 std::to_string(maxval) + " does not fit the format");
    }
    // The last header token took its single closing blank, so the stream stands on the first pixel
    // byte, even when that byte looks like a blank or a '#'.
    const size_t offset = static_cast<size_t>(in.tellg());
    const size_t rowBytes = static_cast<size_t>(width) * depth;
    if (data.size() < offset + rowBytes * height) {
        throw std::runtime_error("Netpbm file shorter than its pixels");
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + offset;
    for (int32_t y = height - 1; y >= 0; --y) {
        uint8_t* q = bitmap.bits() + int64_t{y} * bitmap.stride();
        for (int32_t x = 0; x < width; ++x, p += depth, q += depth) {
            if (depth == 1) {
                q[0] = p[0];
                continue;
            }
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            if (depth == 4) {
                q[3] = p[3];
            }
        }
    }
}

void writeNetpbm(const std::string& path, const VlBitmap& bitmap) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // another process reads it.
    std::ofstream(path, std::ios::binary) << toNetpbm(bitmap);
}

void readNetpbm(const std::string& path, int32_t format, VlBitmap& bitmap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::ostringstream data;
    data << in.rdbuf();
    fromNetpbm(data.str(), format, bitmap);
}

std::unique_ptr<VlBitmap> randomBitmap(int32_t format, int32_t width, int32_t height, uint32_t seed,
                                       int32_t stride) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(stride, format, width, height);
    std::mt19937 random(seed);
    for (int32_t i = 0; i < bitmap->byteSize(); ++i) {
        // Keeps the top 8 of the generator's 32 bits.
        bitmap->bits()[i] = static_cast<uint8_t>(random() >> 24);
    }
    return bitmap;
}

std::unique_ptr<VlBitmap> naturalBitmap(int32_t format, int32_t width, int32_t height,
                                        uint32_t seed) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(-1, format, width, height);
    std::mt19937 random(seed);
    auto noisy = [&random](double value) {
        // The top 4 bits give 0 to 15, so the noise runs from -7.5 to 7.5 around zero.
        const double noise = static_cast<double>(random() >> 28) - 7.5;
        return static_cast<uint8_t>(std::clamp(std::lround(value + noise), 0L, 255L));
    };
    const int32_t bytes = bitmap->bytesPerPixel();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = bitmap->bits() + int64_t{y} * bitmap->stride();
        for (int32_t x = 0; x < width; ++x, p += bytes) {
            // Stays within 120 ± 100, that is 20 to 220. The red tint of ± 25 and the noise can
            // take that down to -12.5, which is why noisy clamps.
            const double shade =
                120 + 70 * std::sin(x * 0.031 + y * 0.017) * std::cos(y * 0.023 - x * 0.011) +
                30 * std::sin((x + 2 * y) * 0.05);
            const uint8_t red = noisy(shade + 25 * std::sin(x * 0.02));
            const uint8_t green = noisy(shade + 12 * std::cos(y * 0.027));
            const uint8_t blue = noisy(shade - 20 * std::sin((x + y) * 0.019));
            if (bytes == 1) {
                // The weights add up to 65536 and 32768 rounds, so equal channels of 100 give 100.
                // Grey draws the same three noises per pixel as 24-bit, so one seed and size gives
                // matching pictures.
                p[0] = static_cast<uint8_t>(
                    (red * 19595u + green * 38470u + blue * 7471u + 32768u) >> 16);
                continue;
            }
            p[0] = blue;
            p[1] = green;
            p[2] = red;
            if (bytes == 4) {
                // This fourth draw shifts the sequence, so from the second pixel on the colours
                // differ from a 24-bit bitmap of the same seed.
                p[3] = static_cast<uint8_t>(random() >> 24);
            }
        }
    }
    return bitmap;
}

std::string packedRows(const VlBitmap& bitmap) {
    std::string out;
    const size_t rowBytes = static_cast<size_t>(bitmap.width()) * bitmap.bytesPerPixel();
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        out.append(reinterpret_cast<const char*>(bufferRow(bitmap, y)), rowBytes);
    }
    return out;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal also gives -1; one the shell cannot find gives the shell's own
    // status, 127.
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

std::string netpbmName(const std::string& stem, const VlBitmap& bitmap) {
    switch (bitmap.bytesPerPixel()) {
        case 1:
            return stem + ".pgm";
        case 3:
            return stem + ".ppm";
        default:
            return stem + ".pam";
    }
}

void imageMagick(const std::string& folder, const VlBitmap& input, const std::string& operation,
                 VlBitmap& output) {
    const std::string in = folder + "/" + netpbmName("in", input);
    // Named after the input's depth, as convert picks the output format by the extension and the
    // result is read in the input's format. The names are fixed, so each call in a folder
    // overwrites the files of the one before.
    const std::string out = folder + "/" + netpbmName("out", input);
    writeNetpbm(in, input);
    // The operation stays unquoted so that the shell splits it into separate options.
    if (run("convert '" + in + "' " + operation + " '" + out + "'") != 0) {
        throw std::runtime_error("convert " + operation + " failed");
    }
    readNetpbm(out, input.format(), output);
}

}  // namespace vl_gfx_test
