// VlRecordChanges: the names of the fields an update changed.
#pragma once

#include <string>
#include <vector>

#include "framework/object/vl_object.h"

// The local volume hands one to query listeners with every update notification, and the relay
// carries it in a query result.
//
// Record form: "fieldnames", a sub-record whose fields "0", "1", ... (decimal, no leading zeros,
// no gaps) hold the names as texts, followed by the field named by the count holding null.
// Loading clears the list and reads "0", "1", ... up to the first index that is missing or holds
// no text; a record whose "fieldnames" is missing or not a sub-record throws VlRecordException
// "exchange of fieldnames failed with status <2 missing | 1 not a sub-record>".
class VlRecordChanges : public VlObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    const std::vector<std::u16string>& getFieldNames() const { return m_fieldNames; }
    void addFieldName(const std::u16string& name) { m_fieldNames.push_back(name); }
    void clear() { m_fieldNames.clear(); }

  private:
    std::vector<std::u16string> m_fieldNames;
};
