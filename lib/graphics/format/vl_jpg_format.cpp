/*
 * Decodes JPEG data into bitmaps and encodes bitmaps back, carrying EXIF data, caption and edit
 * signature between the stream and the image. A loader reads bytes and hands them to
 * decompressJpegToDibWithPictools, or for an EXIF-only load to loadExifThumbnail, which runs that
 * decoder up to three times with different read flags. A saver encodes into memory first and then
 * writes. The image's flags steer the path and its fields receive the results, so they must be set
 * before a run. Unfit data comes back as a status code, while a codec refusal leaves through
 * refuse as an exception.
 */
#include "graphics/format/vl_jpg_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_data_protocol.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_jpg_check.h"
#include "graphics/format/vl_jpg_exif.h"
#include "graphics/format/vl_jpg_signature.h"
#include "photo/exif/vl_exif_data.h"
#include "platform/imaging/exif/exif_segment.h"
#include "platform/imaging/exif/exif_tiff_reader.h"
#include "platform/imaging/exif/exif_tiff_writer.h"
#include "platform/imaging/jpeg/jpeg_decoder.h"
#include "platform/imaging/jpeg/jpeg_encoder.h"
#include "platform/imaging/jpeg/jpeg_frame.h"

namespace {

VlLogger* const s_jpgLog = VlLogManager::instance().getLogger(u"graphics.bitmapopswithpictools");

constexpr const char16_t* kDecodeContext = u"decompressJpegToDibWithPictools";
constexpr const char16_t* kEncodeContext = u"compressDibToJpegWithPictools";

// Does not return, so callers use it as the end of a branch. The library text is put into the
// message before the stack unwinds, so it may point into a decoder or a local array of the caller.
[[noreturn]] void refuse(const char16_t* context, const char* libraryText) {
    VlLogMsg message;
    message << context << u": " << libraryText;
    VL_THROW(s_jpgLog, VlGraphicsException(message.str(), kGraphicsRefused));
}

// The first four bytes of data that is not JPEG, '?' for those that are not printable.
std::u16string typeOfForeignData(const uint8_t* data, size_t size) {
    // A PNG, for example, starts with the bytes 89 50 4E 47 and is logged as "?PNG". Data shorter
    // than four bytes gives a shorter text.
    std::u16string type;
    for (size_t i = 0; i < 4 && i < size; ++i) {
        type.push_back(data[i] >= 0x20 && data[i] < 0x7F ? data[i] : u'?');
    }
    return type;
}

void logFoundType(const VlImage& image, bool progressive, int components) {
    VL_LOG(s_jpgLog, kLogDebug2,
           kDecodeContext << u": PICTools found file " << image.m_locator.m_strPath
                          << u" to be of type " << (progressive ? u"PJPG" : u"JPEG")
                          << u" with a bit depth of " << 8 * components << u" bpp.");
}

// The EXIF tags and caption of the stream, given to the image; the thumbnail's place within
// the data when there is one.
void extractExif(const uint8_t* data, size_t size, VlImage& image, const uint8_t*& thumbnail,
                 size_t& thumbnailLength) {
    // Cleared first, because the early return below also means that no thumbnail was found.
    thumbnail = nullptr;
    thumbnailLength = 0;
    vl_exif::ExifSegment segment;
    vl_exif::ExifTiffContents contents;
    // The order matters: segment is filled by the first call and used by the second. A packet list
    // ends in a zero byte, so a list of one byte or less holds no tags; the image then keeps its
    // EXIF record and caption as they were.
    if (!vl_exif::findExifSegment(data, size, segment) ||
        !vl_exif::readExifTiff(data + segment.offset, segment.length, contents) ||
        contents.packets.size() <= 1) {
        return;
    }
    VlExifValues values;
    std::u16string caption;
    importExifFields(contents.packets.data(), contents.packets.size(), values, caption);
    VL_LOG(
        s_jpgLog, kLogDebug2,
        kDecodeContext << u": calling pimage->setExif and pimage->setCaption with strCaption = \""
                       << caption << u"\" of length " << caption.size());
    // Set even when none of the tags was recognised. A head-only decode tests m_exif afterwards to
    // learn whether the EXIF block was found.
    image.setExif(std::make_unique<VlExifData>(values));
    image.m_caption = caption;
    if (contents.thumbnailLength > 0) {
        // Points into the caller's data without copying, so it is valid just as long as that
        // buffer. The thumbnail's offset counts from the start of the EXIF segment, hence the sum
        // of two offsets.
        thumbnail = data + segment.offset + contents.thumbnailOffset;
        thumbnailLength = contents.thumbnailLength;
    }
}

// The smallest M (1..8) whose M/8 decode is at least the size asked; 8 when none is asked or
// the picture is not larger.
int chooseScale(vl_jpeg::JpegDecoder& decoder, vl_jpeg::JpegOutput output,
                const VlImageRegion* sizeHint) {
    // A hint with either side zero or negative counts as no hint. Full size is chosen at once only
    // when both sides reach the picture's; one large side is not enough.
    if (sizeHint == nullptr || sizeHint->width <= 0 || sizeHint->height <= 0 ||
        (sizeHint->width >= decoder.width() && sizeHint->height >= decoder.height())) {
        return 8;
    }
    // For a 4000 x 3000 picture and a hint of 1000 x 700, 1/8 gives 500 x 375, which is too small,
    // and 2/8 gives 1000 x 750, so 2 is returned. Each try changes the decoder's chosen output, so
    // the caller has to choose again with the result.
    for (int eighths = 1; eighths < 8; ++eighths) {
        int32_t width = 0;
        int32_t height = 0;
        if (!decoder.chooseOutput(output, eighths, width, height)) {
            refuse(kDecodeContext, decoder.error());
        }
        if (width >= sizeHint->width && height >= sizeHint->height) {
            return eighths;
        }
    }
    // Reached when one side of the hint exceeds the picture and the other does not, such as 5000 x
    // 100 for 4000 x 3000: no reduction is wide enough.
    return 8;
}

// Restores the image's read flags when a load ends, however it ends.
class ReadFlagsGuard {
  public:
    explicit ReadFlagsGuard(VlImage& image)
        : m_image(image),
          m_extractExif(image.m_extractExif),
          m_exifOnly(image.m_exifOnly),
          m_hasSignature(image.m_hasSignature) {}
    // Runs during unwinding too, so an exception from refuse cannot leave the image with the
    // temporary flags. The guard holds a reference, so the image must outlive it.
    ~ReadFlagsGuard() {
        m_image.m_extractExif = m_extractExif;
        m_image.m_exifOnly = m_exifOnly;
        m_image.m_hasSignature = m_hasSignature;
    }
    // A copy would write the saved flags back a second time, at the end of its own life.
    ReadFlagsGuard(const ReadFlagsGuard&) = delete;
    ReadFlagsGuard& operator=(const ReadFlagsGuard&) = delete;

