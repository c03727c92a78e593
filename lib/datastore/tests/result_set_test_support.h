// Helpers shared by the tests of result sets and reference vectors: a result set on the stand-in
// volume whose callbacks run on the test's own thread, a listener that records every callback,
// and objects with memberships.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/query/vl_query.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_result_set_listener.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/support/vl_test_volume.h"
#include "datastore/tests/support/vl_test_volume_manager.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_waker.h"

namespace vl_rs_test {

// Renders a key as "{rank,path}".
inline std::u16string keyText(const VlRankedRef& key) {
    VlLogMsg out;
    out << u"{" << key.rank << u"," << key.path.getText() << u"}";
    return std::u16string(out.view());
}

inline std::u16string pathOf(const VlDatastoreObject* object) {
    return object != nullptr ? object->getPath().getText() : u"null";
}

// Records every callback as one line of text:
//   "add <path> <flag>", "update <path> <flag>", "remove <path> <flag>", "complete",
//   "<kind> <type> <owner> <vector> <member> <new key> <old key> <flag>" with kind 5, 6 or 7.
class Recorder : public VlResultSetListener {
  public:
    void handleAdd(VlDatastoreObject* object, bool flag) override {
        note(u"add " + pathOf(object) + flagText(flag));
    }
    void handleUpdate(VlDatastoreObject* object, bool flag) override {
        note(u"update " + pathOf(object) + flagText(flag));
    }
    void handleRemove(VlDatastoreObject* object, bool flag) override {
        note(u"remove " + pathOf(object) + flagText(flag));
    }
    void beforeRefVectorChange(VlDatastoreObject* owner, const std::u16string& name,
                               VlDatastoreObject* member, int32_t type, const VlRankedRef& newKey,
                               const VlRankedRef& oldKey, bool flag) override {
        vector(u"5", owner, name, member, type, newKey, oldKey, flag);
    }
    void refVectorChange(VlDatastoreObject* owner, const std::u16string& name,
                         VlDatastoreObject* member, int32_t type, const VlRankedRef& newKey,
                         const VlRankedRef& oldKey, bool flag) override {
        vector(u"6", owner, name, member, type, newKey, oldKey, flag);
    }
    void afterRefVectorChange(VlDatastoreObject* owner, const std::u16string& name,
                              VlDatastoreObject* member, int32_t type, const VlRankedRef& newKey,
                              const VlRankedRef& oldKey, bool flag) override {
        vector(u"7", owner, name, member, type, newKey, oldKey, flag);
    }
    void updatesComplete() override { note(u"complete"); }

    // The lines recorded since the last take.
    std::vector<std::u16string> take() {
        std::vector<std::u16string> out;
        out.swap(m_lines);
        return out;
    }

  private:
    static std::u16string flagText(bool flag) { return flag ? u" 1" : u" 0"; }
    void vector(const char16_t* kind, VlDatastoreObject* owner, const std::u16string& name,
                VlDatastoreObject* member, int32_t type, const VlRankedRef& newKey,
                const VlRankedRef& oldKey, bool flag) {
        VlLogMsg line;
        line << kind << u" " << type << u" " << pathOf(owner) << u" " << name << u" "
             << pathOf(member) << u" " << keyText(newKey) << u" " << keyText(oldKey)
             << flagText(flag);
        note(std::u16string(line.view()));
    }
    void note(std::u16string line) { m_lines.push_back(std::move(line)); }

    std::vector<std::u16string> m_lines;
};

// Installs the volume manager for the sessions made after it.
struct Installed {
    explicit Installed(VlVolumeManagerInterface* manager) {
        VlVolumeManagerInterface::install(manager);
    }
};

// A waker for a UI-thread manager that the test drains itself.
class NoWaker : public VlTaskWaker {
  public:
    void wake() override {}
};

// A stored-form object of the base type, optionally with memberships {owner, vector, rank}.
struct Membership {
    const char16_t* owner;
    const char16_t* vector;
    uint32_t rank;
};
inline std::unique_ptr<VlDatastoreObject> makeObject(const VlPath& path,
                                                     std::vector<Membership> memberships = {},
                                                     const char16_t* name = u"n") {
    auto object = std::make_unique<VlDatastoreObject>();
    object->setPath(path);
    object->setDisplayName(name);
    object->setChangeId(1);
    for (const Membership& m : memberships) {
        object->addMembership(VlPath(m.owner), m.vector, m.rank);
    }
    return object;
}

// A result set on a session whose callbacks run on this test's thread (a UI-thread manager the
// test drains with pump), over the stand-in volume that serves bucket 5. The live query on
// /vl/5 is opened by openQuery.
class ResultSetFixture : public ::testing::Test {
  protected:
    ResultSetFixture() {
        manager.mapBucketTo(5, &volume);
        ui.init(&waker);
        session.open(VlAuthToken());
        session.setPath(VlPath(u"/vl/5"));
        resultSet = new VlResultSet(&resultSet, session);
        resultSet->addListener(&recorder);
    }
    ~ResultSetFixture() override {
        query.close();
        VlResultSet::destroy(&resultSet);
        pump();
        ui.detach(&waker);
    }

    // Opens the live query and runs its initial batch (which ends with "complete").
    void openQuery(const VlPath& path = VlPath(u"/vl/5")) {
        query.setSession(&session);
        query.setPath(path);
        query.open(&resultSet->getQueryListener(), VlQuery::kDefaultNotifyMask, false);
        pump();
    }
    // Runs every delivery queued on the callback manager.
    void pump() {
        while (ui.handleEvent() > 0) {
        }
    }
    // Lets the asynchronous saves reach the store, then runs their echoes.
    void settle() {
        resultSet->waitForAsyncSaves();
        pump();
    }
    // Saves the object straight to the store (not through the result set).
    void store(VlDatastoreObject& object) {
        VlRecord record(object.getRecord());
        ASSERT_EQ(session.saveRecord(record, 0), 0);
    }
    void store(std::unique_ptr<VlDatastoreObject> object) { store(*object); }
    // The stored record of the path (none when absent).
    std::unique_ptr<VlRecord> stored(const VlPath& path) {
        std::unique_ptr<VlRecord> record;
        volume.getRecord(VlAuthToken(), path, record);
        return record;
    }
    VlDatastoreObject* live(const VlPath& path) { return resultSet->getObject(path); }
    // Hands the object to the result set (nothing is saved).
    VlDatastoreObject* add(std::unique_ptr<VlDatastoreObject> object) {
        return VlResultSet::addObject(&resultSet, std::move(object));
    }

    VlTestVolume volume;
    VlTestVolumeManager manager{&volume};
    Installed installed{&manager};
    NoWaker waker;
    VlMFCEventTaskManager ui;
    VlDatastoreSession session{&ui};
    VlResultSet* resultSet = nullptr;
    Recorder recorder;
    VlQuery query{&session};
};

}  // namespace vl_rs_test
