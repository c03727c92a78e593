// The functions that call the library set a jump point first and hold no object with a
// destructor: a library error returns to that point by longjmp.
#include "platform/imaging/jpeg/jpeg_decoder.h"

#include <cstring>

#include "platform/imaging/jpeg/jpeg_messages.h"

namespace vl_jpeg {

namespace {

// The library requires that error_exit does not return. The text is formatted first, then control
// goes back to the setjmp of the method now running. The cast relies on the library's part being
// the first member of the manager.
void onError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->error);
    std::longjmp(manager->jump, 1);
}

// Level -1 is a warning. Corrupt data can raise a great many, so only the first text is kept and
// the rest are counted. The library's own counter is raised too, as the handler replaced here
// would have done.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return;  // trace messages
    }
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (manager->warnings == 0) {
        (*cinfo->err->format_message)(cinfo, manager->firstWarning);
    }
    ++manager->warnings;
    ++cinfo->err->num_warnings;
}

// The library calls this between steps of its work, including while start() reads the scans of a
// progressive picture. Scan 1001 is the first to be refused, and it leaves by the same jump as a
// library error.
void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) {
        return;
    }
    const auto* decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > kMaxJpegScans) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        std::snprintf(manager->error, sizeof manager->error,
                      "Progressive JPEG with more than %d scans", kMaxJpegScans);
        std::longjmp(manager->jump, 1);
    }
}

uint8_t mulDiv255(unsigned a, unsigned b) {
    // Adding 127 rounds to the nearest value: 100 * 130 = 13000 gives 13127 / 255 = 51, where
    // plain division would give 50. The largest case, 255 * 255, still gives 255.
    return static_cast<uint8_t>((a * b + 127) / 255);
}

}  // namespace

jpeg_error_mgr* installErrorManager(JpegErrorManager& manager) {
    // jpeg_std_error fills in the full set of handlers, so the two replacements must follow it.
    jpeg_error_mgr* pub = jpeg_std_error(&manager.pub);
    pub->error_exit = onError;
    pub->emit_message = onMessage;
    manager.warnings = 0;
    manager.firstWarning[0] = '\0';
    manager.error[0] = '\0';
    return pub;
}

// Stays at one heap address for the decoder's life, because `cinfo` holds pointers to `errors` and
// `progress`.
struct JpegDecoder::State {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    jpeg_progress_mgr progress;
    bool created = false;
    bool cmyk = false;  // decoding CMYK or YCCK, converted to BGR row by row
};

JpegDecoder::JpegDecoder() : m_state(std::make_unique<State>()) {
    std::memset(&m_state->cinfo, 0, sizeof m_state->cinfo);
    m_state->cinfo.err = installErrorManager(m_state->errors);
    std::memset(&m_state->progress, 0, sizeof m_state->progress);
    m_state->progress.progress_monitor = onProgress;
}

JpegDecoder::~JpegDecoder() {
    if (m_state->created) {
        jpeg_destroy_decompress(&m_state->cinfo);
    }
}

bool JpegDecoder::open(const uint8_t* data, size_t size) {
    State* const s = m_state.get();
    // Set anew in each method that calls the library, since jumping into a function that has
    // returned is undefined. `s` is assigned before setjmp and not changed later, so it keeps its
    // value after a jump.
    if (setjmp(s->errors.jump) != 0) {
        return false;
    }
    // Creation happens once, and a later open reuses the object. jpeg_create_decompress clears the
    // structure apart from the error manager and client data, so the memory cap and the progress
    // monitor can only be set after it.
    if (!s->created) {
        jpeg_create_decompress(&s->cinfo);
        s->created = true;
        // A small stream may declare a picture whose coefficients would not fit in memory.
        s->cinfo.mem->max_memory_to_use = kMaxJpegWorkMemory;
        s->cinfo.progress = &s->progress;
    }
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    // With TRUE, a stream that holds tables but no picture is an error, so the return value needs
    // no check.
    jpeg_read_header(&s->cinfo, TRUE);
    return true;
}

int32_t JpegDecoder::width() const {
    return static_cast<int32_t>(m_state->cinfo.image_width);
}

