// The album tests' store: albums and photos live in a result set over a stand-in volume whose
// saves give a record placed at a bucket's working DsId a unique DsId (as the local volume does)
// and can be made to fail for one record type.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/dsid/vl_ds_id.h"
#include "datastore/query/vl_query.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/result_set_test_support.h"
#include "datastore/tests/support/vl_test_volume.h"
#include "datastore/tests/support/vl_test_volume_manager.h"
#include "datastore/tests/volume_test_support.h"
#include "framework/object/vl_object_type.h"
#include "framework/record/vl_record_exchange.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"

namespace vl_album_test {

class AlbumTestVolume : public VlTestVolume {
  public:
    // Saves of records whose type chain holds this name answer `failStatus`.
    std::u16string failingType;
    int32_t failStatus = 5;

    // Each blocking save asked for: the most-derived type, then the "recip_name" when there is
    // one. Saves come from the store's worker threads as well as the test's, so the list is
    // appended under a lock; tests read it once the work has settled.
    std::vector<std::u16string> saves;
    std::mutex savesLock;

    using VlTestVolume::saveRecord;
    int32_t saveRecord(const VlAuthToken& token, VlRecord& record, uint32_t flags) override {
        std::u16string line = record.getObjectType().getText();
        line = line.substr(0, line.find(u'.'));
        std::u16string recipient;
        if (VlRecordExchangeT::readString(record, "recip_name", recipient) == 0) {
            line += u" " + recipient;
        }
        {
            std::lock_guard<std::mutex> hold(savesLock);
            saves.push_back(line);
        }
        if (!failingType.empty() && record.getObjectType().isA(failingType)) {
            return failStatus;
        }
        const VlPath path = VlDatastoreObject::getPath(record);
        if (VlDsId::hasNoUniquePart(path)) {
            VlPath unique;
            reserveDsId(token, static_cast<uint32_t>(path.getBucketId()), unique);
            VlDatastoreObject::putPath(record, unique);
        }
        return VlTestVolume::saveRecord(token, record, flags);
    }
};

// The session's base path is /vl/5 (the owner's bucket); the live query mirrors all of it.
class AlbumFixture : public ::testing::Test {
  protected:
    AlbumFixture() {
        manager.mapBucketTo(5, &volume);
        ui.init(&waker);
        session.open(VlAuthToken());
        session.setPath(VlPath(u"/vl/5"));
        resultSet = new VlResultSet(&resultSet, session);
        query.setSession(&session);
        query.setPath(VlPath(u"/vl/5"));
        query.open(&resultSet->getQueryListener(), VlQuery::kDefaultNotifyMask, false);
        pump();
    }
    ~AlbumFixture() override {
        query.close();
        VlResultSet::destroy(&resultSet);
        pump();
        ui.detach(&waker);
    }

    void pump() {
        while (ui.handleEvent() > 0) {
        }
    }
    // The asynchronous saves reach the store and their echoes the result set.
    void settle() {
        resultSet->waitForAsyncSaves();
        pump();
    }
    // Stores the object and answers its live copy, of its own class.
    template <class T>
    T* live(std::unique_ptr<T> object) {
        const VlPath path = object->getPath();
        VlRecord record(object->getRecord());
        EXPECT_EQ(session.saveRecord(record, 0), 0);
        pump();
        return dynamic_cast<T*>(resultSet->getObject(path));
    }
    // A live album with every vector the album operations use opened.
    VlAlbum* album(const char16_t* path) {
        auto made = std::make_unique<VlAlbum>();
        made->setPath(VlPath(path));
        made->setDisplayName(u"album");
        VlAlbum* album = live(std::move(made));
        EXPECT_NE(album, nullptr);
        for (const std::u16string& name : album->getRefVectorNames()) {
            album->getRefVector(name).open();
        }
        pump();
        return album;
    }
    // A live photo whose photo time is `seconds` (the creation time; no EXIF).
    VlPhoto* photo(const char16_t* path, int64_t seconds = 0) {
        auto made = std::make_unique<VlPhoto>();
        made->setPath(VlPath(path));
        made->setCreationTime(VlTimestamp{seconds, 0});
        return live(std::move(made));
    }
    std::unique_ptr<VlRecord> stored(const VlPath& path) {
        std::unique_ptr<VlRecord> record;
        volume.getRecord(VlAuthToken(), path, record);
        return record;
    }
    // The paths of the stored records of a type, by a one-shot query.
    std::vector<std::u16string> storedOfType(const char16_t* type) {
        VlQuery once(&session);
        once.setPath(VlPath(u"/vl/5"));
        once.setTests(VlObjectType(type), nullptr, VlQuery::TestSpec::kNoLimit, 0);
        vl_volume_test::RecordingListener listener(session);
        EXPECT_EQ(once.executeQuery(&listener, VlQuery::kNotifyLive), 0);
        pump();
        std::vector<std::u16string> paths;
        for (const std::u16string& event : listener.events()) {
            if (event.rfind(u"update ", 0) == 0) {
                paths.push_back(event.substr(7));
            }
        }
        return paths;
    }
    // The member paths of a vector, in order.
    static std::vector<std::u16string> members(VlRefVector& vector) {
        std::vector<std::u16string> paths;
        for (auto it = vector.begin(); it != vector.end(); ++it) {
            paths.push_back(it.getPath().getText());
        }
        return paths;
    }

    AlbumTestVolume volume;
    VlTestVolumeManager manager{&volume};
    vl_rs_test::Installed installed{&manager};
    vl_rs_test::NoWaker waker;
    VlMFCEventTaskManager ui;
    VlDatastoreSession session{&ui};
    VlResultSet* resultSet = nullptr;
    VlQuery query{&session};
};

}  // namespace vl_album_test
