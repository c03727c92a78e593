// Reading records from bytes: the header check and the validation of the whole block tree, after
// which field access can trust every offset, count and type it meets.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"
#include "framework/text/vl_text_encoding.h"

using namespace vl_record;

namespace {

// The blocks with slots a walk has met, by offset: a bit per byte of a buffer up to
// kBitmapLimit bytes (one allocation per walk; a hash set's node per block made the allocator
// a visible share of every parse), a hash set beyond.
class SeenBlocks {
  public:
    explicit SeenBlocks(uint64_t size) : m_useBits(size <= kBitmapLimit) {
        if (m_useBits) {
            m_bits.assign((size + 63) / 64, 0);
        }
    }

    // False when `offset` (inside the buffer) was met before.
    bool insert(uint32_t offset) {
        if (!m_useBits) {
            return m_set.insert(offset).second;
        }
        uint64_t& word = m_bits[offset / 64];
        const uint64_t bit = uint64_t{1} << (offset % 64);
        if ((word & bit) != 0) {
            return false;
        }
        word |= bit;
        return true;
    }

  private:
    static constexpr uint64_t kBitmapLimit = 16 * 1024 * 1024;

    const bool m_useBits;
    std::vector<uint64_t> m_bits;
    std::unordered_set<uint32_t> m_set;
};

class TreeValidator {
  public:
    explicit TreeValidator(const VlContigBuf& buf) : m_buf(buf), m_seen(buf.size()) {}

    void validate(uint32_t offset, uint32_t depth) {
        if (offset >= m_buf.size()) {
            fail(u"bad block offset");
        }
        VlRecordBlock block;
        switch (readBlockFrame(m_buf, offset, block)) {
            case VlBlockFrame::kOk:
                break;
            case VlBlockFrame::kPastBuffer:
                fail(u"bad block offset or size");
            case VlBlockFrame::kWraps:
            case VlBlockFrame::kMalformed:
                fail(u"bad block size");
        }
        if (depth > kMaxDepth) {
            fail(u"block depth is too deep");
        }
        // The writer shares only leaf blocks (values, names, types, revisions). A block with
        // slots met twice would make this walk, and every later one, exponential or endless.
        if (block.slotCount > 0 && !m_seen.insert(offset)) {
            fail(u"block is referenced twice");
        }
        for (uint64_t i = 0; i < block.slotCount; ++i) {
            if (const uint32_t child = block.slot(m_buf, i)) {
                validate(child, depth + 1);
            }
        }
        switch (block.type) {
            case kRecordBlock:
                checkRecord(block);
                break;
            case kTocBlock:
                checkToc(block);
                break;
            case kFieldBlock:
                checkField(block);
                break;
            case kRevisionBlock:
                checkRevision(block);
                break;
            default:
                // A value block's data is checked when it is read.
                if (isValueBlock(block.type)) {
                    checkValue(block);
                }
                break;
        }
    }

  private:
    [[noreturn]] static void fail(const char16_t* what) {
        throwRecordError((u"invalid record: " + std::u16string(what)).c_str());
    }

    // Only for children that passed validate().
    VlRecordBlock child(uint32_t offset) const { return blockAt(m_buf, offset); }

    static bool isValueBlock(uint8_t type) { return type >= kNullBlock && type <= kBinaryBlock; }

    // The writer rewrites every TOC to its used slots and count, so a TOC anywhere but in a
    // record's first slot (as a name, a type or a value) would not read the same once written.
    void requireNoToc(uint32_t offset) const {
        if (offset != 0 && child(offset).type == kTocBlock) {
            fail(u"toc block outside a record");
        }
    }

    void checkRecord(const VlRecordBlock& block) const {
        if (block.slotCount < kRecordSlotCount) {
            fail(u"bad record subblock count");
        }
        const uint32_t toc = block.slot(m_buf, kRecordTocSlot);
        if (toc == 0) {
            fail(u"record has no toc block");
        }
        if (child(toc).type != kTocBlock) {
            fail(u"toc block is not the correct type");
        }
        // Views of sub-records load their type text whenever they are opened (a dump, a merge):
        // its NUL must lie in the block, as for field names.
        const uint32_t type = block.slot(m_buf, kRecordTypeSlot);
        requireNoToc(type);
        if (type != 0 && !hasText(child(type))) {
            fail(u"bad type block");
        }
    }

    void checkToc(const VlRecordBlock& block) const {
        if (block.dataLength() < kTocDataSize) {
            fail(u"bad toc block size");
        }
        const uint32_t used = m_buf.getU32(block.dataOffset);
        if (used > block.slotCount) {
            fail(u"bad toc used field count");
        }
        const char* previous = nullptr;
        for (uint64_t i = 0; i < block.slotCount; ++i) {
            const uint32_t slot = block.slot(m_buf, i);
            if (i >= used) {
                if (slot != 0) {
                    fail(u"unused toc field is non-zero");
                }
                continue;
            }
            if (slot == 0) {
                fail(u"used toc field is zero");
            }
            const VlRecordBlock field = child(slot);
            if (field.type != kFieldBlock) {
                fail(u"field block is not the correct type");
            }
            const char* name = blockText(m_buf, child(field.slot(m_buf, kFieldNameSlot)));
            if (previous != nullptr && std::strcmp(previous, name) >= 0) {
                fail(u"fields are out of order");
            }
            previous = name;
        }
    }

