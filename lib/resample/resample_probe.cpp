// Calls one entry of the resampling library with raw input from a file and
// writes the raw output to a file and the status to standard output, so test
// scripts can compare the library with reference computations.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resample/resample.h"
#include "resample/resample_cpu.h"
#include "resample/super_sample.h"

namespace {

const char kUsage[] =
    "usage: resample_probe detect\n"
    "       resample_probe copy CH LEVEL WIDTH HEIGHT SRCSTEP DSTSTEP IN OUT\n"
    "       resample_probe resize CH LEVEL SRCW SRCH SRCSTEP RX RY RW RH DSTSTEP DSTW DSTH\n"
    "                      XFACTOR YFACTOR INTERPOLATION IN OUT\n"
    "       resample_probe super TYPE LAYOUT CH LEVEL SRCW SRCH SRCSTEP RX RY RW RH\n"
    "                      DSTSTEP DSTOFFSET DSTW DSTH XFACTOR YFACTOR IN OUT\n"
    "CH is 1, 3 or 4; LEVEL is 0 to 3 (generic, SSE, SSE2, SSE3) or 'auto' for the\n"
    "detected level. IN holds the source rows (a negative step means the first row\n"
    "lies last in the file); OUT receives the destination rows. Prints 'status N'.\n"
    "'super' calls the area-averaging driver of LEVEL (0 to 3) directly for packed\n"
    "samples of TYPE (0 8-bit, 1 16-bit, 2 float) in LAYOUT (1, 3 or 4) with CH\n"
    "samples per pixel; the destination starts DSTOFFSET bytes past a 64-byte\n"
    "boundary.\n";

// A processor class for each level, to force it.
constexpr int32_t kTypeForLevel[4] = {cpuUnknown, cpuFamily6Sse, cpuFamily6Sse2, cpuFamily15Sse3};

// Accepts a whole decimal number only: an empty text, "12x" and values outside 32 bits are
// refused. The range test matters where long has 64 bits; where it has 32, strtol reports the
// overflow through errno, which is why errno is cleared first. `out` is written only on success.
bool parseInt(const char* text, int32_t* out) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *out = int32_t(value);
    return true;
}

