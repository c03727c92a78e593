#include "platform/os/device/vl_sane_device_provider.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/imaging/jpeg/jpeg_encoder.h"
#include "platform/os/device/vl_device_fd.h"

namespace vl_os {

namespace {

// SANE's calls are not safe to make from two threads at once.
std::recursive_mutex& saneLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Whether SANE is open: set once by the first use, cleared for good by closeSane.
std::atomic<bool> s_open{false};

bool saneReady() {
    static std::once_flag once;
    std::call_once(once, [] {
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) == SANE_STATUS_GOOD) {
            s_open = true;
            std::atexit(&SaneDeviceProvider::closeSane);
        }
    });
    return s_open;
}

// A scan as 8-bit samples, top row first: three a pixel, or one when every frame was grey.
struct Picture {
    std::vector<uint8_t> samples;
    int32_t width = 0;
    int32_t height = 0;
    bool grey = true;
};

// The 8-bit value of sample `index` of a line of `depth`-bit samples. SANE's line art counts 1
// as black.
uint8_t sampleAt(const uint8_t* line, int64_t index, int depth) {
    switch (depth) {
        case 1:
            return (line[index / 8] >> (7 - index % 8)) & 1 ? 0 : 255;
        case 16: {
            uint16_t value = 0;
            std::memcpy(&value, line + index * 2, 2);  // host order
            return static_cast<uint8_t>(value >> 8);
        }
        default:
            return line[index];
    }
}

// One frame's raw lines, read to its end. False when the scanner fails or sends more than the
// frame may hold.
bool readFrame(SANE_Handle handle, const SANE_Parameters& p, std::vector<uint8_t>& raw) {
    const int64_t capacity = p.lines >= 0
                                 ? static_cast<int64_t>(p.bytes_per_line) * p.lines
                                 : static_cast<int64_t>(p.bytes_per_line) *
                                       (SaneDeviceProvider::kMaxScanPixels / p.pixels_per_line);
    raw.clear();
    SANE_Byte buffer[65536];
    for (;;) {
        SANE_Int length = 0;
        const SANE_Status status = sane_read(handle, buffer, sizeof buffer, &length);
        if (status == SANE_STATUS_EOF) {
            return true;
        }
        if (status != SANE_STATUS_GOOD || length < 0 ||
            static_cast<int64_t>(raw.size()) + length > capacity) {
            return false;
        }
        raw.insert(raw.end(), buffer, buffer + length);
    }
}

// Whether a frame's parameters describe something this reader takes, within the size limits.
bool acceptable(const SANE_Parameters& p) {
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    const bool knownFormat = p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB ||
                             p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN ||
                             p.format == SANE_FRAME_BLUE;
    if (!knownFormat || (p.depth != 1 && p.depth != 8 && p.depth != 16) || p.pixels_per_line <= 0 ||
        p.pixels_per_line > SaneDeviceProvider::kMaxScanPixels) {
        return false;
    }
    const int64_t lineBits = static_cast<int64_t>(p.pixels_per_line) * channels * p.depth;
    return p.bytes_per_line >= (lineBits + 7) / 8 &&
           (p.lines < 0 || static_cast<int64_t>(p.lines) * p.pixels_per_line <=
                               SaneDeviceProvider::kMaxScanPixels);
}

// Puts a frame's samples into `picture`, which the first frame sizes.
bool addFrame(const SANE_Parameters& p, const std::vector<uint8_t>& raw, bool first,
              Picture& picture) {
    const int32_t height = static_cast<int32_t>(raw.size() / p.bytes_per_line);
    if (height == 0 || (p.lines >= 0 && height != p.lines)) {
        return false;  // a scan cut short
    }
    if (first) {
        picture.width = p.pixels_per_line;
        picture.height = height;
        picture.samples.assign(static_cast<size_t>(picture.width) * height * 3, 0);
    } else if (picture.width != p.pixels_per_line || picture.height != height) {
        return false;
    }
    const int channel = p.format == SANE_FRAME_RED     ? 0
                        : p.format == SANE_FRAME_GREEN ? 1
                        : p.format == SANE_FRAME_BLUE  ? 2
                                                       : -1;
    picture.grey = picture.grey && p.format == SANE_FRAME_GRAY;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = raw.data() + static_cast<size_t>(y) * p.bytes_per_line;
        uint8_t* out = picture.samples.data() + static_cast<size_t>(y) * picture.width * 3;
        for (int32_t x = 0; x < picture.width; ++x, out += 3) {
            if (p.format == SANE_FRAME_RGB) {
                for (int c = 0; c < 3; ++c) {
                    out[c] = sampleAt(line, static_cast<int64_t>(x) * 3 + c, p.depth);
                }
            } else if (channel < 0) {
                out[0] = out[1] = out[2] = sampleAt(line, x, p.depth);
            } else {
                out[channel] = sampleAt(line, x, p.depth);
            }
        }
    }
    return true;
}

