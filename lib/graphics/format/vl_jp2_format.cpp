/*
 * Reads and writes JP2 pictures for the handler, which gives out a new loader or saver on request.
 * Loading takes the whole stream into memory, reads the header and, if a bitmap is wanted, picks a
 * reduced resolution and decodes it into a row buffer that the bitmap takes over as the last step.
 * Saving encodes the complete file in memory before the writer is opened, so a failed encode
 * leaves the destination untouched. Failed decodes and encodes are thrown as VlGraphicsException:
 * the loader turns them into its status, the saver lets them through to its caller.
 */
#include "graphics/format/vl_jp2_format.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_data_protocol.h"
#include "graphics/format/vl_image.h"
#include "platform/imaging/jp2/imaging_jp2_reader.h"
#include "platform/imaging/jp2/imaging_jp2_writer.h"

namespace {

VlLogger* const s_loaderLog = VlLogManager::instance().getLogger(u"graphics.dataformatmanager");
VlLogger* const s_saverLog = VlLogManager::instance().getLogger(u"graphics.jp2saver");

// The one text of every failure inside the JPEG 2000 library.
constexpr char16_t kLibraryError[] = u"Error from Kakadu lib";

// Quality layers by picture size: the targets in bits per pixel, each counting the layers below.
const std::vector<double> kSmallLayers = {4.0};
// The last target is the total: 0.5 on an 800 x 600 picture is 240000 bits, about 30000 bytes for
// all three layers together.
const std::vector<double> kMediumLayers = {0.125, 0.25, 0.5};
const std::vector<double> kLargeLayers = {0.0375, 0.075, 0.15, 0.3, 0.6};

void logMessages(VlLogger* log, const ImagingJp2Messages& messages) {
    for (const std::string& text : messages.errors) {
        VL_LOG(log, kLogError, u"OpenJPEG error: " << text);
    }
    for (const std::string& text : messages.warnings) {
        VL_LOG(log, kLogInfo, u"OpenJPEG warning: " << text);
    }
}

// The most levels that still leave at least the wanted size, within what the codestream offers.
int32_t discardLevels(const ImagingJp2Reader& jp2, const VlImageRegion* sizeHint) {
    // A missing hint, or a side of 0 or less, asks for the full size on that side. One such side
    // is enough to keep level 0, as no halved size reaches the full one.
    const int32_t wantedWidth =
        sizeHint != nullptr && sizeHint->width > 0 ? sizeHint->width : jp2.width();
    const int32_t wantedHeight =
        sizeHint != nullptr && sizeHint->height > 0 ? sizeHint->height : jp2.height();
    int32_t levels = 0;
    // For 4000 x 3000 with 6 resolutions and a hint of 900 x 600, level 2 (1000 x 750) still fits
    // and level 3 (500 wide) does not, so the result is 2.
    while (levels + 1 < jp2.resolutions() && (jp2.width() >> (levels + 1)) >= wantedWidth &&
           (jp2.height() >> (levels + 1)) >= wantedHeight) {
        ++levels;
    }
    return levels;
}

// Decodes the reduced picture into `bitmap`. Returns a status for a want of memory; throws
// VlGraphicsException code 4 when the library refuses the data.
int32_t decodeInto(ImagingJp2Reader& jp2, int32_t levels, VlBitmap& bitmap) {
    const int32_t width = jp2.reducedWidth(levels);
    const int32_t height = jp2.reducedHeight(levels);
    const int32_t channels = jp2.channels();
    // Rounded up to a multiple of 4: 5 pixels of 3 channels take 15 bytes and a stride of 16. The
    // 64-bit arithmetic keeps a wide picture from overflowing before the limit below is tested.
    const int64_t stride = (int64_t{width} * channels + 3) & ~int64_t{3};
    // Must come before the allocation; it also keeps the later casts of the stride to 32 bits
    // lossless.
    if (jp2.samplesToDecode(levels) > kImagingJp2MaxSamples || stride * height > INT32_MAX) {
        return kFormatNoMemory;
    }
    // The nothrow form turns a want of memory into a status, since the loader catches nothing but
    // VlGraphicsException. The array starts uninitialised.
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[stride * height]);
    if (rows == nullptr) {
        return kFormatNoMemory;
    }
    // The bytes after each row's pixels, which no decoder writes.
    for (int32_t y = 0; y < height; ++y) {
        // At most three bytes a row: with 5 pixels of 3 channels it is byte 15 of 16. Without
        // this, leftover memory would end up in the bitmap.
        std::fill(rows.get() + y * stride + int64_t{width} * channels,
                  rows.get() + (y + 1) * stride, uint8_t{0});
    }
    const ImagingStatus status = jp2.decode(
        levels, ImagingView{rows.get(), width, height, static_cast<int32_t>(stride), channels});
    // Logged before the status is tested, so the warnings of a successful decode are kept too.
    logMessages(s_loaderLog, jp2.messages());
    if (!status.ok()) {
        VL_LOG(s_loaderLog, kLogDebug1, u"JPEG 2000 decoding failed: " << status.reason());
        VL_THROW(s_loaderLog, VlGraphicsException(kLibraryError, kGraphicsRefused));
    }
    // Ownership of the rows passes to the bitmap only here; each earlier exit frees them and
    // leaves the bitmap as it was.
    bitmap.adoptBits(std::move(rows), width, height,
                     channels == 3 ? kBitmapFormat24Swapped : kBitmapFormatGrey,
                     static_cast<int32_t>(stride));
    return kFormatOk;
}

