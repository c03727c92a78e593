#include "platform/imaging/jp2/imaging_jp2_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Large enough for OpenJPEG to read box and marker headers in one go, small beside a picture.
constexpr size_t kStreamChunk = 64 * 1024;
constexpr size_t kNoBytes = static_cast<size_t>(-1);

// Keeps `text` without its trailing line breaks in `list`. Called from OpenJPEG's C frames: a
// failure to store the text drops it rather than letting an exception out.
void record(std::vector<std::string>& list, const char* text) noexcept {
    if (text == nullptr) {
        return;
    }
    try {
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        // Some texts run over several lines; a log line holds one.
        std::replace(line.begin(), line.end(), '\n', ' ');
        list.push_back(std::move(line));
    } catch (...) {
    }
}

void recordError(const char* text, void* messages) noexcept {
    record(static_cast<ImagingJp2Messages*>(messages)->errors, text);
}

void recordWarning(const char* text, void* messages) noexcept {
    record(static_cast<ImagingJp2Messages*>(messages)->warnings, text);
}

void ignoreInfo(const char*, void*) noexcept {}

}  // namespace

bool imagingJp2RecordMessages(opj_codec_t* codec, ImagingJp2Messages& messages) {
    return opj_set_error_handler(codec, recordError, &messages) &&
           opj_set_warning_handler(codec, recordWarning, &messages) &&
           opj_set_info_handler(codec, ignoreInfo, nullptr);
}

ImagingJp2Stream ImagingJp2Source::newStream() {
    m_position = 0;
    ImagingJp2Stream stream(opj_stream_create(kStreamChunk, OPJ_STREAM_READ));
    if (stream != nullptr) {
        opj_stream_set_user_data(stream.get(), this, nullptr);
        // The JP2 reader needs the length to place a last box that runs to the end of the data.
        opj_stream_set_user_data_length(stream.get(), m_size);
        opj_stream_set_read_function(stream.get(), read);
        opj_stream_set_skip_function(stream.get(), skip);
        opj_stream_set_seek_function(stream.get(), seek);
    }
    return stream;
}

size_t ImagingJp2Source::read(void* buffer, size_t n, void* source) {
    auto* self = static_cast<ImagingJp2Source*>(source);
    if (self->m_position >= self->m_size) {
        return kNoBytes;
    }
    const size_t count = std::min(n, self->m_size - self->m_position);
    std::memcpy(buffer, self->m_data + self->m_position, count);
    self->m_position += count;
    return count;
}

int64_t ImagingJp2Source::skip(int64_t n, void* source) {
    auto* self = static_cast<ImagingJp2Source*>(source);
    // Both sides are bounded by the data's size before they are compared.
    if (n < 0 ? static_cast<uint64_t>(-(n + 1)) >= self->m_position
              : static_cast<uint64_t>(n) > self->m_size - self->m_position) {
        return -1;
    }
    self->m_position = static_cast<size_t>(static_cast<int64_t>(self->m_position) + n);
    return n;
}

int ImagingJp2Source::seek(int64_t offset, void* source) {
    auto* self = static_cast<ImagingJp2Source*>(source);
    if (offset < 0 || static_cast<uint64_t>(offset) > self->m_size) {
        return OPJ_FALSE;
    }
    self->m_position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

ImagingJp2Stream ImagingJp2Target::newStream() {
    m_bytes.clear();
    m_position = 0;
    ImagingJp2Stream stream(opj_stream_create(kStreamChunk, OPJ_STREAM_WRITE));
    if (stream != nullptr) {
        opj_stream_set_user_data(stream.get(), this, nullptr);
        opj_stream_set_write_function(stream.get(), write);
        opj_stream_set_skip_function(stream.get(), skip);
        opj_stream_set_seek_function(stream.get(), seek);
    }
    return stream;
}

size_t ImagingJp2Target::write(void* buffer, size_t n, void* target) {
    auto* self = static_cast<ImagingJp2Target*>(target);
    if (n > self->m_limit || self->m_position > self->m_limit - n) {
        return kNoBytes;
    }
    const size_t end = self->m_position + n;
    try {
        if (end > self->m_bytes.size()) {
            self->m_bytes.resize(end);  // zeros over any gap a skip or seek left
        }
    } catch (const std::bad_alloc&) {
        return kNoBytes;
    }
    if (n > 0) {
        std::memcpy(self->m_bytes.data() + self->m_position, buffer, n);
    }
    self->m_position = end;
    return n;
}

int64_t ImagingJp2Target::skip(int64_t n, void* target) {
    auto* self = static_cast<ImagingJp2Target*>(target);
    if (n < 0 ? static_cast<uint64_t>(-(n + 1)) >= self->m_position
              : static_cast<uint64_t>(n) > self->m_limit - self->m_position) {
        return -1;
    }
    self->m_position = static_cast<size_t>(static_cast<int64_t>(self->m_position) + n);
    return n;
}

int ImagingJp2Target::seek(int64_t offset, void* target) {
    auto* self = static_cast<ImagingJp2Target*>(target);
    if (offset < 0 || static_cast<uint64_t>(offset) > self->m_limit) {
        return OPJ_FALSE;
    }
    self->m_position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}