  private:
    VlImage& m_image;
    const bool m_extractExif;
    const bool m_exifOnly;
    const bool m_hasSignature;
};

// The EXIF APP1 data of the image's record, caption and rotation; empty when the image holds
// no EXIF record or the block cannot be made to fit a segment.
std::vector<uint8_t> exifApp1(VlImage& image) {
    // Moved out before anything can fail, so the image has lost its record even when the encoding
    // is refused later, and a second encode of the same image writes no EXIF block. Caption and
    // rotation travel inside that block: without a record neither is written.
    const std::unique_ptr<VlExifData> exif = std::move(image.m_exif);
    if (exif == nullptr) {
        return {};
    }
    // Written as the orientation a viewer applies; 0 would say "no orientation".
    static const int kOrientations[] = {1, 6, 3, 8};
    // The inverse of quarterTurnsOfOrientation for the four values used: rotation 3 is written as
    // 8, which reads back as 3. The range test keeps the index inside the table.
    const int orientation =
        image.m_rotation >= 0 && image.m_rotation <= 3 ? kOrientations[image.m_rotation] : 1;
    std::vector<uint8_t> packets;
    buildExifPackets(packets, exif->values(), image.m_caption, orientation);
    std::vector<uint8_t> app1 = vl_exif::writeExifApp1(packets.data(), packets.size());
    // The caption is the one part given up to save the rest. buildExifPackets replaces the list,
    // so packets can be reused for the second attempt.
    if (app1.size() > vl_exif::kMaxApp1Data && !image.m_caption.empty()) {
        VL_LOG(s_jpgLog, kLogError,
               kEncodeContext << u": the EXIF block of " << app1.size()
                              << u" bytes exceeds a segment; the caption is left out");
        buildExifPackets(packets, exif->values(), u"", orientation);
        app1 = vl_exif::writeExifApp1(packets.data(), packets.size());
    }
    // Catches both a block that had no caption to drop and one that is still too large without it.
    if (app1.size() > vl_exif::kMaxApp1Data) {
        VL_LOG(s_jpgLog, kLogError,
               kEncodeContext << u": the EXIF block of " << app1.size()
                              << u" bytes exceeds a segment; no EXIF data is written");
        return {};
    }
    VL_LOG(s_jpgLog, kLogDebug2,
           kEncodeContext << u": adding " << app1.size()
                          << u" bytes in the output buffer for the Exif block.");
    return app1;
}

}  // namespace

