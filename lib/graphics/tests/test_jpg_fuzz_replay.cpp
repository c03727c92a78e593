// Replays the fuzzers' corpora through their own entry points, so that every input found worth
// keeping stays checked by the default suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "graphics/format/fuzz/jpg_exercise.h"

namespace {

struct Replay {
    int inputs = 0;
    int accepted = 0;
};

// Feeds each entry of the corpus folder to `exercise` as raw bytes and counts those it returns
// true for. A folder that cannot be opened makes directory_iterator throw, which fails the calling
// test.
template <class Exercise>
Replay replay(const char* folder, Exercise exercise) {
    Replay result;
    const std::filesystem::path corpus =
        std::filesystem::path(VL_SOURCE_DIR) / "lib/graphics/format/fuzz" / folder;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        ++result.inputs;
        result.accepted += exercise(bytes.data(), bytes.size()) ? 1 : 0;
    }
    return result;
}

TEST(JpgFuzzReplay, LoaderCorpusIsDecodedOrRefusedCleanly) {
    // Pins the process's time zone, so that a local time conversion does not depend on the
    // machine.
    setenv("TZ", "UTC", 1);
    const Replay r = replay("corpus_jpg", exerciseJpegLoader);
    // The floor keeps an almost empty folder from passing; the two bounds on `accepted` demand at
    // least one input of each outcome.
    EXPECT_GE(r.inputs, 20);
    EXPECT_GT(r.accepted, 0);
    EXPECT_LT(r.accepted, r.inputs);
}

TEST(JpgFuzzReplay, TiffCorpusRoundTripsOrIsRefusedCleanly) {
    setenv("TZ", "UTC", 1);
    const Replay r = replay("corpus_tiff", exerciseExifTiff);
    EXPECT_GE(r.inputs, 20);
    EXPECT_GT(r.accepted, 0);
    EXPECT_LT(r.accepted, r.inputs);
}

}  // namespace
