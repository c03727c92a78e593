// As in the decoder: the function that calls the library sets a jump point first and holds no
// object with a destructor.
#include "platform/imaging/jpeg/jpeg_encoder.h"

#include <cstdlib>
#include <cstring>

#include "platform/imaging/jpeg/jpeg_messages.h"

#include <jerror.h>

namespace vl_jpeg {

// encodeJpeg writes up to this many bytes into the caller's `error`, so the constant must match
// the library's message size.
static_assert(kJpegErrorTextSize == JMSG_LENGTH_MAX);

namespace {

// A destination growing in one malloc block, which stays ours on every path.
struct GrowingDestination {
    jpeg_destination_mgr pub;  // first: the library sees only this part
    uint8_t* buffer;
    size_t capacity;
    size_t front;  // where the stream starts
};

GrowingDestination* destinationOf(j_compress_ptr cinfo) {
    return reinterpret_cast<GrowingDestination*>(cinfo->dest);
}

// Called from jpeg_start_compress. Output begins after the reserved bytes, which are never written
// here.
void initDestination(j_compress_ptr cinfo) {
    GrowingDestination* d = destinationOf(cinfo);
    d->pub.next_output_byte = d->buffer + d->front;
    d->pub.free_in_buffer = d->capacity - d->front;
}

boolean emptyOutput(j_compress_ptr cinfo) {
    GrowingDestination* d = destinationOf(cinfo);
    const size_t used = d->capacity;  // the library empties only a full buffer
    // Grows by half, but by at least 4096 bytes: 6000 becomes 10096, 100000 becomes 150000.
    const size_t grown = used + (used / 2 > 4096 ? used / 2 : 4096);
    auto* bigger = static_cast<uint8_t*>(std::realloc(d->buffer, grown));
    if (bigger == nullptr) {
        // Does not return. A failed realloc leaves the old block valid and still in `d->buffer`,
        // so encodeJpeg can free it.
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
    d->buffer = bigger;
    d->capacity = grown;
    d->pub.next_output_byte = bigger + used;
    d->pub.free_in_buffer = grown - used;
    return TRUE;
}

// Nothing to flush: the bytes are already in the block, and `free_in_buffer` tells encodeJpeg
// where they end.
void termDestination(j_compress_ptr) {}

// The structures belong to the caller's frame, so they keep their contents after a jump and the
// caller can clean up on both paths.
bool runEncoder(jpeg_compress_struct& cinfo, JpegErrorManager& errors,
                GrowingDestination& destination, const JpegEncodeRequest& request) {
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &destination.pub;
    cinfo.image_width = static_cast<JDIMENSION>(request.width);
    cinfo.image_height = static_cast<JDIMENSION>(request.height);
    switch (request.input) {
        case JpegInput::kBgr:
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_EXT_BGR;
            break;
        case JpegInput::kBgrx:
            cinfo.input_components = 4;
            cinfo.in_color_space = JCS_EXT_BGRX;
            break;
        case JpegInput::kGrey:
            cinfo.input_components = 1;
            cinfo.in_color_space = JCS_GRAYSCALE;
            break;
    }
    // Needs the input colour space set above, and resets the JFIF flag and the quality, so both
    // are set after it.
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = FALSE;
    jpeg_set_quality(&cinfo, request.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers are allowed only between jpeg_start_compress and the first scanline. With the JFIF
    // header off, this one directly follows the start-of-image marker.
    if (request.app1 != nullptr) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, request.app1,
                          static_cast<unsigned>(request.app1Length));
    }
    // jpeg_write_scanlines advances `next_scanline`. The buffer is bottom row first, so scanline 0
    // of 10 comes from row 9.
    while (cinfo.next_scanline < cinfo.image_height) {
        const ptrdiff_t bufferRow =
            request.height - 1 - static_cast<ptrdiff_t>(cinfo.next_scanline);
        // The library only reads the rows it is given.
        JSAMPROW row = const_cast<uint8_t*>(request.bits + bufferRow * request.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

// On success the caller owns the malloc block and must release it with free; on failure `result`
// stays empty and `error` holds the text.
bool encodeJpeg(const JpegEncodeRequest& request, JpegEncodeResult& result, char* error) {
    result = JpegEncodeResult();
    jpeg_compress_struct cinfo;
    // Zeroed so that jpeg_destroy_compress is harmless even when creation fails before the memory
    // manager exists.
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager errors;
    cinfo.err = installErrorManager(errors);

    GrowingDestination destination;
    std::memset(&destination, 0, sizeof destination);
    destination.front = request.reserveFront;
    destination.capacity =
        request.reserveFront + (request.initialCapacity > 4096 ? request.initialCapacity : 4096);
    destination.buffer = static_cast<uint8_t*>(std::malloc(destination.capacity));
    if (destination.buffer == nullptr) {
        std::snprintf(error, JMSG_LENGTH_MAX, "Insufficient memory for the output");
        return false;
    }
    destination.pub.init_destination = initDestination;
    destination.pub.empty_output_buffer = emptyOutput;
    destination.pub.term_destination = termDestination;

    const bool done = runEncoder(cinfo, errors, destination, request);
    if (done) {
        result.buffer = destination.buffer;
        // Counts the reserved front too: a capacity of 10000 with 3000 free gives 7000.
        result.length = destination.capacity - destination.pub.free_in_buffer;
    } else {
        std::memcpy(error, errors.error, JMSG_LENGTH_MAX);
        std::free(destination.buffer);
    }
    // Releases only the library's own memory; the output block came from malloc and is unaffected.
    jpeg_destroy_compress(&cinfo);
    return done;
}

}  // namespace vl_jpeg