std::unique_ptr<VlDataFormatLoader> VlJPGFormatHandler::newLoader() const {
    return std::make_unique<VlJPGLoader>();
}

std::unique_ptr<VlDataFormatSaver> VlJPGFormatHandler::newSaver() const {
    return std::make_unique<VlJPGSaver>();
}

int32_t VlJPGLoader::run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                         const VlImageRegion* sizeHint) {
    if (!reader.open()) {
        return kFormatIoFailed;
    }
    VlBufChunk data;
    // Without a bitmap no pixels are needed, so the head is enough even when m_exifOnly is not
    // set.
    const bool headOnly = image.m_exifOnly || (image.m_extractExif && bitmap == nullptr);
    // A file shorter than the head gives a smaller positive count and is accepted; a full read has
    // to succeed as a whole. The reader is closed before the result is looked at, so a failed read
    // closes it too.
    const bool read = headOnly ? reader.read(data, kExifHeadSize) > 0 : reader.readAll(data);
    reader.close();
    if (!read) {
        return kFormatIoFailed;
    }
    // After a head read this is the size of the head, at most 65536, and not the size of the file.
    image.m_dataSize = static_cast<int32_t>(data.used());
    if (image.m_exifOnly) {
        return loadExifThumbnail(image, data, bitmap);
    }
    return decompressJpegToDibWithPictools(bitmap, data, image, nullptr, sizeHint);
}

int32_t VlJPGSaver::run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) {
    VlBufChunk output;
    // Encoding comes before the writer is opened, so a bitmap the codec refuses leaves the target
    // unopened.
    const int32_t status = compressDibToJpegWithPictools(image, bitmap, output);
    if (status != kFormatOk) {
        return status;
    }
    if (!writer.open()) {
        return kFormatIoFailed;
    }
    const bool written = writer.write(output);
    // The result of close counts as much as that of write: when either fails, m_dataSize keeps its
    // old value.
    const bool placed = written && writer.close();
    if (!placed) {
        return kFormatIoFailed;
    }
    image.m_dataSize = static_cast<int32_t>(output.used());
    return kFormatOk;
}

