// Helpers shared by the datastore's tests: records decoded by the independent record oracle
// (tests/oracles/record_format.py).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/record/vl_record.h"
#include "framework/task/vl_task.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"

namespace vl_ds_test {

// One field as the oracle decoded it.
struct OracleField {
    int flags = 0;
    int kind = 0;
    std::string payload;  // texts and paths as their bytes (decoded from the oracle's hex)
};

// The oracle's tree dump of a serialised record. Fields are keyed by their path of names: "p"
// at the top, "vm/<key>/rank" inside sub-records. Record types are keyed the same way ("" for
// the top record); a record without type has none.
struct OracleTree {
    std::map<std::string, OracleField> fields;
    std::map<std::string, std::string> types;

    // The top-level field names, in the record's order.
    std::vector<std::string> topNames() const {
        std::vector<std::string> names;
        for (const auto& [path, field] : fields) {
            if (path.find('/') == std::string::npos) {
                names.push_back(path);
            }
        }
        return names;
    }
    bool has(const std::string& path) const { return fields.count(path) != 0; }
    const OracleField& at(const std::string& path) const {
        static const OracleField kMissing{-1, -1, "<missing>"};
        const auto found = fields.find(path);
        EXPECT_NE(found, fields.end()) << path;
        return found != fields.end() ? found->second : kMissing;
    }
};

using vl_test::unhex;

// Reads one record of the tree dump from `lines[next]` on: its type line and field lines at
// `depth` (two blanks each), then the dump of each of its sub-record fields in field order.
inline void readOracleRecord(const std::vector<std::string>& lines, size_t& next, size_t depth,
                             const std::string& prefix, OracleTree& tree) {
    const std::string indent(2 * depth, ' ');
    std::vector<std::string> subrecords;
    const size_t first = next;
    for (; next < lines.size() && lines[next].rfind(indent, 0) == 0 &&
           lines[next].size() > indent.size() && lines[next][indent.size()] != ' ';
         ++next) {
        std::istringstream words(lines[next].substr(indent.size()));
        std::string word;
        words >> word;
        if (word == "type") {
            if (next != first) {
                break;  // a sibling sub-record's dump follows at the same depth
            }
            std::string hex;
            words >> hex;
            if (hex != "-") {
                tree.types[prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1)] = unhex(hex);
            }
            continue;
        }
        EXPECT_EQ(word, "field") << lines[next];
        std::string nameHex;
        int revision[4];
        OracleField field;
        words >> nameHex >> field.flags >> revision[0] >> revision[1] >> revision[2] >>
            revision[3] >> field.kind;
        std::getline(words >> std::ws, field.payload);
        if (field.kind == 5 || field.kind == 7) {
            field.payload = unhex(field.payload);
        }
        if (field.kind == 7 && !field.payload.empty() && field.payload.back() == '\0') {
            field.payload.pop_back();  // a path's data holds its terminator
        }
        const std::string path = prefix + unhex(nameHex);
        if (field.kind == 6) {
            subrecords.push_back(path);
        }
        tree.fields[path] = field;
    }
    for (const std::string& path : subrecords) {
        readOracleRecord(lines, next, depth + 1, path + "/", tree);
    }
}

// Serialises a copy of `record`, has the oracle decode it and parses the dump.
inline OracleTree oracleTree(const VlRecord& record) {
    VlRecord copy(record);
    copy.serialize();
    vl_test_process::TempDir dir;
    const std::string file = dir.file("record.bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(copy.getBuffer()->data()),
               static_cast<std::streamsize>(copy.getBuffer()->size()));
    const auto result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py", "tree", file});
    EXPECT_EQ(result.exitCode, 0) << result.err;

    std::vector<std::string> lines;
    std::istringstream text(result.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    OracleTree tree;
    size_t next = 0;
    readOracleRecord(lines, next, 0, "", tree);
    return tree;
}

// Holds the thread that runs it (a task group's, a pool's only worker) until `open` is ready, so
// that what is queued behind it waits. `entered` is set once it holds the thread: work queued
// before that could run ahead of the gate.
class GateTask : public VlTask {
  public:
    GateTask(std::promise<void>& entered, std::shared_future<void> open)
        : m_entered(entered), m_open(std::move(open)) {}
    void execute() override {
        m_entered.set_value();
        m_open.wait();
    }

  private:
    std::promise<void>& m_entered;
    std::shared_future<void> m_open;
};

}  // namespace vl_ds_test
