// The JPEG format ("jpg": extensions jpg and jpeg): decoding into bottom-up BGR or grey bitmaps
// (reduced when the size hint allows), encoding at a quality, EXIF tags, caption and thumbnail,
// and the edit-signature block in front of stored JPEG data.
//
// Codec on libjpeg-turbo (platform/imaging/jpeg), EXIF on our own TIFF code
// (platform/imaging/exif). Everything logs on "graphics.bitmapopswithpictools"; the detailed
// lines at level 8, libjpeg's warnings at level 5. Safe on any thread: all state is per call.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/bitmap/vl_rect.h"
#include "graphics/format/vl_data_format.h"

class VlBitmap;
class VlBufChunk;
class VlImage;
struct VlImageRegion;

class VlJPGFormatHandler : public VlDataFormatHandler {
  public:
    VlJPGFormatHandler() : VlDataFormatHandler(u"jpg", {u"jpg", u"jpeg"}) {}

    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    std::unique_ptr<VlDataFormatLoader> newLoader() const override;
    std::unique_ptr<VlDataFormatSaver> newSaver() const override;
};

// Reads the whole resource, or only its first 64 KiB when the image asks only for EXIF data
// (m_exifOnly, or m_extractExif without a bitmap); m_dataSize is the count read. With
// m_exifOnly the result is loadExifThumbnail's, else decompressJpegToDibWithPictools's with the
// size hint. 3 when the reader cannot be opened or read.
class VlJPGLoader : public VlDataFormatLoader {
  public:
    int32_t run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                const VlImageRegion* sizeHint) override;
};

// Encodes with compressDibToJpegWithPictools and writes the result; 3 when the writer's open,
// write or close fails. m_dataSize is the count written.
class VlJPGSaver : public VlDataFormatSaver {
  public:
    int32_t run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) override;
};

// The largest EXIF head an EXIF-only load reads.
inline constexpr int32_t kExifHeadSize = 65536;

// The rectangle of a load whose data held the EXIF block but not the frame header: empty.
inline const VlRect kUnknownRect{0, 0, -1, -1};

// Decodes the JPEG in `input` (after its signature block when m_hasSignature is set, whose text
// becomes the image's edit signature).
// - 2 for data that is not JPEG ("not a JPG", logged with its first four bytes), a precision
//   other than 8 bits, a component count other than 1, 3 or 4, or more than 250 megapixels;
//   4 for a signature block that does not fit the data.
// - m_rect becomes the picture's full rectangle. With m_extractExif, the EXIF tags and caption
//   go to the image (setExif, m_caption); with m_exifOnly and `thumbnail` given, the EXIF
//   thumbnail's JPEG bytes are copied into `thumbnail` and nothing is decoded. Without a
//   bitmap, data holding the EXIF block but not the frame header (a head cut short of it)
//   gives the EXIF data with m_rect kUnknownRect.
// - With a bitmap: format 5 for one component, else format 1 (CMYK converted), bottom row in
//   buffer row 0. When `sizeHint` asks for a non-zero size smaller than the picture, the
//   picture is decoded at the smallest M/8 (M = 1..8) whose size is at least the one asked;
//   m_rect stays the full size.
// Throws VlGraphicsException code 4 "decompressJpegToDibWithPictools: <libjpeg's text>" when
// the codec refuses the data (the bitmap is then left without a buffer), code 1 when the
// bitmap's buffer cannot be had.
int32_t decompressJpegToDibWithPictools(VlBitmap* bitmap, const VlBufChunk& input, VlImage& image,
                                        VlBufChunk* thumbnail,
                                        const VlImageRegion* sizeHint = nullptr);

// An EXIF-only load: the EXIF data and caption of `input` into the image, m_rect the full
// picture's, and the embedded thumbnail decoded into `bitmap` (when not null). 4, without an
// exception, when there is no thumbnail. m_extractExif and m_exifOnly are as they were on
// every path.
int32_t loadExifThumbnail(VlImage& image, const VlBufChunk& input, VlBitmap* bitmap);

// Encodes `bitmap` (formats 0-3 and 5) at m_quality (85 for -1) into `output`, which then
// owns the bytes: the signature block first when the image has an edit signature, then the
// JPEG stream with, when the image holds EXIF data, one APP1 of its tags, caption and the
// orientation of m_rotation (1 -> 6, 2 -> 3, 3 -> 8, else 1). The EXIF record is taken out of
// the image. An EXIF block beyond an APP1's 65,533 bytes loses its caption (logged at level 5),
// and is left out when still too large. Returns 0; throws VlGraphicsException code 4
// "compressDibToJpegWithPictools: <text>" when the codec refuses or the bitmap has no buffer or
// another format.
int32_t compressDibToJpegWithPictools(VlImage& image, const VlBitmap& bitmap, VlBufChunk& output);
