// Reading records: every malformed input is rejected with its own text and changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/record/vl_record.h"
#include "test_record_dump.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out a serialised record by hand. Blocks are appended in call order, so children are made
// before the parents that point at them.
class Assembler {
  public:
    // The header is 20 bytes: total size in 0-3, the tag in 4-13, the version in 14-15 and the
    // root's offset in 16-19. Copying ten bytes takes the nine letters and their closing NUL. Size
    // and root stay zero until finish fills them in.
    Assembler() : m_out(20, 0) {
        const char tag[] = "VELMORANT";
        std::copy(tag, tag + 10, m_out.begin() + 4);
        m_out[14] = 5;
    }

    // Values below 253 take one byte. Larger ones start with a marker: 0xFF and two big-endian
    // bytes, or 0xFE and four. So 252 is FC, 253 is FF 00 FD, and 65536 is FE 00 01 00 00.
    static Bytes varlen(uint64_t v) {
        if (v < 253)
            return {static_cast<uint8_t>(v)};
        if (v <= 0xFFFF)
            return {0xFF, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return {0xFE, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }

    // Appends a block: type, slots, data. Returns its offset.
    uint32_t block(uint8_t type, std::vector<uint32_t> slots, Bytes data = {}) {
        Bytes body{type};
        append(body, varlen(slots.size()));
        for (uint32_t s : slots)
            append(body, u32(s));
        append(body, data);
        // The length in front counts type, slot count, slots and data, but not itself. The block
        // made by value() is therefore 03 12 00 07: three bytes follow the length.
        return raw(varlen(body.size()), body);
    }
    // Appends raw bytes (a hand-made block); returns their offset.
    uint32_t raw(const Bytes& a, const Bytes& b = {}) {
        // The offset counts from the start of the buffer, header included. The first block lands
        // at 20, so no block has offset 0 and a slot of 0 can mean "empty".
        const auto at = static_cast<uint32_t>(m_out.size());
        append(m_out, a);
        append(m_out, b);
        return at;
    }

    uint32_t text(const std::string& s, uint8_t type = 22) {
        Bytes data(s.begin(), s.end());
        data.push_back(0);
        return block(type, {}, data);
    }
    uint32_t value() { return block(18, {}, {7}); }
    // The name's text block is appended before the field block that points at it. A field has
    // three slots (name, value, revision) and one data byte; a revision of 0 leaves that slot
    // empty.
    uint32_t field(const std::string& name, uint32_t value, uint32_t rev = 0) {
        return block(3, {text(name), value, rev}, {0});
    }
    // The used count is the block's data and is independent of the number of slots, so that cases
    // can make the two disagree or leave spare slots.
    uint32_t toc(std::vector<uint32_t> fields, uint32_t used) {
        return block(2, std::move(fields), u32(used));
    }
    uint32_t toc(std::vector<uint32_t> fields) {
        // Counted before the vector is moved from. Inside the call below, the order of the two
        // arguments would be unspecified and the count could come out as 0.
        const auto used = static_cast<uint32_t>(fields.size());
        return toc(std::move(fields), used);
    }
    uint32_t record(uint32_t toc, uint32_t type = 0) { return block(1, {toc, type}); }

    // Call it after the last block: the size is taken from the buffer as it stands now. The result
    // is a copy, which a case may then damage byte by byte.
    Bytes finish(uint32_t root) {
        put(0, static_cast<uint32_t>(m_out.size()));
        put(16, root);
        return m_out;
    }
    Bytes& bytes() { return m_out; }

    static Bytes u32(uint32_t v) {
        return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }

  private:
    static void append(Bytes& to, const Bytes& from) {
        to.insert(to.end(), from.begin(), from.end());
    }
    // Overwrites four bytes in place, so the range from `at` must already exist; for the header
    // fields the constructor sees to that.
    void put(size_t at, uint32_t v) {
        const Bytes b = u32(v);
        std::copy(b.begin(), b.end(), m_out.begin() + at);
    }

    Bytes m_out;
};

// A record nested `levels` deep through sub-record fields; the innermost holds one int field
// when `innermostField`.
Bytes nested(int levels, bool innermostField) {
    Assembler a;
    uint32_t inner = a.record(a.toc(innermostField ? std::vector<uint32_t>{a.field("v", a.value())}
                                                   : std::vector<uint32_t>{}));
    // Each level adds three blocks to the depth: record, TOC and field. With 9 levels the
    // innermost record is at depth 28 and its TOC at 29. An innermost field would be at 30, its
    // name and value at 31.
    for (int i = 0; i < levels; ++i) {
        inner = a.record(a.toc({a.field("r", inner)}));
    }
    return a.finish(inner);
}

// The smallest useful input, one field "a" with value 7, which cases damage by absolute offset. It
// is 68 bytes long and its root is at 56, so the low byte of the root offset is b[19].
Bytes valid() {
    Assembler a;
    return a.finish(a.record(a.toc({a.field("a", a.value())})));
}

Bytes fromHex(const std::string& hex) {
    Bytes out;
    // Stops before an incomplete pair, so a trailing single digit is dropped: "0a1" gives the one
    // byte 10.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

const std::string kRec = "VlRecordException";
const std::string kBuf = "VlContigBufException";
const std::string kPastEnd = "offset is passed the end of buffer";

// `make` is a function so that an input is built only when its turn comes, and the 17 MB one does
// not live through the whole table. For accepted inputs `type` stays blank and `message` holds the
// entire expected dump.
struct Case {
    const char* what;
    std::function<Bytes()> make;
    std::string type;
    std::string message;
};

// For input that is refused, the dump consists of a single "error <type> <message>" line, which is
// what the table is compared with.
std::string errorOf(const Bytes& bytes) {
    return dumpBytes(bytes);
}

}  // namespace

TEST(RecordValidation, EachFaultIsRejectedWithItsTextAndTheTargetIsUnchanged) {
    const Case cases[] = {
        {"19 bytes",
         [] {
             Bytes b = valid();
             b.resize(19);
             return b;
         },
         kRec, "invalid record: bad size"},
        {"header length 19",
         [] {
             // Only the low byte of the size field changes. The buffer keeps its 68 bytes, but the
             // size it declares is now smaller than the header.
             Bytes b = valid();
             b[3] = 19;
             return b;
         },
         kRec, "invalid record: bad size"},
        {"one more letter in the tag",
         [] {
             // Byte 13 is the NUL that ends the tag, so the nine letters still match and only a
             // comparison that includes the terminator notices.
             Bytes b = valid();
             b[13] = 'S';
             return b;
         },
         kRec, "invalid record: bad tag"},
        {"version 4.0",
         [] {
             Bytes b = valid();
             b[14] = 4;
             return b;
         },
         "VlIncompatiableVersionException",
         "Incompatible version 4.0 for type record (requires compatibility with 5.0"},
        {"root outside the buffer",
         [] {
             Bytes b = valid();
             b[19] = 0xF0;
             return b;
         },
         kBuf, kPastEnd},
        {"slot past the end",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.field("a", 5000)})));
         },
         kRec, "invalid record: bad block offset"},
        {"length wraps the 32-bit offsets",
         [] {
             Assembler a;
             // The declared length is 0xFFFFFFF0. The block starts at 20 and its length code takes
             // 5 bytes, so the end would be 25 + 0xFFFFFFF0, which is 9 in 32 bits and looks as if
             // it were inside the buffer.
             const uint32_t v = a.raw({0xFE, 0xFF, 0xFF, 0xFF, 0xF0, 18, 0});
             return a.finish(a.record(a.toc({a.field("a", v)})));
         },
         kRec, "invalid record: bad block size"},
        {"block longer than the buffer",
         [] {
             Assembler a;
             // Declares 4096 bytes. Nothing wraps here; the end simply lies beyond the buffer, and
             // the text differs from the one above.
             const uint32_t v = a.raw({0xFF, 0x10, 0x00, 18, 0});
             return a.finish(a.record(a.toc({a.field("a", v)})));
         },
         kRec, "invalid record: bad block offset or size"},
        {"slots overrun the block",
         [] {
             Assembler a;
             const uint32_t v = a.raw({3, 18, 5, 0});  // five slots in a three-byte block
             return a.finish(a.record(a.toc({a.field("a", v)})));
         },
         kRec, "invalid record: bad block size"},
        {"depth 31", [] { return nested(9, true); }, kRec,
         "invalid record: block depth is too deep"},
        {"record with one slot",
         [] {
             Assembler a;
             return a.finish(a.block(1, {a.toc({})}));
         },
         kRec, "invalid record: bad record subblock count"},
        {"record without toc",
         [] {
             Assembler a;
             return a.finish(a.record(0));
         },
         kRec, "invalid record: record has no toc block"},
        {"toc of the wrong type",
         [] {
             Assembler a;
             return a.finish(a.record(a.text("toc")));
         },
         kRec, "invalid record: toc block is not the correct type"},
        {"toc without used count",
         [] {
             Assembler a;
             return a.finish(a.record(a.block(2, {}, {0, 0, 0})));
         },
         kRec, "invalid record: bad toc block size"},
        {"used above the slot count",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.field("a", a.value())}, 2)));
         },
         kRec, "invalid record: bad toc used field count"},
        {"used slot empty",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.field("a", a.value()), 0}, 2)));
         },
         kRec, "invalid record: used toc field is zero"},
        {"used slot not a field",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.value()})));
         },
         kRec, "invalid record: field block is not the correct type"},
        {"names b then a",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.field("b", a.value()), a.field("a", a.value())})));
         },
         kRec, "invalid record: fields are out of order"},
        {"names a and a",
         [] {
             // Equal names fail like reversed ones: the order must be strictly ascending, which
             // also rules out duplicates.
             Assembler a;
             return a.finish(a.record(a.toc({a.field("a", a.value()), a.field("a", a.value())})));
         },
         kRec, "invalid record: fields are out of order"},
        {"unused slot set",
         [] {
             Assembler a;
             // The stray slot follows an empty one. Checking only the first slot after the used
             // count would miss it.
             const uint32_t x = a.field("x", a.value());
             return a.finish(
                 a.record(a.toc({a.field("a", a.value()), a.field("b", a.value()), 0, x}, 2)));
         },
         kRec, "invalid record: unused toc field is non-zero"},
        {"field with two slots",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.block(3, {a.text("a"), a.value()}, {0})})));
         },
         kRec, "invalid record: bad field subblock count"},
        {"field without flags byte",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.block(3, {a.text("a"), a.value(), 0})})));
         },
         kRec, "invalid record: bad field block size"},
        {"field without name",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.block(3, {0, a.value(), 0}, {0})})));
         },
         kRec, "invalid record: field has no name block"},
        {"field without value",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.field("a", 0)})));
         },
         kRec, "invalid record: field has no data block"},
        {"string block as revision",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.field("a", a.value(), a.text("rev"))})));
         },
         kRec, "invalid record: revision block is not the correct type"},
        {"revision of three bytes",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.field("a", a.value(), a.block(4, {}, {1, 2, 3}))})));
         },
         kRec, "invalid record: bad revision block size"},
        {"revision number running past its block",
         [] {
             Assembler a;
             // A revision is four numbers in the variable-length code. The fourth opens with 0xFE,
             // which promises four more bytes, and the block ends there.
             const uint32_t rev = a.block(4, {}, {1, 2, 3, 0xFE});
             a.raw({0, 0, 0, 0});  // the u32 would be inside the buffer, not the block
             return a.finish(a.record(a.toc({a.field("a", a.value(), rev)})));
         },
         kRec, "invalid record: bad revision block size"},
        {"name without its NUL",
         [] {
             Assembler a;
             // The zero byte appended next sits right behind the block, so a search for the NUL
             // that ignored the block's end would succeed.
             const uint32_t name = a.block(22, {}, {'a'});
             a.raw({0});
             return a.finish(a.record(a.toc({a.block(3, {name, a.value(), 0}, {0})})));
         },
         kRec, "invalid record: bad field name"},
        {"one field block in two slots",
         [] {
             Assembler a;
             // Both slots also carry the same name, yet the expected text is the one about the
             // double reference, so that is reported ahead of the ordering fault.
             const uint32_t f = a.field("a", a.value());
             return a.finish(a.record(a.toc({f, f})));
         },
         kRec, "invalid record: block is referenced twice"},
        {"one field block in two slots, past 16 MB of unreferenced bytes",
         [] {
             Assembler a;
             a.raw(Bytes(17u << 20, 0));  // large buffers keep the blocks met in a hash set
             const uint32_t f = a.field("a", a.value());
             return a.finish(a.record(a.toc({f, f})));
         },
         kRec, "invalid record: block is referenced twice"},
        {"one sub-record in two fields",
         [] {
             Assembler a;
             // A record may be pointed at once only, even when the names are distinct and in
             // order. Plain value blocks are treated differently: the accepted inputs below share
             // one between two fields.
             const uint32_t sub = a.record(a.toc({}));
             return a.finish(a.record(a.toc({a.field("a", sub), a.field("b", sub)})));
         },
         kRec, "invalid record: block is referenced twice"},
        {"a field holding its own record",
         [] {
             Assembler a;
             // The root's offset is not known while the field is being built, so the value slot
             // starts at 0 and is patched after finish. It lies 7 bytes into the block: length,
             // type and slot count take 3, the name slot 4.
             const uint32_t f = a.block(3, {a.text("a"), 0, 0}, {0});
             const uint32_t root = a.record(a.toc({f}));
             Bytes b = a.finish(root);
             const Bytes at = Assembler::u32(root);
             std::copy(at.begin(), at.end(), b.begin() + f + 3 + 4);  // value slot -> root
             return b;
         },
         kRec, "invalid record: block is referenced twice"},
        // The writer shares identical value blocks and rewrites every TOC to its used slots and
        // count: blocks it could not copy faithfully are turned away here.
        {"name and value the same string image, each with an empty slot",
         [] {
             return fromHex(
                 "0000004c56454c4d4f52414e54000500000000140a01020000001f000000000a02010000002a00"
                 "0000010f03030000003a000000430000000000081601000000006100081601000000006100");
         },
         kRec, "invalid record: value block has subblocks"},
        {"revision with a slot",
         [] {
             Assembler a;
             // The single slot is itself 0, so even an empty slot in a revision block is refused.
             return a.finish(
                 a.record(a.toc({a.field("a", a.value(), a.block(4, {0}, {1, 2, 3, 4}))})));
         },
         kRec, "invalid record: revision block has subblocks"},
        {"a TOC as a field's value",
         [] {
             return fromHex(
                 "0000004856454c4d4f52414e54000500000000140a01020000001f000000000a02010000002a00"
                 "0000010f03030000003a0000003f00000000000416006100080200000000007879");
         },
         kRec, "invalid record: toc block outside a record"},
        {"a TOC as a field's name",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({a.block(3, {a.toc({}), a.value(), 0}, {0})})));
         },
         kRec, "invalid record: toc block outside a record"},
        {"a TOC as a record's type",
         [] {
             Assembler a;
             return a.finish(a.record(a.toc({}), a.toc({})));
         },
         kRec, "invalid record: toc block outside a record"},
        {"a sub-record's type without its NUL",
         [] {
             Assembler a;
             const uint32_t type = a.block(22, {}, {'T'});
             // As with the field name above, the NUL is present in the buffer but outside the
             // type's block.
             a.raw({0});
             return a.finish(a.record(a.toc({a.field("s", a.record(a.toc({}), type))})));
         },
         kRec, "invalid record: bad type block"},
        {"root that is not a record",
         [] {
             Assembler a;
             return a.finish(a.text("root"));
         },
         kRec, "invalid record: root is not a record block"},
    };

    // The target has content and a serialised buffer before the loop. A failed parse that had
    // already cleared or replaced something would therefore show.
    VlRecord target;
    target.getOrCreateField("keep").setInt32(1);
    target.serialize();
    const VlContigBufPtr buffer = target.getBuffer();
    const std::string before = dumpRecord(target);
    for (const Case& c : cases) {
        const Bytes bytes = c.make();
        EXPECT_EQ(errorOf(bytes), "error " + c.type + " " + c.message + "\n") << c.what;
        // The same bytes are parsed a second time, now into the filled target; the comparison
        // above looks at the error text only.
        auto input = std::make_shared<VlContigBuf>();
        input->assign(bytes.data(), bytes.size());
        try {
            VlRecord::parse(target, input);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const VlException&) {
        }
        // Checks both the buffer object and the readable content, since either could change
        // without the other. The target is shared by all the cases, so one that altered it would
        // make later ones fail too.
        EXPECT_EQ(target.getBuffer(), buffer) << c.what;
        EXPECT_EQ(dumpRecord(target), before) << c.what;
    }
}

