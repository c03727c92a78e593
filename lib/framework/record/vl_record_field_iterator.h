// Walks a record's fields in name order.
#pragma once

#include <cstdint>

#include "framework/record/vl_record_field.h"

class VlRecord;

// Holds the record's slot and root, so it stays usable after the record object is gone; it sees
// the fields as they are when loadCurrent runs.
//
//   for (VlRecordFieldIterator it = rec.fieldsBegin(); it.isValid(); ++it) {
//       const VlRecordField& f = it.loadCurrent();
//   }
class VlRecordFieldIterator {
  public:
    VlRecordFieldIterator() = default;
    // Stands at the first field.
    explicit VlRecordFieldIterator(const VlRecord& record);

    // True while the index is below the field count ("invalid record header, no TOC block"
    // without a TOC).
    bool isValid() const;
    // Binds the current handle to the field at the index and returns it.
    const VlRecordField& loadCurrent();
    const VlRecordField& current() const { return m_current; }
    uint32_t index() const { return m_index; }

    VlRecordFieldIterator& operator++() {
        ++m_index;
        return *this;
    }

    // Equal when both walk the same buffer and root and stand at the same index (an end
    // iterator stands at the field count).
    friend bool operator==(const VlRecordFieldIterator& a, const VlRecordFieldIterator& b);

  private:
    friend class VlRecord;

    VlRecordBufSlotPtr m_slot;
    uint32_t m_root = 0;
    uint32_t m_index = 0;
    VlRecordField m_current;
};
