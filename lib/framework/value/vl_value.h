#pragma once

#include <cstdint>
#include <string>

#include "framework/buffer/vl_contig_buf.h"
#include "framework/value/vl_timestamp.h"
#include "framework/value/vl_value_format.h"

class VlLogMsg;
class VlPath;

// VlValue: the typed scalar of records, query operands and configuration
// checks. It is a handle on one value block in a VlContigBuf: a value read
// from a record shares the record's buffer; a value built alone owns a
// buffer holding just its block.
//
// Setters never change a buffer that another holder shares: they write into
// a fresh buffer unless this value alone holds its own. Getters report a kind
// mismatch by returning false; a block whose data is shorter than its kind
// needs (or a string without its terminating zero) raises
// VlContigBufException "offset is passed the end of buffer". Every read stays
// inside the value's own block.
//
// A value belongs to one thread at a time; several values may read one
// shared buffer from several threads.
class VlValue {
  public:
    VlValue() = default;
    VlValue(int32_t v);  // NOLINT(google-explicit-constructor): values stand in for scalars
    VlValue(uint32_t v);
    VlValue(bool v);
    VlValue(const char* text);  // the bytes as they are
    VlValue(const std::string& text);
    VlValue(const VlTimestamp& time);
    VlValue(const char16_t* text);  // stored as UTF-8
    VlValue(const std::u16string& text);
    VlValue(const VlValue&) = default;
    VlValue& operator=(const VlValue&) = default;

    // `bits` is the 64-bit pattern (callers sign-extend signed inputs);
    // `blockType` is kVlBlockInt or kVlBlockUInt. Takes 0, 1, 2, 4 or 8 bytes.
    void setInteger(uint64_t bits, uint8_t blockType);
    void setBool(bool v);
    void setString(const std::u16string& text);
    void setString(const std::string& bytes);
    void setTime(const VlTimestamp& time);
    void setPath(const VlPath& path);
    void setBinary(const void* data, uint64_t length);

    int getKind() const;
    // Exactly that block type with 0, 1, 2, 4 or 8 data bytes; out = 0 on failure.
    bool getInteger(uint8_t blockType, uint64_t& out) const;
    bool getBool(bool& out) const;                 // out = false on failure
    bool getString(std::u16string& out) const;     // out cleared on failure
    bool getNarrowString(std::string& out) const;  // raw bytes; out cleared on failure
    bool getPath(VlPath& out) const;               // out reset on failure
    bool getTime(VlTimestamp& out) const;          // out untouched on failure
    // The block's data whatever the kind; null and 0 without a buffer.
    void getBinary(const uint8_t*& data, uint64_t& length) const;

    // The value becomes null.
    void reset();
    // Points at a block of a buffer owned elsewhere (a record field's value).
    void share(const VlContigBufPtr& buffer, uint64_t offset);
    // Appends this value's whole block to `target` (a null block when there is
    // no buffer) and returns its offset there. A block that carries sub-block
    // slots, or whose type is not a value type, is written as a plain block of
    // its kind (binary for the latter) holding the same data.
    uint64_t copyBlockTo(VlContigBuf& target) const;
    // Leaves the value owning a buffer that holds just its block.
    void compact();

    const VlContigBufPtr& buffer() const { return m_buffer; }
    uint64_t offset() const { return m_offset; }

    // Comparisons. Values are comparable when both read as the first one's
    // kind (int, uint, bool, time, string or path); a binary first operand
    // compares with the second's data bytes whatever its kind. Null is never
    // comparable; every predicate is false for values that are not.
    static bool lessThan(const VlValue& a, const VlValue& b, bool& comparable);
    static bool greaterThan(const VlValue& a, const VlValue& b, bool& comparable);
    static bool lessOrEqual(const VlValue& a, const VlValue& b, bool& comparable);
    static bool greaterOrEqual(const VlValue& a, const VlValue& b, bool& comparable);
    // Same kind and the same data bytes (both null counts as equal).
    // `kindsMatch` reports whether the kinds were the same.
    static bool equals(const VlValue& a, const VlValue& b, bool& kindsMatch);
    // Same kind and different data; values of different kinds are neither.
    static bool differsFrom(const VlValue& a, const VlValue& b, bool& kindsMatch);

    // Appends the one-line form: "[value int 5]", "[value string 'x']".
    void dump(std::u16string& out) const;
    // Appends `depth` tabs and <value type="N">content</value> and a line end;
    // strings and paths are XML-escaped, binary data is Base64 in lines of 72.
    void dumpXml(std::u16string& out, int depth) const;

  private:
    // The buffer a setter writes into: this value's own when unshared (emptied),
    // else a new one.
    VlContigBuf& prepareBuffer();
    uint8_t blockType() const;
    // The data of the value's block, checked to lie inside the buffer.
    const uint8_t* blockData(uint64_t& length) const;
    bool getText(uint8_t blockType, std::u16string& out) const;

    VlContigBufPtr m_buffer;
    uint64_t m_offset = 0;
};

// The zero-terminated UTF-8 text at `offset` decoded to UTF-16; raises
// "offset is passed the end of buffer" when no zero byte follows inside the buffer.
std::u16string wideStringAt(const VlContigBuf& buffer, uint64_t offset);

// Writes the one-line form.
VlLogMsg& operator<<(VlLogMsg& msg, const VlValue& value);
