// JpegDecoder: decoding a JPEG held in memory with libjpeg-turbo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vl_jpeg {

// The largest picture the decoder takes, in pixels (a bitmap of it is about 750 MB); headers
// declaring more are refused before any pixel memory is asked for.
inline constexpr int64_t kMaxJpegPixels = 250'000'000;
// The codec's own working memory (progressive coefficients, buffers) is capped at this; a
// picture that needs more fails with the library's "Backing store not supported".
inline constexpr long kMaxJpegWorkMemory = 1024L * 1024 * 1024;

// A progressive stream with more scans than this is refused: each scan passes over every
// coefficient, so a small file of many tiny scans would otherwise take very long.
inline constexpr int kMaxJpegScans = 1000;

// Output layouts of decode.
enum class JpegOutput {
    kBgr,   // 3 bytes a pixel: blue, green, red (CMYK and YCCK pictures converted)
    kGrey,  // 1 byte a pixel
};

// One decode of one stream: open, then chooseOutput, then start, then decode. Each step answers
// false when the library refuses the data; error() then holds the library's text. The data must
// stay unchanged while the decoder lives. Warnings (a truncated stream, corrupt data the library
// works around) do not fail a step; they are counted. Not shared between threads; different
// decoders share nothing. No C++ exception passes through the library's frames.
class JpegDecoder {
  public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the markers up to the first scan.
    bool open(const uint8_t* data, size_t size);
    // The picture's size as the header declares it (valid after open).
    int32_t width() const;
    int32_t height() const;
    int components() const;
    bool progressive() const;
    // True when the stream carries an Adobe marker (CMYK values are then stored inverted).
    bool sawAdobeMarker() const;

    // Chooses the layout and the scale scaleEighths/8 (1 to 8) and gives the output size.
    bool chooseOutput(JpegOutput output, int scaleEighths, int32_t& width, int32_t& height);

    // Starts decompressing: the library sets up its working memory (for a progressive picture,
    // reading every scan), so a picture that needs too much fails here, before the caller asks
    // for pixel memory.
    bool start();

    // Decodes the picture into `bits`: picture row k lands in row (height - 1 - k), rows
    // `stride` bytes apart, each holding width x bytes-per-pixel bytes (the size chooseOutput
    // gave).
    bool decode(uint8_t* bits, ptrdiff_t stride);

    const char* error() const;
    int warnings() const;
    const char* firstWarning() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vl_jpeg
