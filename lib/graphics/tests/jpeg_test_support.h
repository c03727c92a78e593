// Helpers of the JPEG format's tests: files through the format layer, the outside decoders'
// readings, and a capture of the codec's log lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_image.h"

namespace vl_jpeg_test {

inline VlDataLocator fileLocator(const std::string& path) {
    return {u"file", osUtf8ToWide(path)};
}

inline int32_t load(const std::string& path, VlImage& image, VlBitmap* bitmap,
                    const VlImageRegion* hint = nullptr) {
    image.m_locator = fileLocator(path);
    return VlDataFormatManager::instance().load(image.m_locator, image, bitmap, hint);
}

inline int32_t store(const std::string& path, VlImage& image, const VlBitmap& bitmap) {
    return VlDataFormatManager::instance().store(fileLocator(path), image, bitmap);
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The pixel area of the BMP file at `path` (from the offset its header gives).
inline std::string bmpPixels(const std::string& path) {
    const std::string bmp = vl_test_process::readFile(path);
    if (bmp.size() < 54) {
        return {};
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bmp.data());
    const uint32_t offset = p[10] | p[11] << 8 | p[12] << 16 | uint32_t{p[13]} << 24;
    return bmp.substr(offset);
}

// djpeg's BMP of `jpeg` with `options`; its pixel area, and the offset it started at.
struct DjpegResult {
    int status = -1;
    std::string pixels;
    uint32_t offset = 0;
    std::string errors;  // what djpeg wrote to standard error
};

inline DjpegResult djpegBmp(const std::string& jpeg, const std::string& options) {
    DjpegResult result;
    const std::string bmp = jpeg + ".djpeg.bmp";
    const std::string err = jpeg + ".djpeg.err";
    result.status = std::system(
        ("djpeg " + options + " -bmp -outfile '" + bmp + "' '" + jpeg + "' 2>'" + err + "'")
            .c_str());
    const std::string file = vl_test_process::readFile(bmp);
    if (file.size() >= 54) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data());
        result.offset = p[10] | p[11] << 8 | p[12] << 16 | uint32_t{p[13]} << 24;
        result.pixels = file.substr(result.offset);
    }
    result.errors = vl_test_process::readFile(err);
    return result;
}

inline std::string bufferOf(const VlBitmap& bitmap) {
    return bitmap.bits() == nullptr ? std::string()
                                    : std::string(reinterpret_cast<const char*>(bitmap.bits()),
                                                  static_cast<size_t>(bitmap.byteSize()));
}

// Captures the lines of "graphics.bitmapopswithpictools" (bare messages) at level 8.
class CodecLog {
  public:
    CodecLog() : m_logger(VlLogManager::instance().getLogger(u"graphics.bitmapopswithpictools")) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(kLogDebug2);
        m_logger->setTimeFormat(VlLogTimeFormat::kNone);
        m_logger->setIncludeName(VlTriState::kFalse);
        m_logger->setIncludeLevel(VlTriState::kFalse);
    }
    ~CodecLog() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    CodecLog(const CodecLog&) = delete;
    CodecLog& operator=(const CodecLog&) = delete;

    bool contains(std::u16string_view text) { return m_lines->contains(text); }
    std::vector<std::u16string> lines() { return m_lines->lines(); }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_lines = nullptr;
};

}  // namespace vl_jpeg_test