// Scans one picture at the scanner's current settings: every frame up to the last one. Under
// the SANE lock; the scan is ended (sane_cancel) whatever happens.
bool scan(SANE_Handle handle, Picture& picture) {
    bool ok = true;
    for (bool first = true; ok; first = false) {
        SANE_Parameters p{};
        ok = sane_start(handle) == SANE_STATUS_GOOD &&
             sane_get_parameters(handle, &p) == SANE_STATUS_GOOD && acceptable(p);
        std::vector<uint8_t> raw;
        ok = ok && readFrame(handle, p, raw) && addFrame(p, raw, first, picture);
        if (p.last_frame) {
            break;
        }
    }
    sane_cancel(handle);
    return ok;
}

// The picture bottom row first, each row padded to 4 bytes: blue, green, red, or one grey
// sample a pixel when `grey` (the layout of DeviceThumbnail and of the JPEG encoder's input).
std::vector<uint8_t> bottomUp(const Picture& picture, bool grey, size_t& stride) {
    const size_t channels = grey ? 1 : 3;
    stride = (static_cast<size_t>(picture.width) * channels + 3) & ~size_t{3};
    std::vector<uint8_t> out(stride * static_cast<size_t>(picture.height), 0);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.samples.data() + static_cast<size_t>(y) * picture.width * 3;
        uint8_t* row = out.data() + static_cast<size_t>(picture.height - 1 - y) * stride;
        for (int32_t x = 0; x < picture.width; ++x, in += 3) {
            if (grey) {
                row[x] = in[0];
            } else {
                row[x * 3] = in[2];
                row[x * 3 + 1] = in[1];
                row[x * 3 + 2] = in[0];
            }
        }
    }
    return out;
}

// One option of a scanner, found by name, whose value can be read, changed and put back.
class Option {
  public:
    Option(SANE_Handle handle, const char* name) : m_handle(handle) {
        SANE_Int count = 0;
        if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
            SANE_STATUS_GOOD) {
            return;
        }
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
            if (d != nullptr && d->name != nullptr && std::strcmp(d->name, name) == 0 &&
                SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap) &&
                (d->type == SANE_TYPE_BOOL || d->type == SANE_TYPE_INT ||
                 d->type == SANE_TYPE_FIXED) &&
                d->size == static_cast<SANE_Int>(sizeof(SANE_Word))) {
                m_index = i;
                m_descriptor = d;
                break;
            }
        }
        if (m_descriptor != nullptr && sane_control_option(handle, m_index, SANE_ACTION_GET_VALUE,
                                                           &m_saved, nullptr) != SANE_STATUS_GOOD) {
            m_descriptor = nullptr;
        }
    }
    // Puts the value found back.
    ~Option() {
        if (m_changed) {
            SANE_Word value = m_saved;
            sane_control_option(m_handle, m_index, SANE_ACTION_SET_VALUE, &value, nullptr);
        }
    }
    Option(const Option&) = delete;
    Option& operator=(const Option&) = delete;

    // Sets the option to `value` (a number in the option's unit; true/false as 1/0), or the
    // nearest value its constraint allows.
    void set(double value) {
        if (m_descriptor == nullptr) {
            return;
        }
        SANE_Word word = nearest(value);
        m_changed = sane_control_option(m_handle, m_index, SANE_ACTION_SET_VALUE, &word, nullptr) ==
                        SANE_STATUS_GOOD ||
                    m_changed;
    }

  private:
    double toNumber(SANE_Word word) const {
        return m_descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : word;
    }
    SANE_Word toWord(double value) const {
        return m_descriptor->type == SANE_TYPE_FIXED ? SANE_FIX(value)
                                                     : static_cast<SANE_Word>(std::lround(value));
    }
    SANE_Word nearest(double value) const {
        const SANE_Option_Descriptor& d = *m_descriptor;
        if (d.type == SANE_TYPE_BOOL) {
            return value != 0 ? SANE_TRUE : SANE_FALSE;
        }
        if (d.constraint_type == SANE_CONSTRAINT_RANGE && d.constraint.range != nullptr) {
            const SANE_Range& r = *d.constraint.range;
            SANE_Word word = toWord(value);
            word = std::max(r.min, std::min(r.max, word));
            if (r.quant > 0) {
                word = r.min + (word - r.min) / r.quant * r.quant;
            }
            return word;
        }
        if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST && d.constraint.word_list != nullptr &&
            d.constraint.word_list[0] > 0) {
            const SANE_Word* list = d.constraint.word_list;
            SANE_Word best = list[1];
            for (SANE_Int i = 1; i <= list[0]; ++i) {
                if (std::fabs(toNumber(list[i]) - value) < std::fabs(toNumber(best) - value)) {
                    best = list[i];
                }
            }
            return best;
        }
        return toWord(value);
    }

    SANE_Handle m_handle;
    SANE_Int m_index = 0;
    const SANE_Option_Descriptor* m_descriptor = nullptr;
    SANE_Word m_saved = 0;
    bool m_changed = false;
};

