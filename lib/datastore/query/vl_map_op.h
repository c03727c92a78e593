// The structure operators: an entry of a map-valued field (VlMapOp, VlMemberOp) and a
// sub-record field (VlSubObjectOp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datastore/query/vl_test_op.h"

// A map-valued field holds a sub-record with one field per key (the UTF-8 key as field name);
// an entry is such a field holding a sub-record (a removed key holds null and is no entry).
//
// Modes: kModeKey (1) passes when the entry under map_key_name exists and passes the entry
// operator; kModeAny (2) passes when any entry, in field-name order, passes it. A null entry
// operator passes every entry. An absent map field or one holding no sub-record counts as an
// empty map; any other mode fails.
//
// Record form (strict on load): "map_field_name" (string), "mode" (uint), "map_key_name"
// (string, empty in mode 2), "map_entry_op" (nested operator record, or null).
class VlMapOp : public VlTestOp {
  public:
    static constexpr uint32_t kModeKey = 1;
    static constexpr uint32_t kModeAny = 2;

    VlMapOp() = default;
    // Mode 1: the entry under `key` (kept as its UTF-8 form).
    VlMapOp(std::string mapFieldName, const std::u16string& key, std::unique_ptr<VlTestOp> entryOp);
    // Mode 2: any entry.
    VlMapOp(std::string mapFieldName, std::unique_ptr<VlTestOp> entryOp);
    ~VlMapOp() override = default;

    bool test(const VlRecord& record) const override;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlMapOp>(); }
    void exchange(VlRecordExchange& ex) override;

    const std::string& getMapFieldName() const { return m_strMapFieldName; }
    uint32_t getMode() const { return m_iMode; }
    const std::string& getMapKeyName() const { return m_strMapKeyName; }
    const VlTestOp* getEntryOp() const { return m_mapEntryOp.get(); }

  protected:
    template <class T>
    std::unique_ptr<VlTestOp> cloneAs() const {
        auto copy = std::make_unique<T>();
        VlMapOp& target = *copy;
        target.m_strMapFieldName = m_strMapFieldName;
        target.m_iMode = m_iMode;
        target.m_strMapKeyName = m_strMapKeyName;
        target.m_mapEntryOp = cloneOperand(m_mapEntryOp);
        return copy;
    }

  private:
    bool entryPasses(const VlRecord& entry) const;

    std::string m_strMapFieldName;
    uint32_t m_iMode = 0;
    std::string m_strMapKeyName;
    std::unique_ptr<VlTestOp> m_mapEntryOp;
};

// The same test under its own type name, which travels in the record (membership queries).
class VlMemberOp : public VlMapOp {
  public:
    using VlMapOp::VlMapOp;
    std::unique_ptr<VlTestOp> clone() const override { return cloneAs<VlMemberOp>(); }
};

// The sub-record held by field_name passes the inner operator (a null inner operator passes
// any sub-record). An absent field or one holding no sub-record fails.
//
// Record form (strict on load): "field_name" (string), "inner_op" (nested operator record, or
// null).
class VlSubObjectOp : public VlTestOp {
  public:
    VlSubObjectOp() = default;
    VlSubObjectOp(std::string fieldName, std::unique_ptr<VlTestOp> innerOp);

    bool test(const VlRecord& record) const override;
    std::unique_ptr<VlTestOp> clone() const override;
    void exchange(VlRecordExchange& ex) override;

  private:
    std::string m_strFieldName;
    std::unique_ptr<VlTestOp> m_innerOp;
};