TEST(RecordValidation, UnusualButSoundInputsAreAccepted) {
    const Case cases[] = {
        {"version 5.7",
         [] {
             // Byte 15 is the minor version. A newer minor is accepted, while major version 4 was
             // refused above.
             Bytes b = valid();
             b[15] = 7;
             return b;
         },
         "", "type -\nfield 61 0 0 0 0 0 1 7\n"},
        {"depth 29, the deepest a sub-record chain reaches", [] { return nested(9, false); }, "",
         "type -\nfield 72 0 0 0 0 0 6 record\n"},
        {"spare slots, a shared value, wide length codes and gaps",
         [] {
             Assembler a;
             // Both codes are wider than needed: FF 00 07 for a length of 7, and FE with four zero
             // bytes for no slots. The length adds up as type 1, slot count 5, data 1.
             const uint32_t v = a.raw({0xFF, 0x00, 0x07, 19, 0xFE, 0, 0, 0, 0, 9});
             a.raw({0xAA, 0xBB});
             const uint32_t rev = a.block(4, {}, {0xFF, 0x00, 0x01, 2, 3, 4});
             const uint32_t f1 = a.field("a", v, rev);
             // Points at the value block that "a" already uses. Both fields read 9, and only "a"
             // has a revision.
             const uint32_t f2 = a.field("b", v);
             return a.finish(a.record(a.toc({f1, f2, 0, 0, 0}, 2), a.text("vl.x")));
         },
         "", "type 766c2e78\nfield 61 0 1 2 3 4 2 9\nfield 62 0 0 0 0 0 2 9\n"},
        {"value data read only inside its block",
         [] {
             Assembler a;
             const uint32_t t = a.block(21, {}, {0, 0, 0, 0, 0, 0, 0, 1});  // 8 of 12 bytes
             const uint32_t s = a.block(22, {}, {'a', 'b'});                // no NUL
             const uint32_t i = a.block(18, {}, {1, 2, 3});                 // bad width
             // Keeps bytes in the buffer behind the last block, so a read running over its end
             // would not hit the end of the buffer. The outcomes expected below thus depend on the
             // limits of each block.
             a.raw({0, 0, 0, 0, 0, 0});
             return a.finish(a.record(a.toc({a.field("i", i), a.field("s", s), a.field("t", t)})));
         },
         "",
         "type -\nfield 69 0 0 0 0 0 1 novalue\n"
         "field 73 0 0 0 0 0 5 error VlContigBufException offset is passed the end of buffer\n"
         "field 74 0 0 0 0 0 4 error VlContigBufException offset is passed the end of buffer\n"},
    };
    // Parsing does not judge value data: a bad value shows up as "novalue" or an error on its own
    // field while the record is accepted. The second dump must match too, so serialising has to
    // carry such values over unchanged.
    for (const Case& c : cases) {
        const Bytes bytes = c.make();
        EXPECT_EQ(dumpBytes(bytes), c.message) << c.what;
        // What was accepted serialises, and the result reads the same.
        auto input = std::make_shared<VlContigBuf>();
        input->assign(bytes.data(), bytes.size());
        VlRecord record(VlRecord::kUnbound);
        VlRecord::parse(record, input);
        record.serialize();
        EXPECT_EQ(dumpRecord(record), c.message) << c.what;
    }
}
