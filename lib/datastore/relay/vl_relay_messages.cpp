/*
 * Reads and writes the bodies of the relay's messages as records, with one exchange method serving
 * both directions according to ex.isLoading(). Plain fields go through VlRecordExchangeT, while
 * carried records and owned objects go through the two helpers in the unnamed namespace. Those
 * write null for an empty pointer and, on loading, tell null, which empties the pointer, from an
 * absent field, which throws. A derived message runs its base's exchange first, which keeps the
 * fields in wire order.
 */
#include "datastore/relay/vl_relay_messages.h"

#include <utility>

#include "datastore/object/vl_record_changes.h"
#include "datastore/query/vl_query.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_field.h"
#include "framework/value/vl_value.h"

VL_REGISTER_OBJECT(VlSchemaMsg, VlObject);
VL_REGISTER_OBJECT(VlPathMsg, VlObject);
VL_REGISTER_OBJECT(VlCounterMsg, VlPathMsg);
VL_REGISTER_OBJECT(VlDatastoreMsg, VlObject);
VL_REGISTER_OBJECT(VlQueryMsg, VlObject);
VL_REGISTER_OBJECT(VlRemoteQueryResult, VlObject);

namespace {

using X = VlRecordExchangeT;

VlLogger* messageLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.relaymessages");
    return s_log;
}

[[noreturn]] void raiseExchangeFailure(const char* key, uint8_t status) {
    VlLogMsg text;
    text << u"exchange of " << key << u" failed with status " << status;
    VL_THROW(messageLog(), VlRecordException(text.str()));
}

// A record carried whole in a binary value: the serialised form (u32 length, tag, version and
// the block tree), field flags 0; null for no record.
void exchangeRecordBinary(const char* key, std::unique_ptr<VlRecord>& record,
                          VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        VlRecordField field = ex.record->getOrCreateField(key);
        VlValue value;
        if (record && record->isInParsedForm()) {
            // Parsed and unchanged since (a record just stored, or one read back): its bytes
            // are its serialised form already, as VlRecord::write sends them.
            const VlContigBufPtr& bytes = record->getBuffer();
            value.setBinary(bytes->data(), bytes->size());
        } else if (record) {
            // serialize() runs on a copy, so sending a message leaves the record it carries as it
            // was.
            VlRecord copy(*record);
            copy.serialize();
            const VlContigBufPtr& bytes = copy.getBuffer();
            value.setBinary(bytes->data(), bytes->size());
        }
        // With no record the value was never set, so the field is written as null. It is still
        // created, because a loader takes an absent field for an error.
        field.setValue(value, 0);
        return;
    }
    const VlRecordField field = ex.record->getField(key);
    if (!field.isValid()) {
        raiseExchangeFailure(key, X::kAbsent);
    }
    const int kind = field.getType();
    if (kind == vl_record::kKindNull) {
        record.reset();
        return;
    }
    // Loaded aside and moved over only at the end, so a failed load leaves the caller's record in
    // place.
    std::unique_ptr<VlRecord> loaded;
    bool read = false;
    if (kind == vl_record::kKindBinary || kind == vl_record::kKindRecord) {
        try {
            read = field.getOwnedSubrecord(loaded) && loaded;
        } catch (const VlException&) {
            // An exception, a false return and an empty result all end as the same wrong-kind
            // failure, so the caller sees one error for unreadable contents.
            read = false;
        }
    }
    if (!read) {
        raiseExchangeFailure(key, X::kWrongKind);
    }
    record = std::move(loaded);
}

// An owned object of class T as the field's nested record, or null.
template <class T>
void exchangeOwnedObject(const char* key, std::unique_ptr<T>& object, VlRecordExchange& ex) {
    if (!ex.isLoading()) {
        VlRecordField field = ex.record->getOrCreateField(key);
        if (!object) {
            field.setValue(VlValue(), vl_record::kKeepFlags);
            return;
        }
        VlRecord nested;
        object->save(nested);
        field.setValue(VlValue(), vl_record::kKeepFlags);
        field.setSubrecord(nested, vl_record::kKeepFlags);
        return;
    }
    const VlRecordField field = ex.record->getField(key);
    if (!field.isValid()) {
        raiseExchangeFailure(key, X::kAbsent);
    }
    if (field.getType() == vl_record::kKindNull) {
        object.reset();
        return;
    }
    std::unique_ptr<VlObject> created;
    bool read = false;
    try {
        read = field.getObject(created);
    } catch (const VlException&) {
        read = false;
    }
    // The field may hold an object of another class. The cast then gives null, as it does when
    // nothing was created, and both are reported as the wrong kind.
    auto* typed = dynamic_cast<T*>(created.get());
    if (!read || typed == nullptr) {
        raiseExchangeFailure(key, X::kWrongKind);
    }
    // Ownership passes to the typed pointer only after the check; until then `created` still frees
    // an object that is refused.
    created.release();
    object.reset(typed);
}

}  // namespace

void VlSchemaMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("schema_vers", m_iSchemaVersion, ex);
}

void VlPathMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("path", m_path, ex);
    X::exchange("authtok", m_token, ex);
    X::exchange("flags", m_iFlags, ex);
}

void VlCounterMsg::exchange(VlRecordExchange& ex) {
    VlPathMsg::exchange(ex);
    X::exchange("init_val", m_iInitVal, ex);
    X::exchange("incr_amnt", m_iIncrAmnt, ex);
}

void VlDatastoreMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("authtok", m_token, ex);
    exchangeRecordBinary("DsObjRec", m_record, ex);
    X::exchange("status", m_iStatus, ex);
    X::exchange("flags", m_iFlags, ex);
}

// Defined here, where VlQuery is a complete type: the header only declares it, and destroying the
// unique_ptr needs its definition.
VlQueryMsg::VlQueryMsg() = default;
VlQueryMsg::~VlQueryMsg() = default;

void VlQueryMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    exchangeOwnedObject("query", m_query, ex);
    X::exchange("authtok", m_token, ex);
    X::exchange("first", m_iFirst, ex);
    X::exchange("max", m_iMax, ex);
}

// Kept out of the header for the same reason, here for VlRecordChanges.
VlRemoteQueryResult::VlRemoteQueryResult() = default;
VlRemoteQueryResult::~VlRemoteQueryResult() = default;

// Loading stops at the first field that throws. With "type" absent, m_record has already been
// replaced while the later members keep their old values, so a result whose load threw must not be
// used.
void VlRemoteQueryResult::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    exchangeRecordBinary("DsObjRec", m_record, ex);
    X::exchange("type", m_iType, ex);
    X::exchange("moreComing", m_bMoreComing, ex);
    exchangeOwnedObject("changes", m_changes, ex);
    X::exchange("path", m_path, ex);
    X::exchange("chid", m_iChid, ex);
}
