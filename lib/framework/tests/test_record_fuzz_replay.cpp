// Replays the fuzzer's corpus, and damaged records from the Python oracle, through the fuzzer's
// own entry point, so that every input found worth keeping stays checked by the default suite:
// a record the reader accepts serialises to the same fields, dumps, and merges alike whatever
// the conflicts log's level.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "framework/record/fuzz/record_exercise.h"

namespace fs = std::filesystem;

namespace {

struct Tally {
    int inputs = 0;
    int accepted = 0;
};

// Exercises every file of `folder` whose name ends in `extension` (any file when empty).
Tally replay(const fs::path& folder, const std::string& extension) {
    Tally tally;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!extension.empty() && entry.path().extension() != extension) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const VlRecordExercise result = exerciseRecordBytes(bytes.data(), bytes.size());
        EXPECT_EQ(result.fault, "") << entry.path();
        ++tally.inputs;
        tally.accepted += result.accepted ? 1 : 0;
    }
    return tally;
}

}  // namespace

TEST(RecordFuzzReplay, CorpusInputsAreRejectedOrKeepTheirContent) {
    const Tally tally = replay(fs::path(VL_SOURCE_DIR) / "lib/framework/record/fuzz/corpus", "");
    EXPECT_GE(tally.inputs, 40);
    EXPECT_GT(tally.accepted, 0);
    EXPECT_LT(tally.accepted, tally.inputs);
}

TEST(RecordFuzzReplay, OracleDamagedRecordsAreRejectedOrKeepTheirContent) {
    const fs::path dir =
        fs::temp_directory_path() / ("vl_record_fuzz_replay_" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/record_format.py mutate " + dir.string() +
                                " 2000 37";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Tally tally = replay(dir, ".rec");
    fs::remove_all(dir);
    EXPECT_EQ(tally.inputs, 2000);
    EXPECT_GT(tally.accepted, 100);
}