int32_t JpegDecoder::height() const {
    return static_cast<int32_t>(m_state->cinfo.image_height);
}

int JpegDecoder::components() const {
    return m_state->cinfo.num_components;
}

bool JpegDecoder::progressive() const {
    return m_state->cinfo.progressive_mode != 0;
}

bool JpegDecoder::sawAdobeMarker() const {
    return m_state->cinfo.saw_Adobe_marker != 0;
}

bool JpegDecoder::chooseOutput(JpegOutput output, int scaleEighths, int32_t& width,
                               int32_t& height) {
    State* const s = m_state.get();
    if (setjmp(s->errors.jump) != 0) {
        return false;
    }
    jpeg_decompress_struct& cinfo = s->cinfo;
    const J_COLOR_SPACE source = cinfo.jpeg_color_space;
    // The library has no conversion from CMYK to BGR. It is asked for CMYK, which it can also make
    // from YCCK, and decode() does the rest.
    s->cmyk = output == JpegOutput::kBgr && (source == JCS_CMYK || source == JCS_YCCK);
    cinfo.out_color_space = output == JpegOutput::kGrey ? JCS_GRAYSCALE
                            : s->cmyk                   ? JCS_CMYK
                                                        : JCS_EXT_BGR;
    // jpeg_read_header resets the colour space and scale, so these choices must follow open().
    // Sizes round up: a width of 1001 at 4/8 gives 501.
    cinfo.scale_num = static_cast<unsigned>(scaleEighths);
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    width = static_cast<int32_t>(cinfo.output_width);
    height = static_cast<int32_t>(cinfo.output_height);
    return true;
}

bool JpegDecoder::start() {
    State* const s = m_state.get();
    if (setjmp(s->errors.jump) != 0) {
        return false;
    }
    // A memory source never suspends: at the end of the data it raises a warning and supplies an
    // end marker. The return value can therefore be ignored.
    jpeg_start_decompress(&s->cinfo);
    return true;
}

bool JpegDecoder::decode(uint8_t* bits, ptrdiff_t stride) {
    State* const s = m_state.get();
    if (setjmp(s->errors.jump) != 0) {
        return false;
    }
    jpeg_decompress_struct& cinfo = s->cinfo;
    // The CMYK row lives in the library's pool, which the library frees on every path.
    JSAMPARRAY cmykRow = s->cmyk
                             ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                          JPOOL_IMAGE, cinfo.output_width * 4, 1)
                             : nullptr;
    const bool inverted = cinfo.saw_Adobe_marker != 0;
    const JDIMENSION rows = cinfo.output_height;
    while (cinfo.output_scanline < rows) {
        // Fills the bitmap from the bottom: with 10 rows, scanline 0 goes to row 9. The row number
        // is made signed before the multiplication, so a negative stride also works.
        uint8_t* row = bits + static_cast<ptrdiff_t>(rows - 1 - cinfo.output_scanline) * stride;
        JSAMPROW target = s->cmyk ? cmykRow[0] : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            break;
        }
        if (!s->cmyk) {
            continue;
        }
        // Adobe's CMYK is stored inverted: R = C'K'/255; plain CMYK: R = (255-C)(255-K)/255.
        const uint8_t* in = cmykRow[0];
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x, in += 4, row += 3) {
            // Byte c of the output pairs with ink 2 - c: blue with yellow, green with magenta, red
            // with cyan. Plain cyan 55 with black 0 gives ink 200 and k 255, so red is 200.
            const unsigned k = inverted ? in[3] : 255u - in[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned ink = inverted ? in[2 - c] : 255u - in[2 - c];
                row[c] = mulDiv255(ink, k);
            }
        }
    }
    // Frees the row buffer with the rest of the image pool but keeps the object for another
    // open(). Unlike jpeg_finish_decompress, it raises no error when rows are left unread.
    jpeg_abort_decompress(&cinfo);
    return true;
}

const char* JpegDecoder::error() const {
    return m_state->errors.error;
}

int JpegDecoder::warnings() const {
    return m_state->errors.warnings;
}

const char* JpegDecoder::firstWarning() const {
    return m_state->errors.firstWarning;
}

}  // namespace vl_jpeg