class SaneDevice : public Device {
  public:
    explicit SaneDevice(SANE_Handle handle) : m_handle(handle) {}
    ~SaneDevice() override {
        const std::lock_guard<std::recursive_mutex> guard(saneLock());
        if (s_open) {  // closing SANE closed the handle too
            sane_close(m_handle);
        }
    }

    DeviceItem root() const override { return DeviceItem{"", "", true, {}}; }

    int32_t listChildren(const DeviceItem& folder, std::vector<DeviceItem>& children) override {
        children.clear();
        if (folder.fileName.empty() && folder.folder.empty()) {
            children.push_back(DeviceItem{"/", SaneDeviceProvider::kScanFileName, false, {}});
        }
        return 0;
    }

    void readThumbnail(const DeviceItem&, DeviceThumbnail& thumbnail) override {
        thumbnail = DeviceThumbnail();
        const std::lock_guard<std::recursive_mutex> guard(saneLock());
        if (!s_open) {
            return;
        }
        Picture picture;
        {
            // Declared in this order so that the resolution is put back before the preview
            // flag, which some backends let govern the resolution.
            Option preview(m_handle, SANE_NAME_PREVIEW);
            Option resolution(m_handle, SANE_NAME_SCAN_RESOLUTION);
            preview.set(1);
            resolution.set(SaneDeviceProvider::kPreviewDpi);
            if (!scan(m_handle, picture)) {
                return;
            }
        }
        size_t stride = 0;
        thumbnail.pixels = bottomUp(picture, false, stride);
        thumbnail.width = picture.width;
        thumbnail.height = picture.height;
    }

    int32_t readFile(const DeviceItem&, int fd) override {
        Picture picture;
        {
            const std::lock_guard<std::recursive_mutex> guard(saneLock());
            if (!s_open || !scan(m_handle, picture)) {
                return kDeviceReadFailed;
            }
        }
        size_t stride = 0;
        const std::vector<uint8_t> bits = bottomUp(picture, picture.grey, stride);
        vl_jpeg::JpegEncodeRequest request;
        request.bits = bits.data();
        request.stride = static_cast<ptrdiff_t>(stride);
        request.width = picture.width;
        request.height = picture.height;
        request.input = picture.grey ? vl_jpeg::JpegInput::kGrey : vl_jpeg::JpegInput::kBgr;
        request.quality = SaneDeviceProvider::kJpegQuality;
        vl_jpeg::JpegEncodeResult result;
        char error[vl_jpeg::kJpegErrorTextSize] = {};
        if (!vl_jpeg::encodeJpeg(request, result, error)) {
            return kDeviceWriteFailed;
        }
        const bool written = writeAll(fd, result.buffer, result.length);
        std::free(result.buffer);
        return written ? 0 : kDeviceWriteFailed;
    }

  private:
    SANE_Handle m_handle;
};

}  // namespace

void SaneDeviceProvider::closeSane() {
    const std::unique_lock<std::recursive_mutex> guard(saneLock(), std::try_to_lock);
    if (guard.owns_lock() && s_open.exchange(false)) {
        sane_exit();
    }
}

void SaneDeviceProvider::listDevices(std::vector<DeviceInfo>& devices) {
    const std::lock_guard<std::recursive_mutex> guard(saneLock());
    const SANE_Device** list = nullptr;
    if (!saneReady()) {
        return;
    }
    const SANE_Status status = sane_get_devices(&list, SANE_TRUE);
    // Backends are loaded by the first listing and some make static objects then, which the
    // exit destroys before handlers registered earlier run: closing SANE must come first, so
    // it is registered again once they exist (closeSane runs only once).
    static std::once_flag s_closeAfterBackends;
    std::call_once(s_closeAfterBackends, [] { std::atexit(&SaneDeviceProvider::closeSane); });
    if (status != SANE_STATUS_GOOD || list == nullptr) {
        return;
    }
    for (; *list != nullptr; ++list) {
        if ((*list)->name != nullptr && *(*list)->name != '\0') {
            devices.push_back(DeviceInfo{kIdPrefix + std::string((*list)->name), (*list)->name});
        }
    }
}

std::unique_ptr<Device> SaneDeviceProvider::open(std::string_view id) {
    if (!id.starts_with(kIdPrefix) || id.size() == std::strlen(kIdPrefix)) {
        return nullptr;
    }
    const std::string name(id.substr(std::strlen(kIdPrefix)));
    const std::lock_guard<std::recursive_mutex> guard(saneLock());
    SANE_Handle handle = nullptr;
    if (!saneReady() || sane_open(name.c_str(), &handle) != SANE_STATUS_GOOD || handle == nullptr) {
        return nullptr;
    }
    return std::make_unique<SaneDevice>(handle);
}

}  // namespace vl_os
