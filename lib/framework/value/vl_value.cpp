/*
 * Keeps a typed scalar as one tagged block in a byte buffer and reads, copies, compares and prints
 * it from there. Each setter takes its buffer from prepareBuffer, writes a single block and
 * records that block's offset; the typed getters check the block type, then fetch the data range
 * through blockData. A handle may also point into a buffer that others share, so setters replace
 * such a buffer instead of writing to it, while copyBlockTo and compact take the block out of it.
 * Comparisons and text forms are built on the getters and follow the same kind mapping and length
 * checks.
 */
#include "framework/value/vl_value.h"

#include <chrono>
#include <cstring>

#include "framework/buffer/vl_contig_buf_holders.h"
#include "framework/log/vl_log_msg.h"
#include "framework/path/vl_path.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Picks the smallest stored width that holds the pattern read as unsigned: 300 takes 2 bytes,
// 70000 takes 4, and a sign-extended -1 has all 64 bits set and takes 8.
uint64_t integerWidth(uint64_t v) {
    if (v == 0) {
        return 0;
    }
    if (v <= 0xFF) {
        return 1;
    }
    if (v <= 0xFFFF) {
        return 2;
    }
    return v <= 0xFFFFFFFFull ? 4 : 8;
}

// The text of a string or path block: its data up to the zero byte, which
// must lie inside the block.
std::string_view blockText(const uint8_t* data, uint64_t length) {
    const void* zero = std::memchr(data, 0, length);
    if (zero == nullptr) {
        throwContigBufPastEnd();
    }
    return {reinterpret_cast<const char*>(data),
            static_cast<size_t>(static_cast<const uint8_t*>(zero) - data)};
}

std::u16string decodeText(std::string_view bytes) {
    std::u16string out;
    utf8ToWide(bytes, out);
    return out;
}

void appendDecimal(std::u16string& out, int64_t v) {
    VlLogMsg msg;
    msg << v;
    out += msg.view();
}

void appendUnsigned(std::u16string& out, uint64_t v) {
    VlLogMsg msg;
    msg << v;
    out += msg.view();
}

