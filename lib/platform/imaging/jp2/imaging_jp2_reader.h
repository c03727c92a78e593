// Decoding JP2 files (the JPEG 2000 file format) from memory into 8-bit pixel views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/imaging/jp2/imaging_jp2_stream.h"
#include "platform/imaging/ops/imaging_status.h"
#include "platform/imaging/ops/imaging_view.h"

// The most samples (summed over the decoded components, at the decoded resolution) one decode
// may hold; OpenJPEG keeps each in 32 bits. A file that declares more is refused before
// anything that large is asked for, whatever little data it carries.
constexpr int64_t kImagingJp2MaxSamples = int64_t{1} << 28;

// Reads one JP2 file: first its header, then its pixels at a chosen resolution.
//
// Only the JP2 family is read (files that start with the JP2 signature box); a bare codestream
// is refused. The codestream's components are used as they are: palettes, channel definitions
// and colour profiles of the file are not applied. The picture has three channels when it has
// at least three components and components 1 and 2 have the position, size and sampling of
// component 0; else one, component 0 (grey, or colour whose other components are subsampled).
//
// Each reader is used by one thread; readers share nothing, so any number run at once. OpenJPEG
// decodes on the caller's thread alone.
class ImagingJp2Reader {
  public:
    // `data` must outlive the reader; it is never copied.
    ImagingJp2Reader(const uint8_t* data, size_t size);
    ~ImagingJp2Reader();

    ImagingJp2Reader(const ImagingJp2Reader&) = delete;
    ImagingJp2Reader& operator=(const ImagingJp2Reader&) = delete;

    // Reads the JP2 boxes and the codestream's main header. Fails when the data is not a JP2
    // file, its header or codestream is missing or malformed, or component 0 is wider or
    // higher than INT32_MAX. Called once, before everything below.
    ImagingStatus readHeader();

    // After a successful readHeader: component 0 at full resolution.
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // 1 or 3, by the rule above.
    int32_t channels() const { return m_channels; }
    // The resolutions every component offers (at least 1); up to resolutions() - 1 levels can be
    // discarded.
    int32_t resolutions() const { return m_resolutions; }

    // The size of component 0 with `discardLevels` (0 .. resolutions() - 1) discarded: each
    // level halves width and height, rounding up on the reference grid as OpenJPEG does.
    int32_t reducedWidth(int32_t discardLevels) const;
    int32_t reducedHeight(int32_t discardLevels) const;
    // What decode holds at once for `discardLevels`: the samples of every component it decodes
    // (all for three channels, so that the colour transform applies; component 0 alone for
    // one). Any count above kImagingJp2MaxSamples is answered as kImagingJp2MaxSamples + 1.
    int64_t samplesToDecode(int32_t discardLevels) const;

    // Decodes with `discardLevels` discarded into `destination`, a view of reducedWidth x
    // reducedHeight pixels of channels() bytes. The codestream's first (top) row goes to the
    // view's last row, as the view's rows run from the bottom up; with three channels component
    // 0 goes to the third byte of each pixel, component 1 to the second and component 2 to the
    // first (blue, green, red for an RGB file). Samples are brought to 8 bits: signed ones are
    // offset by half their range, wider ones shifted down, narrower ones scaled up to 0..255.
    // Fails when the view does not fit, the level is out of range, more than
    // kImagingJp2MaxSamples would be decoded, or OpenJPEG refuses the data (a truncated or
    // corrupted codestream included); the view's pixels are then unspecified. Called once.
    ImagingStatus decode(int32_t discardLevels, const ImagingView& destination);

    // What OpenJPEG said so far.
    const ImagingJp2Messages& messages() const { return m_messages; }

  private:
    ImagingStatus refuse(const char* what);

    ImagingJp2Messages m_messages;  // declared before the codec, whose handlers point at it
    ImagingJp2Source m_source;
    ImagingJp2Stream m_stream;
    ImagingJp2Codec m_codec;
    ImagingJp2Image m_image;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_channels = 0;
    int32_t m_resolutions = 0;  // 0 until a header was read
    bool m_decodeTried = false;
};
