#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object_type.h"

class VlLogMsg;
class VlRecord;

// The pair handed to VlObject::exchange: the record and the direction.
struct VlRecordExchange {
    static constexpr uint32_t kSave = 0;  // members into record fields
    static constexpr uint32_t kLoad = 1;  // record fields into members

    VlRecord* record = nullptr;
    uint32_t direction = kSave;

    bool isLoading() const { return direction == kLoad; }
};

// VlObject: the root of everything the system stores or sends. A class
// saves itself into a record and loads itself from one through `exchange`;
// its factory, registered with VlObjectManager, gives it its type chain.
//
// The members that handle records (load, takeRecord, save, dumpToStream) are defined with the
// record code (vl_fw_record), which every user of VlObject links.
class VlObject {
  public:
    VlObject() = default;
    VlObject(const VlObject&) = default;
    VlObject& operator=(const VlObject&) = default;
    virtual ~VlObject() = default;

    // Logs the record at level 9 on "framework.record", then exchanges in the load direction.
    virtual void load(VlRecord& record);
    // Takes ownership of `record`; the base deletes it, classes that keep a record adopt it.
    virtual void takeRecord(VlRecord* record);
    // Moves members into or out of the record; the base exchanges nothing.
    virtual void exchange(VlRecordExchange& exchange);

    // Gives a record without a type this object's type, then exchanges in the save direction.
    void save(VlRecord& record);
    // The chain of the factory registered for this object's class (the empty
    // chain when the class is not registered).
    VlObjectType getObjectType() const;
    // Appends the bracket dump of a fresh record this object was saved into.
    void dumpToStream(std::u16string& out) const;
};

// Writes "null" for a null pointer, else the object's dump.
VlLogMsg& operator<<(VlLogMsg& msg, const VlObject* object);
