// Replays the fuzzer's corpus through the fuzzer's own entry point, so that every input found
// worth keeping stays checked by the default suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "framework/record/fuzz/record_exercise.h"

TEST(RecordFuzzReplay, CorpusInputsAreAcceptedOrRejectedCleanly) {
    const std::filesystem::path corpus =
        std::filesystem::path(VL_SOURCE_DIR) / "lib/framework/record/fuzz/corpus";
    int inputs = 0;
    int accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        ++inputs;
        accepted += exerciseRecordBytes(bytes.data(), bytes.size()) ? 1 : 0;
    }
    EXPECT_GE(inputs, 40);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, inputs);
}
