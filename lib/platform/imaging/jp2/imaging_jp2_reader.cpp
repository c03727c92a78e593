/*
 * Runs OpenJPEG in two stages over one stream and codec. readHeader opens the file and settles the
 * picture's size, channel count and resolutions; decode checks the request against these before
 * OpenJPEG is asked for pixels, then converts the components to bytes in the caller's view. Both
 * stages share m_image: it holds the header's geometry, from which the reduced sizes are computed,
 * until opj_decode puts its result there.
 */
#include "platform/imaging/jp2/imaging_jp2_reader.h"

#include <algorithm>
#include <string>

namespace {

// OpenJPEG keeps samples of up to 31 bits in its 32-bit integers.
constexpr uint32_t kMaxPrecision = 31;

// ceil(value / 2^levels), as OpenJPEG reduces coordinates on the reference grid.
int64_t ceilDivPow2(int64_t value, int32_t levels) {
    // Rounds up by adding 2^levels - 1 before the shift: 5 at one level gives (5 + 1) >> 1 = 3. In
    // 64 bits the sum cannot wrap for 32-bit coordinates.
    return (value + (int64_t{1} << levels) - 1) >> levels;
}

struct CstrInfoDeleter {
    // OpenJPEG takes the address of the pointer, which the by-value parameter provides.
    void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};

// Brings one decoded sample of `precision` bits to 0..255.
uint8_t toByte(int64_t sample, uint32_t precision, bool isSigned) {
    // Moves the signed range up to start at zero: at 8 bits, -128 becomes 0 and 127 becomes 255.
    // Precision must be at least 1, or this shift and the division below would be invalid;
    // readHeader and decode check that.
    if (isSigned) {
        sample += int64_t{1} << (precision - 1);
    }
    if (precision > 8) {
        sample >>= precision - 8;
    } else if (precision < 8) {
        // Scales so that the largest value gives exactly 255; adding half the divisor rounds to
        // nearest. At 5 bits, 3 gives (765 + 15) / 31 = 25.
        const int64_t maximum = (int64_t{1} << precision) - 1;
        sample = (sample * 255 + maximum / 2) / maximum;
    }
    // A sample outside its declared range saturates instead of wrapping: 256 becomes 255, not 0.
    return static_cast<uint8_t>(std::clamp<int64_t>(sample, 0, 255));
}

// Copies component `from` of `image` into byte `byteIndex` of every pixel of `view`, the
// component's first row into the view's last.
void copyComponent(const opj_image_comp_t& component, const ImagingView& view, int32_t byteIndex) {
    const bool isSigned = component.sgnd != 0;
    // The loops run over the view's size, so the component must have the same width and height;
    // decode checks this before calling. Stepping by `view.channels` leaves the other channels'
    // bytes untouched.
    for (int32_t y = 0; y < view.height; ++y) {
        const OPJ_INT32* in = component.data + int64_t{y} * component.w;
        uint8_t* out = view.pixels + int64_t{view.height - 1 - y} * view.stride + byteIndex;
        for (int32_t x = 0; x < view.width; ++x, out += view.channels) {
            *out = toByte(in[x], component.prec, isSigned);
        }
    }
}

}  // namespace

ImagingJp2Reader::ImagingJp2Reader(const uint8_t* data, size_t size) : m_source(data, size) {}

ImagingJp2Reader::~ImagingJp2Reader() = default;

// Makes a failure out of `what` and, if OpenJPEG reported an error, its first message, as in "not
// a JP2 file: ...".
ImagingStatus ImagingJp2Reader::refuse(const char* what) {
    std::string reason = what;
    // The first error names the cause; later ones only say what failed because of it.
    if (!m_messages.errors.empty()) {
        reason += ": " + m_messages.errors.front();
    }
    return ImagingStatus::failure(reason);
}