// RFC 4648 Base64 with padding, broken into lines of 72 characters, each
// ended by a newline.
void appendBase64Lines(std::u16string& out, const uint8_t* data, uint64_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr int kLineLength = 72;
    int column = 0;
    // Padding counts towards the column like data does, so a line of 72 characters holds 54 input
    // bytes (18 groups of 3).
    auto put = [&](char16_t c) {
        out.push_back(c);
        if (++column == kLineLength) {
            out.push_back(u'\n');
            column = 0;
        }
    };
    // Three bytes form a 24-bit group, cut from the top into four 6-bit indexes. A last group of
    // one or two bytes leaves the absent bits zero and is padded: the single byte 0x4D gives
    // indexes 19 and 16, hence "TQ==".
    for (uint64_t i = 0; i < length; i += 3) {
        const uint64_t n = length - i < 3 ? length - i : 3;
        uint32_t group = uint32_t{data[i]} << 16;
        if (n > 1) {
            group |= uint32_t{data[i + 1]} << 8;
        }
        if (n > 2) {
            group |= data[i + 2];
        }
        put(kAlphabet[(group >> 18) & 0x3F]);
        put(kAlphabet[(group >> 12) & 0x3F]);
        put(n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        put(n > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    // A full last line already got its newline from `put`; empty input produces no line at all.
    if (column != 0) {
        out.push_back(u'\n');
    }
}

}  // namespace

VlTimestamp VlTimestamp::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    VlTimestamp t;
    t.seconds = micros / 1000000;
    int64_t rest = micros % 1000000;
    // Integer division truncates towards zero, so a clock before 1970 leaves a negative rest.
    // Borrowing one second keeps the microseconds in 0..999999: one microsecond before the epoch
    // becomes -1 seconds and 999999 microseconds.
    if (rest < 0) {
        rest += 1000000;
        --t.seconds;
    }
    t.microseconds = static_cast<uint32_t>(rest);
    return t;
}

// ---- Construction and setters ------------------------------------------------------------------

VlValue::VlValue(int32_t v) {
    // Sign extension fills the upper half of a negative number, so -5 is stored in 8 bytes while 5
    // needs only one.
    setInteger(static_cast<uint64_t>(static_cast<int64_t>(v)), kVlBlockInt);
}

VlValue::VlValue(uint32_t v) {
    setInteger(v, kVlBlockUInt);
}

VlValue::VlValue(bool v) {
    setBool(v);
}

// `text` must be a non-null, zero-terminated string, since std::string is built from it.
VlValue::VlValue(const char* text) {
    setString(std::string(text));
}

VlValue::VlValue(const std::string& text) {
    setString(text);
}

VlValue::VlValue(const VlTimestamp& time) {
    setTime(time);
}

VlValue::VlValue(const char16_t* text) {
    setString(std::u16string(text));
}

VlValue::VlValue(const std::u16string& text) {
    setString(text);
}

// Only a sole holder may reuse its buffer, because emptying it would wipe the blocks other handles
// point at. The previous block is gone and m_offset is stale after this call, so a setter must
// write a new block and store its offset before anything is read.
VlContigBuf& VlValue::prepareBuffer() {
    if (m_buffer && holdsBufferAlone(m_buffer)) {
        m_buffer->setSize(0);
    } else {
        m_buffer = std::make_shared<VlContigBuf>();
    }
    return *m_buffer;
}

void VlValue::setInteger(uint64_t bits, uint8_t blockType) {
    VlContigBuf& buf = prepareBuffer();
    const uint64_t width = integerWidth(bits);
    m_offset = buf.allocateBlock(blockType, 0, width, VlContigBuf::kLeaveDataUninitialised);
    uint8_t* data = buf.pointerAtOrEnd(buf.dataOffset(m_offset));
    // The data bytes were left unset by allocateBlock; this fills all of them from last to first,
    // which puts the most significant byte in front: 300 (0x012C) becomes 01 2C. Zero has width 0,
    // so its block carries no data.
    for (uint64_t i = width; i > 0; --i) {
        data[i - 1] = static_cast<uint8_t>(bits);
        bits >>= 8;
    }
}

void VlValue::setBool(bool v) {
    VlContigBuf& buf = prepareBuffer();
    // What is appended between beginBlock and endBlock is the block's data; endBlock returns the
    // offset that later reads start from.
    buf.beginBlock(kVlBlockBool);
    buf.appendByte(v ? 1 : 0);
    m_offset = buf.endBlock();
}

void VlValue::setString(const std::u16string& text) {
    VlContigBuf& buf = prepareBuffer();
    buf.beginBlock(kVlBlockString);
    // Handed over as a zero-terminated pointer, so text behind an embedded zero unit is not
    // stored.
    buf.appendUtf8(text.c_str());
    m_offset = buf.endBlock();
}

void VlValue::setString(const std::string& bytes) {
    VlContigBuf& buf = prepareBuffer();
    buf.beginBlock(kVlBlockString);
    // All bytes are stored, embedded zeros included, but the text getters stop at the first zero:
    // the three bytes 'a', 0, 'b' read back as "a", while equals, which looks at the raw data,
    // still tells them from a plain "a".
    buf.append(bytes.data(), bytes.size());
    buf.appendByte(0);
    m_offset = buf.endBlock();
}

void VlValue::setTime(const VlTimestamp& time) {
    VlContigBuf& buf = prepareBuffer();
    buf.beginBlock(kVlBlockTime);
    // These 8 bytes and the 4 below make up kVlTimeDataLength; getTime reads them back in this
    // order. The cast keeps the bit pattern of seconds before 1970.
    buf.appendU64(static_cast<uint64_t>(time.seconds));
    buf.appendU32(time.microseconds);
    m_offset = buf.endBlock();
}

void VlValue::setPath(const VlPath& path) {
    VlContigBuf& buf = prepareBuffer();
    buf.beginBlock(kVlBlockPath);
    buf.appendUtf8(path.getText().c_str());
    m_offset = buf.endBlock();
}

// The value's own buffer may be emptied before the bytes are copied, so `data` must come from
// elsewhere.
void VlValue::setBinary(const void* data, uint64_t length) {
    VlContigBuf& buf = prepareBuffer();
    buf.beginBlock(kVlBlockBinary);
    buf.append(data, length);
    m_offset = buf.endBlock();
}

// ---- Getters -----------------------------------------------------------------------------------

uint8_t VlValue::blockType() const {
    // Needs a buffer: callers test m_buffer first, directly or through getKind.
    return m_buffer->blockType(m_offset);
}

const uint8_t* VlValue::blockData(uint64_t& length) const {
    const uint64_t data = m_buffer->dataOffset(m_offset);
    length = m_buffer->dataLength(m_offset);
    return m_buffer->rangeAt(data, length);
}

int VlValue::getKind() const {
    if (!m_buffer) {
        return kVlKindNull;
    }
    switch (blockType()) {
        case kVlBlockNull:
            return kVlKindNull;
        case kVlBlockInt:
            return kVlKindInt;
        case kVlBlockUInt:
            return kVlKindUInt;
        case kVlBlockBool:
            return kVlKindBool;
        case kVlBlockTime:
            return kVlKindTime;
        case kVlBlockString:
            return kVlKindString;
        case kVlBlockPath:
            return kVlKindPath;
        default:
            return kVlKindBinary;
    }
}

bool VlValue::getInteger(uint8_t type, uint64_t& out) const {
    out = 0;
    if (!m_buffer || blockType() != type) {
        return false;
    }
    uint64_t length = 0;
    const uint8_t* data = blockData(length);
    // A length of 0 is valid and means the number zero, as setInteger writes it. A width such as 3
    // is refused although getKind still reports an integer, so callers cannot rely on the kind
    // alone.
    if (length != 0 && length != 1 && length != 2 && length != 4 && length != 8) {
        return false;
    }
    out = loadBigEndian(data, length);
    return true;
}

bool VlValue::getBool(bool& out) const {
    out = false;
    if (getKind() != kVlKindBool) {
        return false;
    }
    uint64_t length = 0;
    const uint8_t* data = blockData(length);
    // An empty bool block raises instead of passing for false. Extra bytes are ignored, and a
    // nonzero first byte counts as true.
    if (length < 1) {
        throwContigBufPastEnd();
    }
    out = data[0] != 0;
    return true;
}

// Strings and paths share one layout and differ only in block type, so this serves both. The type
// must match exactly: a path is not readable as a string.
bool VlValue::getText(uint8_t type, std::u16string& out) const {
    out.clear();
    if (!m_buffer || blockType() != type) {
        return false;
    }
    uint64_t length = 0;
    const uint8_t* data = blockData(length);
    out = decodeText(blockText(data, length));
    return true;
}

bool VlValue::getString(std::u16string& out) const {
    return getText(kVlBlockString, out);
}

bool VlValue::getNarrowString(std::string& out) const {
    out.clear();
    if (getKind() != kVlKindString) {
        return false;
    }
    uint64_t length = 0;
    const uint8_t* data = blockData(length);
    // No decoding takes place, so bytes that are not valid UTF-8 come back unchanged, up to the
    // first zero.
    out = std::string(blockText(data, length));
    return true;
}

bool VlValue::getPath(VlPath& out) const {
    std::u16string text;
    if (!getText(kVlBlockPath, text)) {
        out = VlPath();
        return false;
    }
    out = VlPath(text);
    return true;
}

bool VlValue::getTime(VlTimestamp& out) const {
    if (getKind() != kVlKindTime) {
        return false;
    }
    uint64_t length = 0;
    const uint8_t* data = blockData(length);
    // Only data that is too short is an error; bytes after the first twelve are ignored.
    if (length < kVlTimeDataLength) {
        throwContigBufPastEnd();
    }
    out.seconds = static_cast<int64_t>(loadBigEndian(data, 8));
    out.microseconds = static_cast<uint32_t>(loadBigEndian(data + 8, 4));
    return true;
}

// The returned pointer leads into the buffer and is not a copy, so it must not be used after this
// value is set again or the buffer goes away.
void VlValue::getBinary(const uint8_t*& data, uint64_t& length) const {
    if (!m_buffer) {
        data = nullptr;
        length = 0;
        return;
    }
    data = blockData(length);
}

// ---- Handle operations -------------------------------------------------------------------------

void VlValue::reset() {
    // Drops only this handle's hold; other holders keep the buffer and its blocks.
    m_buffer.reset();
    m_offset = 0;
}

// The offset is taken as given and must be the start of a block in `buffer`. Passing a null buffer
// makes the value null.
void VlValue::share(const VlContigBufPtr& buffer, uint64_t offset) {
    m_buffer = buffer;
    m_offset = offset;
}

uint64_t VlValue::copyBlockTo(VlContigBuf& target) const {
    if (!m_buffer) {
        return target.allocateBlock(kVlBlockNull, 0, 0, 0);
    }
    const uint8_t type = blockType();
    // Walks the block header: a varlen number, the type byte, then the varlen count of sub-block
    // slots. getVarlen moves `countAt` past what it reads.
    uint64_t countAt = m_offset;
    m_buffer->getVarlen(countAt);
    ++countAt;  // type byte
    const bool valueType = type >= kVlBlockNull && type <= kVlBlockBinary;
    // Without slots the block holds no offsets, so its bytes mean the same at a new position and
    // can be copied verbatim. Its new offset is the target's size before the append.
    if (valueType && m_buffer->getVarlen(countAt) == 0) {
        const uint64_t length = m_buffer->blockLength(m_offset);
        const uint8_t* block = m_buffer->rangeAt(m_offset, length);
        const uint64_t at = target.size();
        target.append(block, length);
        return at;
    }
    // A value is its kind and data. Sub-block offsets (which only a foreign writer puts into a
    // value block) mean nothing in another buffer, and a structural block type in a value slot
    // would make the target's walks follow them, so the copy is a plain block of that kind.
    uint64_t length = 0;
    const uint8_t* data = blockData(length);
    const std::string bytes(reinterpret_cast<const char*>(data), length);
    // An unknown type is written as binary because getKind reads it as binary too, so the copy
    // keeps the kind of its source.
    target.beginBlock(valueType ? type : kVlBlockBinary);
    target.append(bytes.data(), bytes.size());
    return target.endBlock();
}

void VlValue::compact() {
    if (!m_buffer) {
        return;
    }
    const uint64_t length = m_buffer->blockLength(m_offset);
    // Capacity is compared rather than size, so spare memory also leads to a copy. When it equals
    // the block's length, the buffer has room for nothing but this block.
    if (m_buffer.use_count() == 1 && m_buffer->capacity() == length) {
        return;
    }
    // The copy is complete before m_buffer is replaced, since the source range lies in the old
    // buffer. The block then starts at offset 0.
    auto fresh = std::make_shared<VlContigBuf>();
    fresh->assign(m_buffer->rangeAt(m_offset, length), length);
    m_buffer = std::move(fresh);
    m_offset = 0;
}

// ---- Comparison --------------------------------------------------------------------------------

namespace {

// A borrowed view of a value's data, usable only while that value keeps its buffer unchanged; null
// and 0 for a value without one.
struct Operand {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
};

Operand dataOf(const VlValue& v) {
    Operand o;
    v.getBinary(o.data, o.length);
    return o;
}

int64_t asSigned(uint64_t bits) {
    return static_cast<int64_t>(bits);
}

}  // namespace

// A false result has two meanings, "not less" and "no answer"; only `comparable` tells them apart,
// so callers must look at it. It turns true only once the operands have been found fit to compare.
bool VlValue::lessThan(const VlValue& a, const VlValue& b, bool& comparable) {
    comparable = false;
    const int kind = a.getKind();
    // Tested before the kinds are matched, because a binary first operand accepts any second one.
    // Against a string it sees the raw bytes, terminating zero included; a second value without a
    // buffer counts as empty data.
    if (kind == kVlKindBinary) {
        comparable = true;
        const Operand x = dataOf(a);
        const Operand y = dataOf(b);
        return compareBytes(x.data, x.length, y.data, y.length) < 0;
    }
    if (kind == kVlKindNull || b.getKind() != kind) {
        return false;
    }
    switch (kind) {
        case kVlKindInt:
        case kVlKindUInt: {
            const uint8_t type = kind == kVlKindInt ? kVlBlockInt : kVlBlockUInt;
            uint64_t x = 0;
            uint64_t y = 0;
            // Matching kinds are not enough here: an integer block of an odd width fails to read,
            // and the pair stays incomparable.
            if (!a.getInteger(type, x) || !b.getInteger(type, y)) {
                return false;
            }
            comparable = true;
            // The same bits order differently by kind: all 64 set is -1 as an int, below 0, but
            // the largest number as a uint.
            return kind == kVlKindInt ? asSigned(x) < asSigned(y) : x < y;
        }
        case kVlKindBool: {
            bool x = false;
            bool y = false;
            a.getBool(x);
            b.getBool(y);
            comparable = true;
            return !x && y;
        }
        case kVlKindTime: {
            VlTimestamp x;
            VlTimestamp y;
            a.getTime(x);
            b.getTime(y);
            comparable = true;
            // Spelled out because VlTimestamp's own ordering takes microseconds as unsigned:
            // 0x80000000 sorts before 0 here, but after it there.
            if (x.seconds != y.seconds) {
                return x.seconds < y.seconds;
            }
            // Microseconds compare as signed numbers, as stored values always have.
            return static_cast<int32_t>(x.microseconds) < static_cast<int32_t>(y.microseconds);
        }
        case kVlKindString:
        case kVlKindPath: {
            const uint8_t type = kind == kVlKindString ? kVlBlockString : kVlBlockPath;
            std::u16string x;
            std::u16string y;
            a.getText(type, x);
            b.getText(type, y);
            comparable = true;
            // UTF-16 code units, unsigned, a proper prefix first.
            return x < y;
        }
        default:
            return false;
    }
}

bool VlValue::greaterThan(const VlValue& a, const VlValue& b, bool& comparable) {
    return lessThan(b, a, comparable);
}

bool VlValue::lessOrEqual(const VlValue& a, const VlValue& b, bool& comparable) {
    lessThan(a, b, comparable);
    if (!comparable) {
        return false;
    }
    bool ignored = false;
    return !lessThan(b, a, ignored);
}

bool VlValue::greaterOrEqual(const VlValue& a, const VlValue& b, bool& comparable) {
    const bool less = lessThan(a, b, comparable);
    // lessThan also returns false for values that do not compare, so negating it alone would make
    // null >= 5 true.
    return comparable && !less;
}

// Compares stored bytes, not decoded values. Setters use the narrowest width, so equal numbers set
// here match, but a 5 that another writer stored in two bytes differs from a 5 stored in one.
bool VlValue::equals(const VlValue& a, const VlValue& b, bool& kindsMatch) {
    const int kind = a.getKind();
    kindsMatch = kind == b.getKind();
    if (!kindsMatch) {
        return false;
    }
    // Settles null before any data is read, so a value without a buffer equals one that points at
    // a null block.
    if (kind == kVlKindNull) {
        return true;
    }
    const Operand x = dataOf(a);
    const Operand y = dataOf(b);
    return compareBytes(x.data, x.length, y.data, y.length) == 0;
}

// Not the plain negation of equals: int 5 and uint 5 are neither equal nor different, and both
// calls return false.
bool VlValue::differsFrom(const VlValue& a, const VlValue& b, bool& kindsMatch) {
    const bool same = equals(a, b, kindsMatch);
    return kindsMatch && !same;
}

// ---- Text forms --------------------------------------------------------------------------------

void VlValue::dump(std::u16string& out) const {
    out += u"[value ";
    switch (getKind()) {
        case kVlKindNull:
            out += u"null";
            break;
        case kVlKindInt: {
            uint64_t v = 0;
            // The result is not checked: a block of an odd width leaves `v` at 0 and prints as 0.
            getInteger(kVlBlockInt, v);
            out += u"int ";
            appendDecimal(out, asSigned(v));
            break;
        }
        case kVlKindUInt: {
            uint64_t v = 0;
            getInteger(kVlBlockUInt, v);
            out += u"uint ";
            appendUnsigned(out, v);
            break;
        }
        case kVlKindBool: {
            bool v = false;
            getBool(v);
            out += v ? u"bool 1" : u"bool 0";
            break;
        }
        case kVlKindString: {
            std::u16string text;
            getString(text);
            // The text goes in unescaped, quotes included, so this form is for reading and cannot
            // be parsed back reliably.
            out += u"string '" + text + u"'";
            break;
        }
        case kVlKindPath: {
            std::u16string text;
            getText(kVlBlockPath, text);
            out += u"path '" + text + u"'";
            break;
        }
        case kVlKindTime: {
            VlTimestamp t;
            getTime(t);
            out += u"time '";
            // Only whole seconds are printed, so times that differ just in microseconds look the
            // same.
            appendDecimal(out, t.seconds);
            out += u"'";
            break;
        }
        default: {
            const Operand d = dataOf(*this);
            out += u"binary '";
            printBinary(out, d.data, d.length);
            out += u"'";
            break;
        }
    }
    out += u"]";
}

void VlValue::dumpXml(std::u16string& out, int depth) const {
    // A negative depth counts as 0; cast directly, -1 would become an enormous tab count.
    out.append(depth > 0 ? static_cast<size_t>(depth) : 0, u'\t');
    const int kind = getKind();
    out += u"<value type=\"";
    // This is the value kind, not the block type: a string gives 5, not 22.
    appendDecimal(out, kind);
    out += u"\">";
    switch (kind) {
        case kVlKindInt: {
            uint64_t v = 0;
            getInteger(kVlBlockInt, v);
            appendDecimal(out, asSigned(v));
            break;
        }
        case kVlKindUInt: {
            uint64_t v = 0;
            getInteger(kVlBlockUInt, v);
            appendUnsigned(out, v);
            break;
        }
        case kVlKindBool: {
            bool v = false;
            getBool(v);
            out += v ? u"true" : u"false";
            break;
        }
        case kVlKindTime: {
            VlTimestamp t;
            getTime(t);
            appendDecimal(out, t.seconds);
            break;
        }
        case kVlKindString:
        case kVlKindPath: {
            std::u16string text;
            getText(kind == kVlKindString ? kVlBlockString : kVlBlockPath, text);
            out += xmlEscape(text);
            break;
        }
        case kVlKindBinary: {
            const Operand d = dataOf(*this);
            // Non-empty data ends with a newline, so the closing tag then starts on a line of its
            // own.
            appendBase64Lines(out, d.data, d.length);
            break;
        }
        default:
            break;
    }
    out += u"</value>\n";
}

std::u16string wideStringAt(const VlContigBuf& buffer, uint64_t offset) {
    const uint8_t* start = buffer.pointerAtOrEnd(offset);
    // The search for the zero byte is limited by the end of the buffer, not by a block, so
    // `offset` may point at any text inside it. An offset equal to the buffer's size leaves an
    // empty range and raises.
    return decodeText(blockText(start, buffer.size() - offset));
}

VlLogMsg& operator<<(VlLogMsg& msg, const VlValue& value) {
    std::u16string text;
    value.dump(text);
    return msg << text;
}
