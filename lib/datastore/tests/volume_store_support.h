// Helpers for the volume layer's tests on Berkeley DB stores: the primary records of a closed
// store as db5.3_dump shows them, decoded by the independent record reader.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/datastore_test_support.h"

namespace vl_store_test {

// The value bytes (hex) of the primary record at `path` in the closed store; none when absent.
inline std::optional<std::string> storedHex(const std::string& env, const std::string& path) {
    const std::string keyHex = vl_bdb_test::hexOf(path);
    for (const auto& line : vl_bdb_test::pairs(
             vl_bdb_test::dump(env, "default_db.bdb", "default_db.bdb", "primary"))) {
        if (line.size() == 6 && line[1] == keyHex) {
            return line[5];
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> storedHex(const std::string& env, const std::u16string& path) {
    return storedHex(env, wideToOsUtf8(path));
}

// The primary record at `path` of the closed store, decoded by the record oracle's tree dump.
inline vl_ds_test::OracleTree storedTree(const std::string& env, const std::string& path) {
    const std::optional<std::string> hex = storedHex(env, path);
    if (!hex) {
        ADD_FAILURE() << "no record at " << path;
        return {};
    }
    vl_test_process::TempDir dir;
    const std::string file = dir.file("record.bin");
    std::ofstream(file, std::ios::binary) << vl_ds_test::unhex(*hex);
    const auto result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py", "tree", file});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream text(result.out);
    for (std::string l; std::getline(text, l);) {
        lines.push_back(l);
    }
    vl_ds_test::OracleTree tree;
    size_t next = 0;
    vl_ds_test::readOracleRecord(lines, next, 0, "", tree);
    return tree;
}

inline vl_ds_test::OracleTree storedTree(const std::string& env, const std::u16string& path) {
    return storedTree(env, wideToOsUtf8(path));
}

}  // namespace vl_store_test
