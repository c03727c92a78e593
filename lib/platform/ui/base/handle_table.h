// A table that hands out handle values for the objects it owns.
//
// A value is the slot's index + 1 in its low 32 bits, the slot's generation (modulo 2^24) in the
// next 24 bits and the table's tag in the top byte: it is never 0, a value whose object was
// removed stays dead after its slot is reused, and tables with different tags never answer
// each other's values. The table is not locked; its owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ui {

// The tags of the layer's tables.
enum HandleTag : std::uint8_t {
    kGdiObjectTag = 0x01,
    kDcTag = 0x02,
    kImageListTag = 0x03,
    kModuleTag = 0x04,
    kWindowTag = 0x05,
    kMenuTag = 0x06,
    kTreeItemTag = 0x07,
    kAcceleratorTag = 0x08,
};

template <class T>
class HandleTable {
  public:
    explicit HandleTable(std::uint8_t tag) : m_tag(tag) {}

    // Takes `object` and answers its handle value.
    std::uintptr_t add(std::unique_ptr<T> object) {
        std::uint32_t index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            index = static_cast<std::uint32_t>(m_slots.size());
            m_slots.emplace_back();
        }
        m_slots[index].object = std::move(object);
        ++m_live;
        return encode(index, m_slots[index].generation);
    }

    // The object of `value`, or null for 0, a foreign value or a removed object's value.
    T* find(std::uintptr_t value) const {
        const Slot* slot = slotOf(value);
        return slot == nullptr ? nullptr : slot->object.get();
    }

    // Removes the object of `value` and hands it back (null when there is none).
    std::unique_ptr<T> remove(std::uintptr_t value) {
        Slot* slot = const_cast<Slot*>(slotOf(value));
        if (slot == nullptr) {
            return nullptr;
        }
        std::unique_ptr<T> object = std::move(slot->object);
        ++slot->generation;
        m_free.push_back(static_cast<std::uint32_t>(slot - m_slots.data()));
        --m_live;
        return object;
    }

    // The number of objects held.
    std::size_t size() const { return m_live; }

    // Calls f(value, object) for every object held.
    template <class F>
    void forEach(F f) const {
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].object) {
                f(encode(static_cast<std::uint32_t>(i), m_slots[i].generation),
                  m_slots[i].object.get());
            }
        }
    }

  private:
    struct Slot {
        std::unique_ptr<T> object;
        std::uint32_t generation = 0;
    };

    static constexpr std::uint32_t kGenerationMask = 0xFFFFFF;

    std::uintptr_t encode(std::uint32_t index, std::uint32_t generation) const {
        return (static_cast<std::uintptr_t>(m_tag) << 56) |
               (static_cast<std::uintptr_t>(generation & kGenerationMask) << 32) |
               (index + std::uintptr_t{1});
    }

    const Slot* slotOf(std::uintptr_t value) const {
        const std::uint64_t low = value & 0xFFFFFFFFu;
        if (low == 0 || low > m_slots.size()) {
            return nullptr;
        }
        const Slot& slot = m_slots[low - 1];
        if (!slot.object || (value >> 56) != m_tag ||
            (slot.generation & kGenerationMask) != ((value >> 32) & kGenerationMask)) {
            return nullptr;
        }
        return &slot;
    }

    std::uint8_t m_tag;
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
    std::size_t m_live = 0;
};

}  // namespace ui
