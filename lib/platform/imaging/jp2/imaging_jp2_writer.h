// Encoding 8-bit pixel views as JP2 files (the JPEG 2000 file format) in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/imaging/jp2/imaging_jp2_stream.h"
#include "platform/imaging/ops/imaging_status.h"
#include "platform/imaging/ops/imaging_view.h"

// The coding every file gets: the irreversible 9-7 wavelet with up to 6 resolutions (fewer for
// a picture under 32 pixels on a side, which cannot be split that often), 64 x 64 code-blocks,
// one tile, layer-resolution-component-position progression, and for three channels the
// irreversible colour transform.
constexpr int32_t kImagingJp2Resolutions = 6;
constexpr int32_t kImagingJp2CodeBlock = 64;

// The boxes a file holds besides its codestream: the signature (12 bytes), "ftyp" (20), "jp2h"
// with "ihdr" and an enumerated "colr" (45) and the header of "jp2c" (8).
constexpr int64_t kImagingJp2BoxBytes = 85;

struct ImagingJp2Encoding {
    // The quality layers, lowest first: each layer's target in bits per pixel of component 0,
    // counting every layer up to it (so increasing). 1 to 100 layers.
    std::vector<double> layerBitsPerPixel;
    // The largest file wanted, boxes included; 0 for no limit. The codestream is then held to
    // this less kImagingJp2BoxBytes, which may lower the layers' rates; a limit below the
    // smallest file the picture can have fails the encoding.
    int64_t maxFileBytes = 0;
};

// Encodes `source` as a JP2 file into `file` (replacing what it held): 1 channel as a grey
// picture (enumerated colour space 17), 3 channels as sRGB (16) whose component 0 comes from the
// third byte of each pixel, component 1 from the second and component 2 from the first. The
// view's last row (the top of the picture) becomes the codestream's first row. Samples are 8-bit
// unsigned.
//
// Fails for a source of another channel count or that imagingCheckView refuses, for layers
// that are not 1 to 100 positive increasing rates, for a limit the file cannot keep, and when
// OpenJPEG refuses or runs out of memory; `file` is then left as it was. What OpenJPEG said is
// in `messages`. Runs on the caller's thread alone.
ImagingStatus imagingJp2Encode(const ImagingConstView& source, const ImagingJp2Encoding& encoding,
                               std::vector<uint8_t>& file, ImagingJp2Messages& messages);
