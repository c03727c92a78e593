#include "framework/object/vl_object.h"

#include <atomic>

#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"

namespace {

VlLogger* recordLog() {
    static VlLogger* const logger = VlLogManager::instance().getLogger(u"framework.record");
    return logger;
}

std::atomic<const VlRecordOps*> g_recordOps{nullptr};

}  // namespace

void VlObject::setRecordOps(const VlRecordOps* ops) {
    g_recordOps.store(ops);
}

const VlRecordOps* VlObject::recordOps() {
    return g_recordOps.load();
}

void VlObject::load(VlRecord& record) {
    const VlRecordOps* ops = recordOps();
    if (ops != nullptr) {
        VL_LOG(recordLog(), kLogDebug3, u"load prec " << ops->dump(record));
    }
    VlRecordExchange exchange{&record, VlRecordExchange::kLoad};
    this->exchange(exchange);
}

void VlObject::takeRecord(VlRecord* record) {
    const VlRecordOps* ops = recordOps();
    if (ops != nullptr && record != nullptr) {
        ops->destroy(record);
    }
}

void VlObject::exchange(VlRecordExchange&) {
    VL_LOG(recordLog(), kLogDebug3, u"ex");
}

void VlObject::save(VlRecord& record) {
    const VlRecordOps* ops = recordOps();
    if (ops != nullptr) {
        VL_LOG(recordLog(), kLogDebug3, u"save prec " << ops->dump(record));
        if (ops->getType(record).empty()) {
            ops->setType(record, getObjectType());
        }
    }
    VlRecordExchange exchange{&record, VlRecordExchange::kSave};
    this->exchange(exchange);
}

VlObjectType VlObject::getObjectType() const {
    return VlObjectManager::instance().getFactory(typeid(*this)).getType();
}

void VlObject::dumpToStream(std::u16string& out) const {
    const VlRecordOps* ops = recordOps();
    if (ops == nullptr) {
        return;
    }
    VlRecord* record = ops->createEmpty();
    try {
        const_cast<VlObject*>(this)->save(*record);
        out += ops->dump(*record);
    } catch (...) {
        ops->destroy(record);
        throw;
    }
    ops->destroy(record);
}

VlLogMsg& operator<<(VlLogMsg& msg, const VlObject* object) {
    if (object == nullptr) {
        return msg << u"null";
    }
    std::u16string text;
    object->dumpToStream(text);
    return msg << text;
}