// Has no range test: "inf", "nan" and "1e400" parse successfully, so a script can hand non-finite
// factors to the library.
bool parseDouble(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// Changes the process-wide level as a side effect of reading the arguments. A numbered level is
// forced through a class code without asking whether this processor supports it. For "auto" the
// status is dropped, since resampleInit() sets a level for other vendors too.
bool selectLevel(const char* text) {
    if (std::strcmp(text, "auto") == 0) {
        resampleInit();
        return true;
    }
    int32_t level;
    if (!parseInt(text, &level) || level < 0 || level > 3)
        return false;
    return resampleInitForType(kTypeForLevel[level]) == resampleOk;
}

// Fails only when the file cannot be opened; an empty file gives an empty vector, which the
// callers' size tests then judge.
bool readFile(const char* path, std::vector<uint8_t>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const char* path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // The flush brings out write errors, such as a full disk, while they can still be reported. A
    // file that failed to open ends here as false too.
    return bool(out.flush());
}

// Bytes a region of `rows` rows `step` apart needs, and the offset of its first
// row (the last one in memory when the step is negative).
struct Span {
    size_t bytes;
    size_t firstRow;
};

// The last row counts only its pixels, not a full step. Step -100 with 4 rows of 90 bytes gives
// last = 300, so 390 bytes with the first row at offset 300. The step is widened before negation
// because the lowest 32-bit value has no positive counterpart.
Span spanOf(int32_t step, int32_t rows, int64_t rowBytes) {
    int64_t magnitude = step < 0 ? -int64_t(step) : step;
    int64_t last = rows > 0 ? (rows - 1) * magnitude : 0;
    return {size_t(last + rowBytes), size_t(step < 0 ? last : 0)};
}

// The first index is printed before resampleInit() runs and so shows the level at load; the later
// one shows the detected level.
int detect() {
    std::printf("index %d\n", int(resampleLevelIndex()));
    int32_t type = detectProcessorType();
    ResampleStatus status = resampleInit();
    std::printf("type %d\nlevel %d\nstatus %d\n", int(type), int(resampleLevelIndex()),
                int(status));
    return 0;
}

// argv starts at CH, so IN is argv[6] and OUT is argv[7]; main() has checked the count. Sizes
// below 1 are passed on instead of being refused, so scripts can observe the library's own error
// status.
int copy(char** argv) {
    int32_t ch, width, height, srcStep, dstStep;
    if (!parseInt(argv[0], &ch) || (ch != 1 && ch != 3 && ch != 4) || !selectLevel(argv[1]) ||
        !parseInt(argv[2], &width) || !parseInt(argv[3], &height) || !parseInt(argv[4], &srcStep) ||
        !parseInt(argv[5], &dstStep)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<uint8_t> in;
    if (!readFile(argv[6], &in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[6]);
        return 2;
    }
    int64_t rowBytes = width > 0 ? int64_t(width) * ch : 0;
    Span src = spanOf(srcStep, height, rowBytes);
    Span dst = spanOf(dstStep, height, rowBytes);
    if (height > 0 && in.size() < src.bytes) {
        std::fprintf(stderr, "%s holds %zu bytes, the region needs %zu\n", argv[6], in.size(),
                     src.bytes);
        return 2;
    }
    // The vector starts out zeroed, so gaps between rows, and the whole output after a failed
    // call, appear as zeros in OUT.
    std::vector<uint8_t> out(height > 0 ? dst.bytes : 0);
    auto entry = ch == 1 ? resampleCopy1ch : ch == 3 ? resampleCopy3ch : resampleCopy4ch;
    ResampleStatus status =
        entry(in.data() + src.firstRow, srcStep, out.data() + dst.firstRow, dstStep, width, height);
    std::printf("status %d\n", int(status));
    return writeFile(argv[7], out) ? 0 : 2;
}

// Unlike copy(), refuses negative steps, so both buffers start at their first row.
int resize(char** argv) {
    int32_t ch, srcW, srcH, srcStep, dstStep, dstW, dstH, interpolation;
    ResampleRect rect;
    double xFactor, yFactor;
    if (!parseInt(argv[0], &ch) || (ch != 1 && ch != 3 && ch != 4) || !selectLevel(argv[1]) ||
        !parseInt(argv[2], &srcW) || !parseInt(argv[3], &srcH) || !parseInt(argv[4], &srcStep) ||
        !parseInt(argv[5], &rect.x) || !parseInt(argv[6], &rect.y) ||
        !parseInt(argv[7], &rect.width) || !parseInt(argv[8], &rect.height) ||
        !parseInt(argv[9], &dstStep) || !parseInt(argv[10], &dstW) || !parseInt(argv[11], &dstH) ||
        !parseDouble(argv[12], &xFactor) || !parseDouble(argv[13], &yFactor) ||
        !parseInt(argv[14], &interpolation) || srcStep < 0 || dstStep < 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<uint8_t> in;
    if (!readFile(argv[15], &in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[15]);
        return 2;
    }
    // The file must hold the whole source image, not just the rectangle. Three channels, 100
    // pixels wide, 50 rows and step 304 need 49 * 304 + 300 = 15196 bytes. An image without pixels
    // skips the test and leaves the verdict to the library.
    if (srcH > 0 && srcW > 0 && in.size() < spanOf(srcStep, srcH, int64_t(srcW) * ch).bytes) {
        std::fprintf(stderr, "%s is too short for the source image\n", argv[15]);
        return 2;
    }
    std::vector<uint8_t> out(dstH > 0 && dstW > 0 ? spanOf(dstStep, dstH, int64_t(dstW) * ch).bytes
                                                  : 0);
    auto entry = ch == 1 ? resampleResize1ch : ch == 3 ? resampleResize3ch : resampleResize4ch;
    ResampleStatus status = entry(in.data(), srcW, srcH, srcStep, rect, out.data(), dstStep, dstW,
                                  dstH, xFactor, yFactor, interpolation);
    std::printf("status %d\n", int(status));
    return writeFile(argv[16], out) ? 0 : 2;
}

// Bypasses the level index: `level` picks the driver directly, so its range test in the condition
// below also guards the array access. The layout is passed on unchecked.
int superSample(char** argv) {
    int32_t type, layout, ch, level, srcW, srcH, srcStep, dstStep, dstOffset, dstW, dstH;
    ResampleRect rect;
    double xFactor, yFactor;
    if (!parseInt(argv[0], &type) || !parseInt(argv[1], &layout) || !parseInt(argv[2], &ch) ||
        !parseInt(argv[3], &level) || level < 0 || level > 3 || !parseInt(argv[4], &srcW) ||
        !parseInt(argv[5], &srcH) || !parseInt(argv[6], &srcStep) || !parseInt(argv[7], &rect.x) ||
        !parseInt(argv[8], &rect.y) || !parseInt(argv[9], &rect.width) ||
        !parseInt(argv[10], &rect.height) || !parseInt(argv[11], &dstStep) ||
        !parseInt(argv[12], &dstOffset) || !parseInt(argv[13], &dstW) ||
        !parseInt(argv[14], &dstH) || !parseDouble(argv[15], &xFactor) ||
        !parseDouble(argv[16], &yFactor) || type < 0 || type > 2 || ch < 1 || ch > 16 ||
        srcStep < 0 || dstStep < 0 || dstOffset < 0 || dstOffset > 63 || dstW < 0 || dstH < 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<uint8_t> in;
    if (!readFile(argv[17], &in)) {
        std::fprintf(stderr, "cannot read %s\n", argv[17]);
        return 2;
    }
    const int64_t sampleBytes = type == sample8u ? 1 : type == sample16u ? 2 : 4;
    if (srcH > 0 && srcW > 0 &&
        in.size() < spanOf(srcStep, srcH, int64_t(srcW) * ch * sampleBytes).bytes) {
        std::fprintf(stderr, "%s is too short for the source image\n", argv[17]);
        return 2;
    }
    // Copy the source into storage aligned for every sample type.
    std::vector<float> source((in.size() + 3) / 4 + 1);
    // The element count rounds up and adds one: 5 bytes give 3 floats, and an empty file still
    // gives one, so the driver gets a real address.
    std::memcpy(source.data(), in.data(), in.size());
    const size_t outBytes =
        dstH > 0 && dstW > 0 ? spanOf(dstStep, dstH, int64_t(dstW) * ch * sampleBytes).bytes : 0;
    // The 128 spare bytes cover the largest shift of the destination: 63 to reach the boundary
    // plus an offset of 63 make 126.
    std::vector<uint8_t> storage(outBytes + 128, 0);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    // A base 16 bytes past a boundary moves up by 48. The outer remainder turns 64 into 0 for a
    // base that is already aligned.
    uint8_t* dst = storage.data() + (64 - base % 64) % 64 + dstOffset;
    const SuperSampleVariant drivers[4] = {resizeSuperSample, resizeSuperSampleSse,
                                           resizeSuperSampleSse2, resizeSuperSampleSse3};
    ResampleStatus status = drivers[level](source.data(), srcW, srcH, srcStep, rect, dst, dstStep,
                                           dstW, dstH, xFactor, yFactor, ch, layout, type, 0);
    std::printf("status %d\n", int(status));
    // Copies from dst, not from the start of the storage, so OUT has the same layout for any
    // DSTOFFSET.
    return writeFile(argv[18], std::vector<uint8_t>(dst, dst + outBytes)) ? 0 : 2;
}

}  // namespace

// The exact counts include the program name and the command, so copy has 8 arguments of its own,
// resize 17 and super 19; the handlers index argv without further checks. Exit code 0 means the
// call ran and its output was written, even if the library returned an error, which shows only in
// the printed status. Bad arguments and file errors give 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string command = argv[1];
    if (command == "detect" && argc == 2)
        return detect();
    if (command == "copy" && argc == 10)
        return copy(argv + 2);
    if (command == "resize" && argc == 19)
        return resize(argv + 2);
    if (command == "super" && argc == 21)
        return superSample(argv + 2);
    std::fputs(kUsage, stderr);
    return 2;
}