// Works in stages, each relying on the one before: strip the signature block, check the stream and
// its precision, open the codec, set m_rect, take the EXIF data, and decode pixels if there is a
// bitmap. With a null bitmap it is a header read that ends before the codec is started.
int32_t decompressJpegToDibWithPictools(VlBitmap* bitmap, const VlBufChunk& input, VlImage& image,
                                        VlBufChunk* thumbnail, const VlImageRegion* sizeHint) {
    VL_LOG(
        s_jpgLog, kLogDebug2,
        kDecodeContext << u" with bExtractExif = " << (image.m_extractExif ? u"true" : u"false"));
    const uint8_t* data = input.begin();
    size_t size = input.used();
    if (image.m_hasSignature) {
        std::u16string signature;
        size_t blockLength = 0;
        if (!readSignatureBlob(data, size, signature, blockLength)) {
            return kFormatRefused;
        }
        image.setEditSignature(std::move(signature));
        // From here on data and size mean the JPEG stream alone. A signature of four characters,
        // for example, skips 8 + 2 x 4 = 16 bytes.
        data += blockLength;
        size -= blockLength;
        // Just the damaged result stops the load; with any other result decoding goes on.
        if (checkJpegStream(data, size) == JpegCheck::kDamaged) {
            VL_LOG(s_jpgLog, kLogError,
                   kDecodeContext << u": " << image.m_locator.m_strPath
                                  << u": the stored picture is damaged (its check differs)");
            return kFormatRefused;
        }
    }

    if (!vl_jpeg::isJpegStream(data, size)) {
        VL_LOG(s_jpgLog, kLogDebug2,
               kDecodeContext << u": Failed trying to decompress a JPG: not a JPG. (type found: "
                              << typeOfForeignData(data, size) << u")");
        return kFormatUnsupported;
    }
    // Other sample precisions make the codec fail outright; they are data we do not handle.
    vl_jpeg::JpegFrame frame;
    // A 12-bit JPEG ends here with a status instead of an exception. When the frame cannot be
    // read, nothing is refused yet and the decoder decides.
    if (vl_jpeg::readJpegFrame(data, size, frame) && frame.precision != 8) {
        logFoundType(image, frame.progressive, frame.components);
        return kFormatUnsupported;
    }
    vl_jpeg::JpegDecoder decoder;
    if (!decoder.open(data, size)) {
        if (bitmap == nullptr && image.m_extractExif) {
            // A head read for its EXIF block may end before the frame header (large maker
            // blocks come first): the EXIF block is what it was read for.
            const uint8_t* embedded = nullptr;
            size_t embeddedLength = 0;
            extractExif(data, size, image, embedded, embeddedLength);
            if (image.m_exif != nullptr) {
                // The picture's size is not known without the frame header, so the rectangle is
                // the empty one.
                image.m_rect = kUnknownRect;
                if (image.m_exifOnly && thumbnail != nullptr && embeddedLength > 0) {
                    thumbnail->copyFrom(embedded, embeddedLength);
                }
                return kFormatOk;
            }
        }
        refuse(kDecodeContext, decoder.error());
    }
    // The codec's own reading of the header is the one that counts (it passes over junk
    // between markers, where a plain walk stops).
    logFoundType(image, decoder.progressive(), decoder.components());
    const int components = decoder.components();
    // Multiplied in 64 bits: the largest JPEG sides, 65535 x 65535, give 4294836225, which does
    // not fit an int.
    if ((components != 1 && components != 3 && components != 4) ||
        int64_t{decoder.width()} * decoder.height() > vl_jpeg::kMaxJpegPixels) {
        return kFormatUnsupported;
    }
    // The corners are inclusive: 4000 x 3000 becomes 0, 0, 3999, 2999. It is taken before a scale
    // is chosen, so a reduced decode does not change it.
    image.m_rect = VlRect(0, 0, decoder.width() - 1, decoder.height() - 1);
    if (image.m_extractExif) {
        const uint8_t* embedded = nullptr;
        size_t embeddedLength = 0;
        extractExif(data, size, image, embedded, embeddedLength);
        // Without an embedded thumbnail the code goes on and, with a null bitmap, returns
        // kFormatOk below. The caller recognises this by the thumbnail chunk being empty.
        if (image.m_exifOnly && thumbnail != nullptr && embeddedLength > 0) {
            thumbnail->copyFrom(embedded, embeddedLength);
            return kFormatOk;
        }
    }
    if (bitmap == nullptr) {
        return kFormatOk;
    }

    const bool grey = decoder.components() == 1;
    const vl_jpeg::JpegOutput output =
        grey ? vl_jpeg::JpegOutput::kGrey : vl_jpeg::JpegOutput::kBgr;
    int32_t width = 0;
    int32_t height = 0;
    // chooseScale runs first and leaves the decoder at the last scale it tried, so the output is
    // chosen once more. That call also yields the reduced width and height the bitmap is allocated
    // with.
    if (!decoder.chooseOutput(output, chooseScale(decoder, output, sizeHint), width, height) ||
        !decoder.start()) {
        refuse(kDecodeContext, decoder.error());
    }
    bitmap->allocate(-1, grey ? kBitmapFormatGrey : kBitmapFormat24Swapped, width, height);
    if (!decoder.decode(bitmap->bits(), bitmap->stride())) {
        // Drops the partly filled buffer, so that a caller catching the exception does not find
        // half a picture in the bitmap.
        bitmap->detachBits();
        refuse(kDecodeContext, decoder.error());
    }
    if (decoder.warnings() > 0) {
        VL_LOG(s_jpgLog, kLogError,
               kDecodeContext << u": " << image.m_locator.m_strPath << u": "
                              << decoder.firstWarning() << u" (" << decoder.warnings()
                              << u" warnings)");
        // A photo from elsewhere is shown as well as it decodes; data the system stored itself
        // decodes cleanly unless it was damaged since.
        if (image.m_hasSignature) {
            bitmap->detachBits();
            return kFormatRefused;
        }
    }
    return kFormatOk;
}