ImagingStatus ImagingJp2Reader::readHeader() {
    m_stream = m_source.newStream();
    m_codec.reset(opj_create_decompress(OPJ_CODEC_JP2));
    // The message handlers are installed before the decoder is set up, so that errors from the
    // setup and header calls are recorded for refuse.
    if (m_stream == nullptr || m_codec == nullptr ||
        !imagingJp2RecordMessages(m_codec.get(), m_messages)) {
        return ImagingStatus::failure("no memory for the JPEG 2000 decoder");
    }
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // The codestream's components as they are, whatever the file's boxes say of them.
    parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
    opj_image_t* image = nullptr;
    // Strict: a codestream that ends early is an error rather than a partly grey picture.
    // No threads of OpenJPEG's own: the callers already decode one picture per thread.
    const bool read = opj_setup_decoder(m_codec.get(), &parameters) &&
                      opj_decoder_set_strict_mode(m_codec.get(), OPJ_TRUE) &&
                      opj_codec_set_threads(m_codec.get(), 0) &&
                      opj_read_header(m_stream.get(), m_codec.get(), &image);
    // Ownership is taken before the result is checked, so an image handed out by a failed read is
    // released too.
    m_image.reset(image);
    if (!read || m_image == nullptr) {
        return refuse("not a JP2 file");
    }
    const opj_image_t& header = *m_image;
    if (header.numcomps < 1 || header.comps == nullptr) {
        return refuse("the codestream has no components");
    }
    const opj_image_comp_t& first = header.comps[0];
    // OpenJPEG's sizes are unsigned 32-bit; the upper bound makes the casts below exact.
    if (first.w < 1 || first.h < 1 || first.w > INT32_MAX || first.h > INT32_MAX) {
        return refuse("component 0 has no usable size");
    }
    m_width = static_cast<int32_t>(first.w);
    m_height = static_cast<int32_t>(first.h);

    auto sameGeometry = [&first](const opj_image_comp_t& other) {
        return other.dx == first.dx && other.dy == first.dy && other.x0 == first.x0 &&
               other.y0 == first.y0 && other.w == first.w && other.h == first.h;
    };
    // A picture with halved chroma has dx = 2 in components 1 and 2 against 1 in component 0, so
    // it is read as one grey channel. Components beyond the third have no say.
    m_channels =
        header.numcomps >= 3 && sameGeometry(header.comps[1]) && sameGeometry(header.comps[2]) ? 3
                                                                                               : 1;
    // Only the components that end up in the view are checked; a fourth may have any precision.
    for (int32_t c = 0; c < m_channels; ++c) {
        if (header.comps[c].prec < 1 || header.comps[c].prec > kMaxPrecision) {
            return refuse("a component has an unsupported precision");
        }
    }

    // OpenJPEG allows a reduction only below the resolutions of every component.
    std::unique_ptr<opj_codestream_info_v2_t, CstrInfoDeleter> info(
        opj_get_cstr_info(m_codec.get()));
    // The loop below indexes tccp_info by component, so it must be there, and its count must match
    // the image's.
    if (info == nullptr || info->m_default_tile_info.tccp_info == nullptr ||
        info->nbcomps != header.numcomps) {
        return refuse("the codestream has no coding parameters");
    }
    // The component with the fewest resolutions sets the limit: with 6, 6 and 4 the answer is 4,
    // and up to 3 levels can be discarded.
    uint32_t resolutions = UINT32_MAX;
    for (uint32_t c = 0; c < info->nbcomps; ++c) {
        resolutions = std::min(resolutions, info->m_default_tile_info.tccp_info[c].numresolutions);
    }
    if (resolutions < 1 || resolutions > OPJ_J2K_MAXRLVLS) {
        return refuse("the codestream has no usable resolutions");
    }
    // Set last, because decode takes a nonzero value as proof that the whole header was accepted.
    m_resolutions = static_cast<int32_t>(resolutions);
    return ImagingStatus::success();
}

// Both edges are reduced and then subtracted, as the result depends on where the component starts.
// With x0 = 1 and w = 5, one level gives ceil(6 / 2) - ceil(1 / 2) = 2, where rounding the width
// alone would give 3. Needs the image from readHeader, before decode replaces its contents.
int32_t ImagingJp2Reader::reducedWidth(int32_t discardLevels) const {
    const opj_image_comp_t& first = m_image->comps[0];
    return static_cast<int32_t>(ceilDivPow2(int64_t{first.x0} + first.w, discardLevels) -
                                ceilDivPow2(first.x0, discardLevels));
}

int32_t ImagingJp2Reader::reducedHeight(int32_t discardLevels) const {
    const opj_image_comp_t& first = m_image->comps[0];
    return static_cast<int32_t>(ceilDivPow2(int64_t{first.y0} + first.h, discardLevels) -
                                ceilDivPow2(first.y0, discardLevels));
}

