/*
 * Turns an 8-bit grey or blue-green-red view into a complete JP2 file in memory. The view and the
 * requested coding are checked before OpenJPEG is touched; then the samples are copied into an
 * OpenJPEG image, the coding parameters are built from the same view, and the codec writes through
 * a stream into a growable target. Locals own the library's objects, so an early return releases
 * them. The caller's vector is replaced only in the last step, after the size check, which is why
 * a failure leaves it as it was.
 */
#include "platform/imaging/jp2/imaging_jp2_writer.h"

#include <algorithm>
#include <climits>
#include <string>

namespace {

constexpr int32_t kMaxLayers = 100;  // the size of OpenJPEG's rate table

// A picture is split into resolutions only while each is at least one pixel on a side.
int32_t resolutionsFor(int32_t width, int32_t height) {
    int32_t resolutions = kImagingJp2Resolutions;
    // Stops at the largest count whose 2^(count - 1) fits the shorter side. For 20 pixels: 32 is
    // too large at 6, 16 fits at 5, so 5 is returned. A side of 1 ends at a single resolution,
    // which means no wavelet split.
    while (resolutions > 1 && (int64_t{1} << (resolutions - 1)) > std::min(width, height)) {
        --resolutions;
    }
    return resolutions;
}

ImagingStatus checkEncoding(const ImagingJp2Encoding& encoding) {
    const auto& rates = encoding.layerBitsPerPixel;
    if (rates.empty() || rates.size() > kMaxLayers) {
        return ImagingStatus::failure("1 to 100 quality layers are needed, not " +
                                      std::to_string(rates.size()));
    }
    for (size_t i = 0; i < rates.size(); ++i) {
        // The comparisons are negated so that a NaN fails them too; equal neighbours are refused
        // as well.
        if (!(rates[i] > 0) || (i > 0 && !(rates[i] > rates[i - 1]))) {
            return ImagingStatus::failure("layer rates must be positive and increasing");
        }
    }
    // At exactly the size of the boxes, nothing would remain for the codestream, and OpenJPEG
    // reads a codestream limit of 0 as no limit. The smallest limit accepted is therefore 86,
    // which leaves 1.
    if (encoding.maxFileBytes < 0 ||
        (encoding.maxFileBytes > 0 && encoding.maxFileBytes <= kImagingJp2BoxBytes)) {
        return ImagingStatus::failure("a file of at most " + std::to_string(encoding.maxFileBytes) +
                                      " bytes cannot hold a codestream");
    }
    return ImagingStatus::success();
}

// A picture of OpenJPEG holding the view's samples, the top row first.
ImagingJp2Image newImage(const ImagingConstView& source) {
    // Three entries are enough because the encode call has already refused channel counts other
    // than 1 and 3.
    opj_image_cmptparm_t parameters[3] = {};
    for (int32_t c = 0; c < source.channels; ++c) {
        parameters[c].dx = 1;
        parameters[c].dy = 1;
        parameters[c].w = static_cast<OPJ_UINT32>(source.width);
        parameters[c].h = static_cast<OPJ_UINT32>(source.height);
        parameters[c].prec = 8;
        parameters[c].sgnd = 0;
    }
    ImagingJp2Image image(
        opj_image_create(static_cast<OPJ_UINT32>(source.channels), parameters,
                         source.channels == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (image == nullptr) {
        return image;
    }
    // opj_image_create sizes the components but not the picture's area on the reference grid; left
    // at zero, that area would be empty.
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(source.width);
    image->y1 = static_cast<OPJ_UINT32>(source.height);
    for (int32_t c = 0; c < source.channels; ++c) {
        // Component 0 is red, the third byte of a blue-green-red pixel.
        const int32_t byteIndex = source.channels == 3 ? 2 - c : 0;
        // A component's samples lie row after row without padding, so this pointer simply runs on
        // while the input pointer is set anew for each row.
        OPJ_INT32* out = image->comps[c].data;
        for (int32_t y = 0; y < source.height; ++y) {
            // The view is stored bottom row first: with 4 rows, y = 0 reads row 3. The row number
            // is widened to 64 bits before it is multiplied by the stride.
            const uint8_t* in =
                source.pixels + int64_t{source.height - 1 - y} * source.stride + byteIndex;
            for (int32_t x = 0; x < source.width; ++x, in += source.channels) {
                *out++ = *in;
            }
        }
    }
    return image;
}

opj_cparameters_t codingParameters(const ImagingConstView& source,
                                   const ImagingJp2Encoding& encoding) {
    opj_cparameters_t parameters;
    // Fills the whole structure, so it must come before the fields set below.
    opj_set_default_encoder_parameters(&parameters);
    const auto& rates = encoding.layerBitsPerPixel;
    parameters.tcp_numlayers = static_cast<int>(rates.size());
    // For 3 channels, 2 bits per pixel become 24 / 2 = 12, a ratio of 12 to 1. Increasing rates
    // thus give falling ratios, the order OpenJPEG expects from the first layer to the last.
    for (size_t i = 0; i < rates.size(); ++i) {
        // OpenJPEG takes each layer as a compression ratio against the raw samples.
        parameters.tcp_rates[i] = static_cast<float>(8.0 * source.channels / rates[i]);
    }
    // Selects allocation by rate, the mode that uses tcp_rates.
    parameters.cp_disto_alloc = 1;
    parameters.irreversible = 1;
    parameters.prog_order = OPJ_LRCP;
    parameters.numresolution = resolutionsFor(source.width, source.height);
    parameters.cblockw_init = kImagingJp2CodeBlock;
    parameters.cblockh_init = kImagingJp2CodeBlock;
    parameters.tcp_mct = source.channels == 3 ? 1 : 0;
    // A limit of 100000 bytes leaves 99915 for the codestream. The field is an int, so larger
    // limits are capped.
    if (encoding.maxFileBytes > 0) {
        parameters.max_cs_size = static_cast<int>(
            std::min<int64_t>(encoding.maxFileBytes - kImagingJp2BoxBytes, INT_MAX));
    }
    return parameters;
}

ImagingStatus refused(const char* what, const ImagingJp2Messages& messages) {
    std::string reason = what;
    if (!messages.errors.empty()) {
        reason += ": " + messages.errors.front();
    }
    return ImagingStatus::failure(reason);
}

}  // namespace

ImagingStatus imagingJp2Encode(const ImagingConstView& source, const ImagingJp2Encoding& encoding,
                               std::vector<uint8_t>& file, ImagingJp2Messages& messages) {
    ImagingStatus status = imagingCheckView(source, "source");
    if (!status.ok()) {
        return status;
    }
    if (source.channels != 1 && source.channels != 3) {
        return ImagingStatus::failure("JPEG 2000 files are written from 1 or 3 channels, not " +
                                      std::to_string(source.channels));
    }
    status = checkEncoding(encoding);
    if (!status.ok()) {
        return status;
    }

    ImagingJp2Image image = newImage(source);
    ImagingJp2Codec codec(opj_create_compress(OPJ_CODEC_JP2));
    // Declared before the stream, so that on an early return the stream, which points at the
    // target, is destroyed first.
    ImagingJp2Target target;
    ImagingJp2Stream stream = target.newStream();
    if (image == nullptr || codec == nullptr || stream == nullptr ||
        !imagingJp2RecordMessages(codec.get(), messages)) {
        return ImagingStatus::failure("no memory for the JPEG 2000 encoder");
    }
    opj_cparameters_t parameters = codingParameters(source, encoding);
    // No threads of OpenJPEG's own: the callers already encode one picture per thread.
    if (!opj_setup_encoder(codec.get(), &parameters, image.get()) ||
        !opj_codec_set_threads(codec.get(), 0)) {
        return refused("the encoder refused its parameters", messages);
    }
    // The && chain keeps the library's order of start, encode and end, and stops at the first
    // failure.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get())) {
        return refused("the picture cannot be encoded", messages);
    }
    // The stream goes before the target's bytes are measured and moved out, so no callback can
    // reach them afterwards.
    stream.reset();
    // OpenJPEG keeps its main header and one packet per precinct whatever the limit says.
    if (encoding.maxFileBytes > 0 &&
        static_cast<int64_t>(target.bytes().size()) > encoding.maxFileBytes) {
        return ImagingStatus::failure(
            "the smallest file is " + std::to_string(target.bytes().size()) +
            " bytes, above the limit of " + std::to_string(encoding.maxFileBytes));
    }
    file = target.takeBytes();
    return ImagingStatus::success();
}
