// Writing records: compaction of the reachable block tree and the serialised form.
#include <algorithm>
#include <cassert>
#include <functional>
#include <string_view>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"

using namespace vl_record;

namespace {

bool isShareable(uint8_t type) {
    return type == kRevisionBlock || (type >= kNullBlock && type <= kBinaryBlock);
}

// Where the shareable blocks copied so far went, by their byte image: an open-addressing
// table in one array (a record has a few hundred such leaves; a hash map's node per leaf made
// the allocator a visible share of every serialise).
class CopiedLeaves {
  public:
    // The offset an equal image was copied to before, or `at`, recorded for the image.
    uint32_t findOrAdd(std::string_view image, uint32_t at) {
        if (2 * (m_count + 1) > m_slots.size()) {
            grow();
        }
        const size_t mask = m_slots.size() - 1;
        for (size_t i = std::hash<std::string_view>{}(image)&mask;; i = (i + 1) & mask) {
            Entry& entry = m_slots[i];
            if (entry.image.data() == nullptr) {
                entry = Entry{image, at};
                ++m_count;
                return at;
            }
            if (entry.image == image) {
                return entry.at;
            }
        }
    }

  private:
    // An empty entry has no image; every copied image points into the source buffer.
    struct Entry {
        std::string_view image;
        uint32_t at = 0;
    };

    void grow() {
        std::vector<Entry> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(64, 2 * old.size()), Entry{});
        m_count = 0;
        for (const Entry& entry : old) {
            if (entry.image.data() != nullptr) {
                findOrAdd(entry.image, entry.at);
            }
        }
    }

    std::vector<Entry> m_slots;  // a power of two in size, at most half full
    size_t m_count = 0;
};

// Copies blocks depth-first in slot order from `src` to the end of `dest`. Value and revision
// blocks with the same byte image are written once and referenced from every slot that holds
// one; TOCs keep only their used slots.
class Compactor {
  public:
    Compactor(const VlContigBuf& src, VlContigBuf& dest) : m_src(src), m_dest(dest) {}

    uint32_t copy(uint32_t offset) {
        const VlRecordBlock block = blockAt(m_src, offset);
        if (block.type == kTocBlock) {
            return copyToc(block);
        }
        const std::string_view image(
            reinterpret_cast<const char*>(m_src.rangeAt(block.offset, block.end - block.offset)),
            block.end - block.offset);
        const auto at = static_cast<uint32_t>(m_dest.size());
        if (isShareable(block.type)) {
            // Invariant: shared blocks are leaves. The reader rejects value and revision blocks
            // with slots and the setters never write one; a shared block with slots would be
            // reached twice, which the reader rejects when the result is read back.
            assert(block.slotCount == 0);
            const uint32_t known = m_copied.findOrAdd(image, at);
            if (known != at) {
                return known;
            }
        }
        m_dest.append(image.data(), image.size());
        for (uint64_t i = 0; i < block.slotCount; ++i) {
            const uint32_t child = block.slot(m_src, i);
            const uint32_t copied = child != 0 ? copy(child) : 0;
            m_dest.putU32(at + (block.slotPosition(i) - block.offset), copied);
        }
        return at;
    }

  private:
    uint32_t copyToc(const VlRecordBlock& block) {
        if (block.dataLength() < kTocDataSize) {
            throwPastEnd();
        }
        const uint32_t used = m_src.getU32(block.dataOffset);
        if (used > block.slotCount) {
            throwPastEnd();
        }
        const auto at = static_cast<uint32_t>(m_dest.allocateBlock(
            kTocBlock, used, kTocDataSize, VlContigBuf::kLeaveSlotsUninitialised));
        const VlRecordBlock copied = blockAt(m_dest, at);
        m_dest.putU32(copied.dataOffset, used);
        for (uint32_t i = 0; i < used; ++i) {
            const uint32_t child = block.slot(m_src, i);
            const uint32_t offset = child != 0 ? copy(child) : 0;
            m_dest.putU32(copied.slotPosition(i), offset);
        }
        return at;
    }

    const VlContigBuf& m_src;
    VlContigBuf& m_dest;
    // Byte images point into `m_src`, which does not change while we copy.
    CopiedLeaves m_copied;
};

}  // namespace

uint32_t VlRecord::compactInto(VlContigBuf& dest) const {
    requireBound(u"invalid record header, no TOC block");
    return Compactor(m_slot->bytes(), dest).copy(m_root);
}

void VlRecord::serialize() {
    requireBound(u"invalid record header, no TOC block");
    auto out = std::make_shared<VlContigBuf>();
    out->ensureCapacity(m_slot->bytes().size() + kHeaderSize);
    out->appendU32(0);
    out->append(kTag, kTagSize);
    out->appendByte(kMajorVersion);
    out->appendByte(kMinorVersion);
    out->appendU32(0);
    const uint32_t root = compactInto(*out);
    out->putU32(0, static_cast<uint32_t>(out->size()));
    out->putU32(kRootOffsetOffset, root);
    parse(*this, std::move(out));
}

bool VlRecord::isInParsedForm() const {
    if (m_slot == nullptr || !m_slot->isPristine()) {
        return false;
    }
    const VlContigBuf& bytes = m_slot->bytes();
    return bytes.size() >= kHeaderSize && bytes.getU32(0) == bytes.size() &&
           bytes.getU32(kRootOffsetOffset) == m_root;
}

void VlRecord::write(VlBufWriter& writer) {
    requireBound(u"invalid record: record is not bound");
    // Bytes that were parsed and not changed since are written as they came; anything else is
    // serialised first, so that a reader of the stream finds the length it announces.
    if (!isInParsedForm()) {
        serialize();
    }
    const VlContigBuf& out = m_slot->bytes();
    writer.write(out.data(), out.size());
}
