// The byte layouts of the store's keys. Multi-byte integers are big-endian; texts are in the
// stored UTF-8 form (each UTF-16 unit encoded on its own).
//
// Primary key (the record's path):
//   UTF-8 of the path text, then 00. No length prefix.
// Change-id index key (8 bytes):
//   the record's change id "ch", signed 64-bit, two's complement.
// Object-type index key (variable):
//   0      8  bucket id of the record's path as an unsigned 32-bit number widened to 64 bits
//             (a path without a bucket, -1, gives 00 00 00 00 FF FF FF FF)
//   8      n  UTF-8 of the record's dotted type text with its UTF-16 units in reverse order
//   8+n    1  00
//   9+n    m  UTF-8 of the record's path text
//   9+n+m  1  00
// Reversing the type text puts the root-most name first, so a type and every type derived
// from it share the prefix of that type's reversed text; within a bucket the keys of one exact
// type come first (00 sorts before "."), in path order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/path/vl_path.h"

class VlContigBuf;

namespace vl_bdb_keys {

constexpr size_t kChangeIdKeySize = 8;
constexpr size_t kBucketSize = 8;

void appendPrimaryKey(VlContigBuf& out, const VlPath& path);
// The path of a primary key; false when the bytes hold no zero terminator.
bool parsePrimaryKey(const uint8_t* data, size_t size, VlPath& path);
// Whether the bytes are a primary key as appendPrimaryKey writes them: one zero, the last.
bool isPrimaryKey(const uint8_t* data, size_t size);

void appendChangeIdKey(VlContigBuf& out, int64_t changeId);
// False unless the key is exactly 8 bytes.
bool parseChangeIdKey(const uint8_t* data, size_t size, int64_t& changeId);

// `bucket` as VlPath::getBucketId gives it (-1 for none); only its low 32 bits are kept.
void appendObjectTypeKey(VlContigBuf& out, int64_t bucket, const std::u16string& typeText,
                         const VlPath& path);

struct ObjectTypeKey {
    uint64_t bucket = 0;
    std::u16string typeText;  // restored to its dotted order
    VlPath path;
};
// False for a key that is cut short, lacks a terminator or holds bytes past the path's.
bool parseObjectTypeKey(const uint8_t* data, size_t size, ObjectTypeKey& key);

// The 64-bit bucket field of a bucket id (-1 gives 0x00000000FFFFFFFF).
uint64_t bucketField(int64_t bucket);

}  // namespace vl_bdb_keys
