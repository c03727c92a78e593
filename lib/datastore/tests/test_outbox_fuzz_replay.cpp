// Replays the mail writer's fuzz corpus through the fuzzer's own entry point, so that every input
// found worth keeping stays checked by the default suite: a message is written exactly when its
// addresses and body are within their bounds, and what is written reads back as meant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "datastore/serve/fuzz/outbox_exercise.h"

namespace fs = std::filesystem;

TEST(OutboxFuzzReplay, CorpusInputsAreWrittenAsMeantOrRefused) {
    int inputs = 0;
    int written = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VL_SOURCE_DIR) /
                                                    "lib/datastore/serve/fuzz/corpus_outbox")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const VlOutboxExercise result = exerciseOutboxBytes(bytes.data(), bytes.size());
        EXPECT_EQ(result.fault, "") << entry.path();
        ++inputs;
        written += result.written ? 1 : 0;
    }
    EXPECT_GE(inputs, 20);
    EXPECT_GT(written, inputs / 4);
    EXPECT_LT(written, inputs);
}