int64_t ImagingJp2Reader::samplesToDecode(int32_t discardLevels) const {
    // With three channels, components beyond the third count as well, since OpenJPEG decodes them
    // too.
    const uint32_t decoded = m_channels == 3 ? m_image->numcomps : 1;
    int64_t samples = 0;
    for (uint32_t c = 0; c < decoded; ++c) {
        const opj_image_comp_t& component = m_image->comps[c];
        const int64_t width = ceilDivPow2(int64_t{component.x0} + component.w, discardLevels) -
                              ceilDivPow2(component.x0, discardLevels);
        const int64_t height = ceilDivPow2(int64_t{component.y0} + component.h, discardLevels) -
                               ceilDivPow2(component.y0, discardLevels);
        // Both sides are bounded before they are multiplied, and the sum stops at the cap.
        if (width > kImagingJp2MaxSamples || height > kImagingJp2MaxSamples ||
            width * height > kImagingJp2MaxSamples - samples) {
            // One component of 16384 x 16384 is exactly the cap of 2^28 and passes; a second one
            // of that size ends here.
            return kImagingJp2MaxSamples + 1;
        }
        samples += width * height;
    }
    return samples;
}

ImagingStatus ImagingJp2Reader::decode(int32_t discardLevels, const ImagingView& destination) {
    if (m_resolutions == 0 || m_decodeTried) {
        return ImagingStatus::failure("decode needs a header read and runs once");
    }
    // Set before the arguments are checked, so a call refused for a bad level or view also uses up
    // the single attempt.
    m_decodeTried = true;
    if (discardLevels < 0 || discardLevels >= m_resolutions) {
        return ImagingStatus::failure("discard levels " + std::to_string(discardLevels) +
                                      " outside 0.." + std::to_string(m_resolutions - 1));
    }
    // Checked ahead of opj_decode, so that an oversized picture is refused before its sample
    // buffers are requested.
    if (samplesToDecode(discardLevels) > kImagingJp2MaxSamples) {
        return ImagingStatus::failure("the picture has too many samples to decode");
    }
    // Taken now, while m_image still describes full resolution; computed after opj_decode, the
    // reduction would be applied to sizes already reduced.
    const int32_t width = reducedWidth(discardLevels);
    const int32_t height = reducedHeight(discardLevels);
    // The stride may exceed the row's bytes, for padding, but a smaller or negative one is
    // refused.
    if (destination.pixels == nullptr || destination.width != width ||
        destination.height != height || destination.channels != m_channels ||
        destination.stride < int64_t{width} * m_channels) {
        return ImagingStatus::failure("the destination is not a " + std::to_string(width) + " x " +
                                      std::to_string(height) + " view of " +
                                      std::to_string(m_channels) + " channels");
    }

    const OPJ_UINT32 firstComponent = 0;
    // The reduction and the choice of components have to reach the codec after the header is read
    // and before opj_decode.
    if (!opj_set_decoded_resolution_factor(m_codec.get(), static_cast<OPJ_UINT32>(discardLevels))) {
        return refuse("the resolution cannot be set");
    }
    // Spares decoding components that would not be used, and matches samplesToDecode, which counts
    // component 0 alone here.
    if (m_channels == 1 && m_image->numcomps > 1 &&
        !opj_set_decoded_components(m_codec.get(), 1, &firstComponent, OPJ_FALSE)) {
        return refuse("component 0 cannot be chosen");
    }
    if (!opj_decode(m_codec.get(), m_stream.get(), m_image.get())) {
        return refuse("the codestream cannot be decoded");
    }
    // Only boxes after the codestream remain; the pixels are complete whatever they hold.
    opj_end_decompress(m_codec.get(), m_stream.get());

    const opj_image_t& image = *m_image;
    // The image has been refilled by the decoder, so the header's checks no longer vouch for it.
    // copyComponent indexes the data by the view's size and shifts by the precision, hence the
    // repeat for each component that is copied.
    if (image.numcomps < static_cast<uint32_t>(m_channels)) {
        return ImagingStatus::failure("the decoder returned fewer components than asked");
    }
    for (int32_t c = 0; c < m_channels; ++c) {
        const opj_image_comp_t& component = image.comps[c];
        if (component.data == nullptr || component.w != static_cast<uint32_t>(width) ||
            component.h != static_cast<uint32_t>(height) || component.prec < 1 ||
            component.prec > kMaxPrecision) {
            return ImagingStatus::failure("the decoder returned components of another size");
        }
    }
    if (m_channels == 1) {
        copyComponent(image.comps[0], destination, 0);
    } else {
        for (int32_t c = 0; c < 3; ++c) {
            copyComponent(image.comps[c], destination, 2 - c);
        }
    }
    return ImagingStatus::success();
}
