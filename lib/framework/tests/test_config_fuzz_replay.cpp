// Replays the configuration fuzzer's corpus through the fuzzer's own entry point, so that every
// input found worth keeping stays checked by the default suite: each is read without a crash,
// refused with its place or read to a tree, and what the reader accepts xmllint accepts too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/config/fuzz/config_exercise.h"
#include "test_config_util.h"

namespace fs = std::filesystem;

TEST(ConfigFuzzReplay, CorpusInputsAreRefusedWithTheirPlaceOrReadAsXmllintReadsThem) {
    int inputs = 0;
    int accepted = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(VL_SOURCE_DIR) / "lib/framework/config/fuzz/corpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const VlConfigExercise result = exerciseConfigBytes(bytes.data(), bytes.size());
        EXPECT_EQ(result.fault, "") << entry.path();
        ++inputs;
        if (result.accepted) {
            ++accepted;
            EXPECT_EQ(
                config_test::run("xmllint --noout '" + entry.path().string() + "' 2>&1").first, 0)
                << entry.path() << " was accepted";
        }
    }
    EXPECT_GE(inputs, 20);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, inputs);
}
