/*
 * Writes and parses the byte strings that serve as keys in the primary and its indexes. Berkeley
 * DB compares them bytewise, so the layouts decide the order in which walks meet records. The
 * parsers report malformed bytes by returning false and then leave their output arguments
 * unchanged.
 */
#include "datastore/bdb/vl_bdb_keys.h"

#include <algorithm>
#include <cstring>

#include "framework/buffer/vl_contig_buf.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_bdb_keys {

namespace {

// The text of the zero-terminated UTF-8 run at [data, end); false without a terminator.
bool readTerminatedUtf8(const uint8_t* data, const uint8_t* end, std::u16string& text,
                        const uint8_t*& next) {
    // The search is bounded by end, which proves the text stops inside the buffer before
    // utf8ToWide, which is given no length, reads it. An empty range gives false.
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, end - data));
    if (zero == nullptr) {
        return false;
    }
    utf8ToWide(reinterpret_cast<const char*>(data), text);
    next = zero + 1;
    return true;
}

}  // namespace

void appendPrimaryKey(VlContigBuf& out, const VlPath& path) {
    out.appendUtf8(path.getText().c_str());
}

bool parsePrimaryKey(const uint8_t* data, size_t size, VlPath& path) {
    std::u16string text;
    const uint8_t* next = nullptr;
    if (data == nullptr || !readTerminatedUtf8(data, data + size, text, next)) {
        return false;
    }
    path.setPath(text);
    return true;
}

bool isPrimaryKey(const uint8_t* data, size_t size) {
    // The first zero must be the last byte: "/a" 00 passes, while "/a" 00 "b" 00 fails because its
    // first zero is at offset 2, not 4.
    return data != nullptr && size != 0 && std::memchr(data, 0, size) == data + size - 1;
}

void appendChangeIdKey(VlContigBuf& out, int64_t changeId) {
    out.appendU64(static_cast<uint64_t>(changeId));
}

bool parseChangeIdKey(const uint8_t* data, size_t size, int64_t& changeId) {
    if (data == nullptr || size != kChangeIdKeySize) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < kChangeIdKeySize; ++i) {
        // The most significant byte comes first, so a key ending in 01 02 gives (1 << 8) | 2 =
        // 258.
        value = (value << 8) | data[i];
    }
    changeId = static_cast<int64_t>(value);
    return true;
}

uint64_t bucketField(int64_t bucket) {
    // The 32-bit cast comes before widening, so -1 becomes 4294967295 and its upper four bytes
    // stay zero.
    return static_cast<uint32_t>(bucket);
}

void appendObjectTypeKey(VlContigBuf& out, int64_t bucket, const std::u16string& typeText,
                         const VlPath& path) {
    out.appendU64(bucketField(bucket));
    // "B.A" is stored as "A.B", so it shares a prefix with its base "A".
    const std::u16string reversed(typeText.rbegin(), typeText.rend());
    out.appendUtf8(reversed.c_str());
    out.appendUtf8(path.getText().c_str());
}

bool parseObjectTypeKey(const uint8_t* data, size_t size, ObjectTypeKey& key) {
    if (data == nullptr || size < kBucketSize) {
        return false;
    }
    uint64_t bucket = 0;
    for (size_t i = 0; i < kBucketSize; ++i) {
        bucket = (bucket << 8) | data[i];
    }
    const uint8_t* end = data + size;
    const uint8_t* next = nullptr;
    std::u16string reversed;
    std::u16string pathText;
    // The first call moves next to the start of the path, so the order matters; the last test
    // rejects trailing bytes.
    if (!readTerminatedUtf8(data + kBucketSize, end, reversed, next) ||
        !readTerminatedUtf8(next, end, pathText, next) || next != end) {
        return false;
    }
    key.bucket = bucket;
    key.typeText.assign(reversed.rbegin(), reversed.rend());
    key.path.setPath(pathText);
    return true;
}

}  // namespace vl_bdb_keys