// The small test comes first and needs just one short side: 2000 x 90 gets the small set, 2000 x
// 999 the medium one. The vectors returned live as long as the program.
const std::vector<double>& layersFor(int32_t width, int32_t height) {
    if (width < 100 || height < 100) {
        return kSmallLayers;
    }
    if (width >= 1000 && height >= 1000) {
        return kLargeLayers;
    }
    return kMediumLayers;
}

}  // namespace

std::unique_ptr<VlDataFormatLoader> VlJP2FormatHandler::newLoader() const {
    return std::make_unique<VlJP2Loader>();
}

std::unique_ptr<VlDataFormatSaver> VlJP2FormatHandler::newSaver() const {
    return std::make_unique<VlJP2Saver>();
}

int32_t VlJP2Loader::run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                         const VlImageRegion* sizeHint) {
    if (!reader.open()) {
        return kFormatIoFailed;
    }
    VlBufChunk data;
    const bool whole = reader.readAll(data);
    // Closed before the result is tested, so that a failed read closes the reader as well.
    reader.close();
    if (!whole) {
        return kFormatIoFailed;
    }
    // Set before the header is parsed, so a refused file still reports its length, capped at
    // INT32_MAX.
    image.m_dataSize = static_cast<int32_t>(std::min<size_t>(data.used(), INT32_MAX));

    ImagingJp2Reader jp2(data.begin(), data.used());
    const ImagingStatus header = jp2.readHeader();
    if (!header.ok()) {
        logMessages(s_loaderLog, jp2.messages());
        VL_LOG(s_loaderLog, kLogDebug1, u"JPEG 2000 header refused: " << header.reason());
        VL_LOG_AT(s_loaderLog, kLogError, kLibraryError << u".");
        return kFormatRefused;
    }
    // The right and bottom edges are inclusive: 640 x 480 gives (0, 0, 639, 479). This is the full
    // size, even when a reduced picture is decoded below.
    image.m_rect = VlRect(0, 0, jp2.width() - 1, jp2.height() - 1);
    if (bitmap == nullptr) {
        return kFormatOk;
    }
    try {
        return decodeInto(jp2, discardLevels(jp2, sizeHint), *bitmap);
    } catch (const VlGraphicsException& e) {
        return e.getCode();
    }
}

int32_t VlJP2Saver::run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) {
    VL_LOG(s_saverLog, kLogDebug2, u"Save received bitmap of size " << bitmap.byteSize());
    VL_LOG(s_saverLog, kLogDebug2,
           u"initializing with parms: " << image.m_jp2Width << u" " << image.m_jp2Height << u" "
                                        << image.m_jp2MaxBytes);
    // A wanted width or height of 0 accepts the bitmap's own; a negative byte limit is refused.
    const int32_t width = bitmap.width();
    const int32_t height = bitmap.height();
    // The wanted size can only be the bitmap's own: anything else would read outside its rows.
    if (bitmap.bits() == nullptr || (bitmap.bitsPerPixel() != 8 && bitmap.bitsPerPixel() != 24) ||
        (image.m_jp2Width != 0 && image.m_jp2Width != width) ||
        (image.m_jp2Height != 0 && image.m_jp2Height != height) || image.m_jp2MaxBytes < 0) {
        return kFormatUnsupported;
    }

    // Borrows the bitmap's rows without copying them; after the test above a pixel is 8 or 24
    // bits.
    const ImagingConstView source{bitmap.bits(), width, height, bitmap.stride(),
                                  bitmap.bytesPerPixel()};
    const ImagingJp2Encoding encoding{layersFor(width, height), image.m_jp2MaxBytes};
    std::vector<uint8_t> file;
    ImagingJp2Messages messages;
    const ImagingStatus status = imagingJp2Encode(source, encoding, file, messages);
    logMessages(s_saverLog, messages);
    if (!status.ok()) {
        VL_LOG(s_saverLog, kLogDebug1, u"JPEG 2000 encoding failed: " << status.reason());
        VL_THROW(s_saverLog, VlGraphicsException(kLibraryError, kGraphicsRefused));
    }

    VlBufChunk chunk;
    chunk.assign(file.data(), file.size(), file.size(), false);
    if (!writer.open()) {
        return kFormatIoFailed;
    }
    const bool written = writer.write(chunk);
    // Called even after a failed write, and its own result counts: the save succeeds only if both
    // did.
    const bool placed = writer.close();
    if (!written || !placed) {
        return kFormatIoFailed;
    }
    image.m_dataSize = static_cast<int32_t>(std::min<size_t>(file.size(), INT32_MAX));
    return kFormatOk;
}
