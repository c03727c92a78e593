// Descriptions of record types supplied by the configuration: fields (kind, shredded, default,
// nested type) and indexes. Kept by VlRecordSchemaManager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/vl_exception.h"
#include "framework/object/vl_object_type.h"
#include "framework/record/vl_version.h"

// A schema error with its code: 2 an index names a field that is missing or not shredded,
// 5 a subtype or default on the wrong kind of field, 6 a map entry type that is undefined or
// is a stored object. Type text "VlRecordSchemaException".
class VlRecordSchemaException : public VlException {
  public:
    VlRecordSchemaException(int code, std::u16string message);
    int getCode() const { return m_code; }

  private:
    int m_code;
};

class VlRecordSchema;

// One field of a record type. Kinds are the value kinds of records: 1 int, 2 uint, 3 bool,
// 4 time, 5 string, 6 record (also for a map), 7 path.
class VlFieldSchema {
  public:
    static constexpr uint8_t kRecordKind = 6;

    std::u16string name;
    uint8_t kind = 0;
    bool shred = false;  // indexable
    bool isMap = false;  // declared with type "map" (kind 6)

    bool isSubrecord() const { return kind == kRecordKind; }

    // Record and map fields only: the type of the nested record or of the map's entries. Other
    // kinds raise code 5 "only subrecord fields can have a subtype".
    void setSubtype(const std::u16string& dottedText);
    const VlObjectType& getSubtype() const;
    // Scalar fields only; record and map fields raise code 5 "subrecord fields can't have
    // default values".
    void setDefault(const std::u16string& text);
    const std::u16string& getDefault() const { return m_default; }

    // Never set from the configuration; kept for a nested description.
    std::shared_ptr<VlRecordSchema> nested;

  private:
    std::u16string m_default;
    VlObjectType m_subtype;
};

// One index of a record type.
struct VlIndexSchema {
    std::u16string name;
    std::vector<std::u16string> fields;  // document order
    bool user = true;
    bool anyMap = false;
    bool reserved = false;
    bool special = false;  // its field names are not checked against the schema
};

struct VlRecordSchema {
    VlObjectType type;
    VlVersion version;  // never set from the configuration
    bool hasShredded = false;
    std::map<std::u16string, VlFieldSchema> fields;
    std::map<std::u16string, VlIndexSchema> indexes;
};
