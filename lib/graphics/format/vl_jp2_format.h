// The JPEG 2000 format ("jp2": extensions jp2 and jp2000): JP2 files read and written through
// the imaging library's OpenJPEG coding.
#pragma once

#include <memory>

#include "graphics/format/vl_data_format.h"

class VlJP2FormatHandler : public VlDataFormatHandler {
  public:
    VlJP2FormatHandler() : VlDataFormatHandler(u"jp2", {u"jp2", u"jp2000"}) {}

    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    std::unique_ptr<VlDataFormatLoader> newLoader() const override;
    std::unique_ptr<VlDataFormatSaver> newSaver() const override;
};

// Reads a JP2 file. m_rect becomes (0, 0, width - 1, height - 1) of component 0 at full
// resolution and m_dataSize the file's length; without a bitmap nothing more is decoded.
//
// With a bitmap, only the resolution the size hint needs is decoded: the most levels r (each
// halving width and height, at most what the codestream offers) for which width >> r and
// height >> r still reach the hint's wanted width and height (0: the full size). The bitmap
// then holds the reduced picture: format 1 (blue, green, red from components 2, 1, 0) when
// components 1 and 2 have the position and size of component 0, else format 5 with component 0
// alone; rows as everywhere in the system, the top row of the picture in the last buffer row;
// the stride the row's bytes raised to a multiple of 4.
//
// kFormatIoFailed when the reader cannot be opened or read whole. kFormatRefused when the data
// is not a JP2 file (a bare codestream included) or its header or codestream is missing or
// malformed: the level-5 line "<file>:<line> Error from Kakadu lib." goes to the logger
// "graphics.dataformatmanager"; and when decoding fails: VlGraphicsException "Error from Kakadu
// lib", code 4, is thrown (so logged) and caught here. kFormatNoMemory when the pixels cannot be
// had, or the decode would exceed the imaging library's sample limit. OpenJPEG's messages are
// logged on the same logger, errors at level 5 and warnings at level 6. Nothing is written to
// the bitmap unless the load succeeds.
class VlJP2Loader : public VlDataFormatLoader {
  public:
    int32_t run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                const VlImageRegion* sizeHint) override;
};

// Writes an 8-bit bitmap as a grey JP2 file (enumerated colour space 17) and a 24-bit one, of
// either 24-bit format, as sRGB (16) with component 0 from the third byte of each pixel; the
// last buffer row (the top of the picture) first. Quality layers by size, their targets in bits
// per pixel counting every layer below: under 100 on either side one layer of 4.0; at least
// 1000 on both sides five of 0.0375, 0.075, 0.15, 0.3 and 0.6; otherwise three of 0.125, 0.25
// and 0.5. The rest of the coding is the imaging library's (irreversible, LRCP, 6 resolutions).
// m_jp2MaxBytes, when set, limits the whole file; m_dataSize becomes the bytes written.
//
// At level 8 the logger "graphics.jp2saver" gets "Save received bitmap of size <byte size>" and
// "initializing with parms: <m_jp2Width> <m_jp2Height> <m_jp2MaxBytes>".
//
// kFormatUnsupported, writing nothing, for a bitmap without pixels or of 32 bits, and when
// m_jp2Width or m_jp2Height is neither 0 nor the bitmap's own. kFormatIoFailed when the writer
// cannot open, write or close. An encoding failure throws VlGraphicsException "Error from Kakadu
// lib", code 4, to the caller, with nothing written.
class VlJP2Saver : public VlDataFormatSaver {
  public:
    int32_t run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) override;
};
