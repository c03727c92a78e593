// OpenJPEG's side of the JPEG 2000 coding: streams over memory, the recorder of the codec's
// messages, and owning handles of the library's objects.
//
// Everything here is called from inside OpenJPEG's C frames, so no function lets an exception
// out: a failure is reported the way OpenJPEG expects it, as a return value.
#pragma once

#include <openjpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a codec said during its calls, each text on one line (without its line breaks).
struct ImagingJp2Messages {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Sends the error and warning texts of `codec` to `messages`, which must outlive the codec, and
// drops its information texts. The handlers are per codec, so codecs on different threads
// never share them. False when OpenJPEG refuses the handlers.
bool imagingJp2RecordMessages(opj_codec_t* codec, ImagingJp2Messages& messages);

struct ImagingJp2CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImagingJp2StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImagingJp2ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using ImagingJp2Codec = std::unique_ptr<opj_codec_t, ImagingJp2CodecDeleter>;
using ImagingJp2Stream = std::unique_ptr<opj_stream_t, ImagingJp2StreamDeleter>;
using ImagingJp2Image = std::unique_ptr<opj_image_t, ImagingJp2ImageDeleter>;

// A read/skip/seek source over bytes in memory, which must outlive it. Never copies them.
class ImagingJp2Source {
  public:
    ImagingJp2Source(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    ImagingJp2Source(const ImagingJp2Source&) = delete;
    ImagingJp2Source& operator=(const ImagingJp2Source&) = delete;

    // A new input stream that reads this source from its start; null when OpenJPEG has no
    // memory for it. The source must outlive the stream.
    ImagingJp2Stream newStream();

    // The stream's callbacks, with OpenJPEG's contracts: read answers the count copied, or
    // (size_t)-1 at the end of the data; skip answers the count skipped, or -1 when it would
    // leave the data (the position then stays); seek answers whether the offset lies within the
    // data.
    static size_t read(void* buffer, size_t n, void* source);
    static int64_t skip(int64_t n, void* source);
    static int seek(int64_t offset, void* source);

  private:
    const uint8_t* const m_data;
    const size_t m_size;
    size_t m_position = 0;
};

// A growable write target that can go back: the JP2 writer returns to fill in box lengths.
// Writing past the end grows the bytes; skipping or seeking past the end and then writing fills
// the gap with zeros. Refuses (as a failed write) to grow beyond `limit` bytes or when memory
// runs out.
class ImagingJp2Target {
  public:
    explicit ImagingJp2Target(size_t limit = SIZE_MAX / 2) : m_limit(limit) {}

    ImagingJp2Target(const ImagingJp2Target&) = delete;
    ImagingJp2Target& operator=(const ImagingJp2Target&) = delete;

    // A new output stream that writes into this target from its start; null when OpenJPEG has
    // no memory for it. The target must outlive the stream.
    ImagingJp2Stream newStream();

    // The bytes written so far: everything up to the furthest position written.
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t> takeBytes() { return std::move(m_bytes); }

    // The stream's callbacks: write answers n, or (size_t)-1 when it cannot take the bytes;
    // skip answers n, or -1 for a move before the start or beyond the limit; seek answers
    // whether the offset lies within the limit.
    static size_t write(void* buffer, size_t n, void* target);
    static int64_t skip(int64_t n, void* target);
    static int seek(int64_t offset, void* target);

  private:
    const size_t m_limit;
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};
