/*
 * Converts between PNG data and rows of 4-byte B, G, R, A pixels with libpng, and reads whole
 * files into memory. DecodePng and EncodePng check their arguments and own the buffers, while
 * decodeRows and encodeRows run the libpng calls in a fixed order: callbacks, header,
 * transformations, rows, end. An error in libpng or in a callback jumps back to the setjmp of the
 * running function, which frees the libpng structures and answers false. The public functions then
 * discard partial results.
 */
#include "platform/ui/gdi/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ui::gdi {
namespace {

constexpr png_uint_32 kMaxSide = 32767;
constexpr std::size_t kMaxPixels = std::size_t{1} << 27;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

void readBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // `position` never passes `size`, so this subtraction cannot wrap, whereas position + count
    // could. png_error does not return, so the copy below runs only when enough bytes are left.
    if (count > reader->size - reader->position) {
        png_error(png, "truncated");
    }
    std::memcpy(out, reader->data + reader->position, count);
    reader->position += count;
}

void writeBytes(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void flushNothing(png_structp) {}

// libpng reports errors by jumping back to the setjmp of the call; nothing is printed.
[[noreturn]] void fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

// Everything that may jump back lives in this frame; `image` and `rows` belong to the caller,
// so no destructor is skipped by the jump.
bool decodeRows(const std::uint8_t* data, std::size_t size, PngImage& image,
                std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignoreWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    Reader reader{data, size, 0};
    // `png` and `info` are not changed after setjmp, so their values still hold when an error
    // jumps back here.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readBytes);
    // Must come before png_read_info, which checks the header's sides against these limits.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Both sides can be within the limit and still multiply to about 2^30 pixels, so the product
    // is checked before memory is taken.
    if (static_cast<std::size_t>(width) * height > kMaxPixels) {
        png_error(png, "too large");
    }
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // A tRNS chunk counts as alpha, even for palette, grey or RGB images without an alpha channel.
    image.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (transparency) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth == 16) {
        png_set_strip_16(png);
    }
    // The steps bring every format to 4 bytes: plain 8-bit grey grows from 1 to 3 here and to 4
    // with the filler below, while grey with alpha goes from 2 straight to 4.
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    if (!image.hasAlpha) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    // The pass count can be ignored because png_read_image runs all the passes itself.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below assume exactly width * 4 bytes; longer rows would be written past the
    // buffer.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
        png_error(png, "unexpected row layout");
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    }
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so data cut off after the last row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool encodeRows(std::vector<png_bytep>& rows, int width, int height, bool withAlpha,
                std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignoreWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, writeBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The header above describes the file, while this and the filler describe the rows in memory,
    // so the caller's pixels need no conversion.
    png_set_bgr(png);
    if (!withAlpha) {
        png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte on writing
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool DecodePng(const std::uint8_t* data, std::size_t size, PngImage& image) {
    // The size test guards the 8 signature bytes that png_sig_cmp reads. They are not consumed:
    // decodeRows starts again at position 0.
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        return false;
    }
    std::vector<png_bytep> rows;
    if (!decodeRows(data, size, image, rows)) {
        // A failure during the rows leaves the size and some pixels set, so the image is reset.
        image = PngImage{};
        return false;
    }
    return true;
}

std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, int width, int height, int stride,
                                    bool withAlpha) {
    std::vector<std::uint8_t> out;
    if (pixels == nullptr || width <= 0 || height <= 0) {
        return out;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // `stride` is in bytes and may exceed width * 4. The cast only suits libpng's signature;
        // writing does not change the rows.
        rows[y] = const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * stride);
    }
    if (!encodeRows(rows, width, height, withAlpha, out)) {
        // Some bytes may already have been written, so they are dropped and an empty result means
        // failure.
        out.clear();
    }
    return out;
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file counts as success with no bytes. If the file cannot be opened, `bytes` keeps
    // its old content.
    return !in.bad();
}

}  // namespace ui::gdi