// Three passes: the first collects the embedded thumbnail's bytes, the second decodes them into
// the bitmap, and the third reads the head again, because the second has set m_rect to the
// thumbnail's size.
int32_t loadExifThumbnail(VlImage& image, const VlBufChunk& input, VlBitmap* bitmap) {
    const ReadFlagsGuard guard(image);
    // Kept apart from the guard's private copy, because the third pass needs the value before the
    // guard restores it.
    const bool hasSignature = image.m_hasSignature;
    image.m_extractExif = true;
    image.m_exifOnly = true;
    VlBufChunk embedded;
    const int32_t status = decompressJpegToDibWithPictools(nullptr, input, image, &embedded);
    if (status != kFormatOk) {
        return status;
    }
    if (embedded.used() == 0) {
        return kFormatRefused;  // no thumbnail: the caller reads the whole file instead
    }
    // The thumbnail is a JPEG of its own, without a signature block.
    image.m_extractExif = false;
    image.m_exifOnly = false;
    // Left set, it would make the decoder read the thumbnail's first bytes as a block length: FF
    // D8 FF E0 gives 0xE0FFD8FF, far more than the data, and the load would be refused. Clearing
    // it also lets a thumbnail that decodes with warnings pass.
    image.m_hasSignature = false;
    const int32_t thumbnailStatus =
        decompressJpegToDibWithPictools(bitmap, embedded, image, nullptr);
    if (thumbnailStatus != kFormatOk) {
        return thumbnailStatus;
    }
    // Again over the whole head: the full picture's rectangle and EXIF data.
    image.m_extractExif = true;
    // The signature block is still at the front of input, so the flag must be back before this
    // pass.
    image.m_hasSignature = hasSignature;
    return decompressJpegToDibWithPictools(nullptr, input, image, nullptr);
}

int32_t compressDibToJpegWithPictools(VlImage& image, const VlBitmap& bitmap, VlBufChunk& output) {
    vl_jpeg::JpegEncodeRequest request;
    // Swapped and unswapped formats are passed to the encoder alike. The default branch does not
    // return, so request.input is set whenever the code goes on.
    switch (bitmap.format()) {
        case kBitmapFormat24:
        case kBitmapFormat24Swapped:
            request.input = vl_jpeg::JpegInput::kBgr;
            break;
        case kBitmapFormat32:
        case kBitmapFormat32Swapped:
            request.input = vl_jpeg::JpegInput::kBgrx;
            break;
        case kBitmapFormatGrey:
            request.input = vl_jpeg::JpegInput::kGrey;
            break;
        default:
            refuse(kEncodeContext, "unsupported pixel format");
    }
    if (bitmap.bits() == nullptr) {
        refuse(kEncodeContext, "the bitmap has no pixels");
    }
    request.bits = bitmap.bits();
    request.stride = bitmap.stride();
    request.width = bitmap.width();
    request.height = bitmap.height();
    request.quality = image.m_quality == -1 ? 85 : image.m_quality;

    // The request stores a pointer into this vector, so it must live until encodeJpeg has
    // returned.
    const std::vector<uint8_t> app1 = exifApp1(image);
    if (!app1.empty()) {
        request.app1 = app1.data();
        request.app1Length = app1.size();
    }
    // Data stored with a signature (the thumbnail records) carries a check of its stream too.
    const size_t signatureLength =
        image.m_editSignature ? signatureBlobLength(*image.m_editSignature) : 0;
    const size_t checkLength = image.m_editSignature ? kJpegCheckSegmentSize : 0;
    // The encoder leaves this room in front of the stream, so the signature and the check can be
    // filled in afterwards without moving the picture into another buffer.
    request.reserveFront = signatureLength + checkLength;
    // A starting size taken from the raw pixels. JPEG headers and tables can outweigh a tiny
    // picture, hence the floor: 40 x 30 at 24 bits is 3600 bytes and counts as 4096.
    request.initialCapacity =
        std::max<size_t>(static_cast<size_t>(bitmap.byteSize()), 4096) + 40 + app1.size();

    vl_jpeg::JpegEncodeResult result;
    char error[vl_jpeg::kJpegErrorTextSize];
    if (!vl_jpeg::encodeJpeg(request, result, error)) {
        refuse(kEncodeContext, error);
    }
    if (image.m_editSignature) {
        writeSignatureBlob(result.buffer, *image.m_editSignature);
        // result.length includes the reserved front. With a 16-byte signature and a stream of
        // 50000 bytes it is 50016 plus the check's size, and 50000 is passed on.
        placeJpegCheckSegment(result.buffer + signatureLength,
                              result.length - signatureLength - checkLength);
    }
    // The buffer changes owner here, so this function must neither free nor use it afterwards.
    output.assign(result.buffer, result.length, result.length, true);
    return kFormatOk;
}
