// Replays fuzz_message's corpus, and random messages of the Python wire oracle, through the
// fuzzer's own entry point: the bytes a peer sends after the handshake are read into whole
// messages and typed bodies, or refused, and never break the reader's invariants.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "datastore/serve/fuzz/message_exercise.h"
#include "framework/log/vl_log.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class MessageFuzzReplay : public testing::Test {
  protected:
    void SetUp() override {
        // Refusals are expected by the hundred; their lines would drown the test's output.
        m_root = VlLogManager::instance().getRoot();
        m_level = m_root->getOwnLevel();
        m_root->setLevel(0);
    }
    void TearDown() override { m_root->setLevel(m_level); }

    VlLogger* m_root = nullptr;
    int m_level = 0;
};

TEST_F(MessageFuzzReplay, CorpusInputsAreReadOrRefusedWithoutBreakingTheReader) {
    int inputs = 0;
    int withBodies = 0;
    int refused = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(VL_SOURCE_DIR) / "lib/datastore/serve/fuzz/corpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const VlMessageExercise result = exerciseMessageBytes(bytes.data(), bytes.size());
        EXPECT_EQ(result.fault, "") << entry.path();
        ++inputs;
        withBodies += result.bodies > 0 ? 1 : 0;
        refused += result.closed ? 1 : 0;
    }
    EXPECT_GE(inputs, 100);
    // The seeds hold handshake, relay and file channel messages, and damaged ones.
    EXPECT_GT(withBodies, inputs / 4);
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, inputs);
}

TEST_F(MessageFuzzReplay, EveryMessageOfTheWireOracleIsReadWholeAtAnyCut) {
    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/message_wire.py random 60 72";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) {
        text.append(chunk, n);
    }
    int frames = 0;
    size_t at = 0;
    while ((at = text.find("message ", at)) != std::string::npos) {
        const size_t end = text.find('\n', at);
        const std::vector<uint8_t> frame = fromHex(text.substr(at + 8, end - at - 8));
        at = end;
        for (uint8_t step : {0, 1, 5, 64}) {
            std::vector<uint8_t> input{step};
            input.insert(input.end(), frame.begin(), frame.end());
            const VlMessageExercise result = exerciseMessageBytes(input.data(), input.size());
            EXPECT_EQ(result.fault, "") << "frame " << frames << " step " << int(step);
            EXPECT_FALSE(result.closed) << "frame " << frames << " step " << int(step);
            EXPECT_EQ(result.messages, 1) << "frame " << frames << " step " << int(step);
        }
        ++frames;
    }
    EXPECT_EQ(frames, 60);
}

}  // namespace
