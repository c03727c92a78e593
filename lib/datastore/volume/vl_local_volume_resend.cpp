// VlLocalVolume: the records of a path marked to be sent again, for a server that lost them.
#include <limits>
#include <shared_mutex>
#include <vector>

#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_program_ids.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"

using vl_local_volume::volumeLog;

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;

// The paths of the records a server keeps for the bucket's users: made by its owner, or by a
// guest in one of her group albums (the owner's store may be the last copy of what a guest
// added), synchronised, not deleted. A guest's record lies at an id of her program; another
// user named at any other place in the bucket is the server's doing, which it does again,
// except the share lists of the owner's collections: the service carried out her requests
// once, and only her store still says whom she shared with.
//
// They are sent in the order the server needs them: the collections, then their share-list
// elements (which give a guest back her rights as the collection says), then the rest, so
// that a guest's record arrives where the server knows she may write.
class ResendPaths : public VlDatabaseListener {
  public:
    explicit ResendPaths(int64_t bucket) : m_iBucket(bucket) {}

    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
        const uint32_t flags = VlDatastoreObject::getFlags(*record);
        if (VlDatastoreObject::isDeleted(*record) || flags == VlDatastoreObject::kLocalOnlyFlags ||
            flags == VlDatastoreObject::kSkipUploadFlags) {
            return;
        }
        const VlPath path = VlDatastoreObject::getPath(*record);
        if (record->getObjectType().isA(u"VlShareListElem")) {
            m_shareLists.push_back(path);
            return;
        }
        uint32_t creator = 0;
        if (VlRecordExchangeT::read(*record, "cr", creator) != VlRecordExchangeT::kRead ||
            creator == 0 || creator > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            return;
        }
        const vl_program_ids::Place place = vl_program_ids::placeOf(path);
        if (static_cast<int64_t>(creator) != m_iBucket &&
            (place.kind != vl_program_ids::Place::kProgram || place.volumeId == 0)) {
            return;
        }
        (record->getObjectType().isA(u"VlCollectionObject") ? m_collections : m_rest)
            .push_back(path);
    }

    // In the order they are to be sent.
    std::vector<VlPath> paths() const {
        std::vector<VlPath> all = m_collections;
        all.insert(all.end(), m_shareLists.begin(), m_shareLists.end());
        all.insert(all.end(), m_rest.begin(), m_rest.end());
        return all;
    }

  private:
    int64_t m_iBucket;
    std::vector<VlPath> m_collections;
    std::vector<VlPath> m_shareLists;
    std::vector<VlPath> m_rest;
};

// The record as changed here in every synchronised field, and its synchronised members (no
// replica's: their data is their source's) as not on the server. The members change through
// the group, so that a field whose value changes is marked as such.
std::unique_ptr<VlRecord> unsentCopy(std::unique_ptr<VlRecord> record) {
    std::unique_ptr<VlDatastoreObject> object;
    try {
        object = VlDatastoreObject::createFromRecord(record.get());
    } catch (const VlException&) {
        object.reset();  // sent as it is stored
    }
    if (auto* group = dynamic_cast<VlFileGroup*>(object.get())) {
        VlFileGroup::MemberIterator it = group->beginMembers();
        std::u16string key;
        const VlFileInfo* info = nullptr;
        bool inGlobal = false;
        while (group->nextMember(it, key, info, inGlobal)) {
            if (inGlobal && info->isFileDataSynced() && !info->getSourceFilePath().has_value()) {
                group->getFileInfo(key)->setPresentOnServer(false);
            }
        }
        record = object->releaseRecord();
    }
    for (uint32_t i = 0; i < record->fieldCount(); ++i) {
        VlRecordField field = record->getFieldAt(i);
        if ((field.getFlags() & vl_record::kFlagLocal) == 0) {
            field.markChanged();
        }
    }
    return record;
}

}  // namespace

int64_t VlLocalVolume::markUnsent(const VlAuthToken& token, const VlPath& path) {
    ResendPaths found(path.getBucketId());
    {
        const DbLock db(*this, false);
        const SharedLock volume(m_volumeLock);
        checkPath(path);
        VlQuery query(nullptr);
        query.setName(u"markUnsent");
        query.setPath(path);
        query.setTests(VlObjectType(u"VlDatastoreObject"), nullptr, VlQuery::TestSpec::kNoLimit, 0);
        try {
            if (m_database->executeQuery(query, found) != 0) {
                return -1;
            }
        } catch (const VlException& e) {
            VL_LOG_AT(volumeLog(), kLogError, u"markUnsent: could not read the store: " << e);
            return -1;
        }
    }
    int64_t marked = 0;
    for (const VlPath& each : found.paths()) {
        std::unique_ptr<VlRecord> record;
        if (getRecord(token, each, record) != kSuccess) {
            continue;  // removed meanwhile: its removal is sent as any
        }
        std::unique_ptr<VlRecord> unsent = unsentCopy(std::move(record));
        const int32_t status = saveRecord(token, *unsent, 0);
        if (status != kSuccess) {
            VL_LOG_AT(volumeLog(), kLogError,
                      u"markUnsent: saving " << each.getText() << u" failed with " << status);
            return -1;
        }
        ++marked;
    }
    return marked;
}
