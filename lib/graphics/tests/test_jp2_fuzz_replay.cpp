// Replays the JPEG 2000 fuzzer's corpus through the fuzzer's own entry point, so that every input
// found worth keeping stays checked by the default suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "framework/log/vl_log.h"
#include "graphics/format/fuzz/jp2_exercise.h"

TEST(Jp2FuzzReplay, CorpusInputsAreAcceptedOrRefusedCleanly) {
    // Most inputs are refused, each with its error lines.
    VlLogManager::instance().getLogger(u"graphics.dataformatmanager")->setLevel(0);
    const std::filesystem::path corpus =
        std::filesystem::path(VL_SOURCE_DIR) / "lib/graphics/format/fuzz/corpus_jp2";
    int inputs = 0;
    int accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        ++inputs;
        accepted += exerciseJp2Bytes(bytes.data(), bytes.size()) ? 1 : 0;
    }
    EXPECT_GE(inputs, 40);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, inputs);
}