    void checkField(const VlRecordBlock& block) const {
        if (block.slotCount < kFieldSlotCount) {
            fail(u"bad field subblock count");
        }
        if (block.dataLength() < 1) {
            fail(u"bad field block size");
        }
        const uint32_t name = block.slot(m_buf, kFieldNameSlot);
        if (name == 0) {
            fail(u"field has no name block");
        }
        if (block.slot(m_buf, kFieldValueSlot) == 0) {
            fail(u"field has no data block");
        }
        const uint32_t revision = block.slot(m_buf, kFieldRevisionSlot);
        if (revision != 0 && child(revision).type != kRevisionBlock) {
            fail(u"revision block is not the correct type");
        }
        requireNoToc(name);
        requireNoToc(block.slot(m_buf, kFieldValueSlot));
        // Names are handed out as C strings into the buffer: their NUL must lie in the block.
        if (!hasText(child(name))) {
            fail(u"bad field name");
        }
    }

    bool hasText(const VlRecordBlock& block) const {
        return block.dataLength() > 0 &&
               std::memchr(m_buf.rangeAt(block.dataOffset, block.dataLength()), 0,
                           block.dataLength()) != nullptr;
    }

    // Value and revision blocks are leaves: the writer shares identical ones between every slot
    // that holds one, which for a block with slots would make it reached twice.
    void checkValue(const VlRecordBlock& block) const {
        if (block.slotCount > 0) {
            fail(u"value block has subblocks");
        }
    }

    void checkRevision(const VlRecordBlock& block) const {
        if (block.slotCount > 0) {
            fail(u"revision block has subblocks");
        }
        if (block.dataLength() < 4) {
            fail(u"bad revision block size");
        }
        uint64_t pos = block.dataOffset;
        for (int i = 0; i < 4; ++i) {
            if (!varlenFits(m_buf, pos, block.end)) {
                fail(u"bad revision block size");
            }
            m_buf.getVarlen(pos);
        }
    }

    const VlContigBuf& m_buf;
    SeenBlocks m_seen;
};

// The type text of the root block at `root`, read before validation: reads stay inside the
// buffer (its exception otherwise) and inside the blocks; false when the root has no type slot.
bool readTypeText(const VlContigBuf& buf, uint32_t root, std::u16string& text) {
    VlRecordBlock block;
    switch (readBlockFrame(buf, root, block)) {
        case VlBlockFrame::kOk:
            break;
        case VlBlockFrame::kMalformed:
            return false;  // validation rejects it
        default:
            throwPastEnd();
    }
    const uint32_t typeBlock = block.slot(buf, kRecordTypeSlot);
    if (typeBlock == 0) {
        return false;
    }
    utf8ToWide(blockText(buf, blockAt(buf, typeBlock)), text);
    return true;
}

}  // namespace

void VlRecord::validateBlock(const VlContigBuf& buffer, uint32_t offset, uint32_t depth) {
    TreeValidator(buffer).validate(offset, depth);
}

void VlRecord::parse(VlRecord& target, VlContigBufPtr bytes) {
    parseWith(target, std::move(bytes), true);
}

void VlRecord::parseCopyOfParsed(VlRecord& target, VlContigBufPtr bytes) {
    parseWith(target, std::move(bytes), false);
}

void VlRecord::parseWith(VlRecord& target, VlContigBufPtr bytes, bool validateTree) {
    const VlContigBuf& buf = *bytes;
    if (buf.size() < kHeaderSize || buf.getU32(0) < kHeaderSize) {
        throwRecordError(u"invalid record: bad size");
    }
    if (std::memcmp(buf.rangeAt(kTagOffset, kTagSize), kTag, kTagSize) != 0) {
        throwRecordError(u"invalid record: bad tag");
    }
    const uint8_t major = buf.getU8(kMajorOffset);
    if (major != kMajorVersion) {
        VL_THROW(recordLogger(),
                 VlIncompatibleVersionException(u"record", major, buf.getU8(kMinorOffset)));
    }
    const uint32_t root = buf.getU32(kRootOffsetOffset);
    std::u16string typeText;
    const bool typed = readTypeText(buf, root, typeText);
    if (validateTree) {
        validateBlock(buf, root, 1);
    }
    if (blockAt(buf, root).type != kRecordBlock) {
        throwRecordError(u"invalid record: root is not a record block");
    }

    auto slot = std::make_shared<VlRecordBufSlot>(std::move(bytes));
    slot->setPristine(true);
    target.m_slot = std::move(slot);
    target.m_root = root;
    if (typed) {
        target.m_type.setFromText(typeText);
    } else {
        target.m_type.clear();
    }
}

void VlRecord::deserialize(VlRecord& target, std::unique_ptr<VlRecordBytes> bytes) {
    auto buffer = std::make_shared<VlContigBuf>();
    const auto size = static_cast<uint64_t>(bytes->end - bytes->begin);
    if (bytes->ownsMemory && bytes->begin != nullptr) {
        buffer->adopt(bytes->begin, size, static_cast<uint64_t>(bytes->capacityEnd - bytes->begin));
        *bytes = VlRecordBytes();
    } else if (size > 0) {
        buffer->assign(bytes->begin, size);
    }
    bytes.reset();
    parse(target, std::move(buffer));
}

void VlRecord::read(VlBufReader& reader) {
    const uint32_t length = reader.readU32();
    if (length < 4) {
        throwRecordError(u"invalid record: bad size");
    }
    // A hostile length must not make us reserve what the stream does not hold.
    if (reader.available() < length - 4ull) {
        VL_THROW(recordLogger(), VlIoException(u"Incomplete Read"));
    }
    auto buffer = std::make_shared<VlContigBuf>();
    buffer->setSize(length);
    buffer->putU32(0, length);
    if (length > 4) {
        reader.read(buffer->pointerAt(4), length - 4);
    }
    parse(*this, std::move(buffer));
}
