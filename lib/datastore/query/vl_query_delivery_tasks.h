// The tasks that carry a query's deliveries to its listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datastore/object/vl_packed_record.h"
#include "datastore/object/vl_record_changes.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_response_listener.h"

class VlQueryListener;

// Each is created by a VlQuery dispatch operation on the listener's group with the listener's
// priority, and keeps a copy of the query's name for its log line on "perf.datastore.query":
// the name followed by " handleUpdate " and the record's path, " handleRemove " and the path,
// " handleAccessRevoked" or " handleAclUpdate" (level 9), or " updatesComplete" (level 7).
// Running hands what the task carries to the listener's callback (ownership passes); a task
// destroyed without running frees it.
class VlQueryDeliveryTask : public VlListenerTask {
  public:
    VlQueryDeliveryTask(VlQueryListener& listener, std::u16string queryName);

    const std::u16string& getQueryName() const { return m_strQueryName; }

  protected:
    VlQueryListener& getQueryListener() const;
    // Logs the task's line at `level` when "perf.datastore.query" is at it.
    void logDelivery(int level, std::u16string_view what, const VlRecord* record) const;

  private:
    const std::u16string m_strQueryName;
};

class VlUpdateObjectTask : public VlQueryDeliveryTask {
  public:
    VlUpdateObjectTask(VlQueryListener& listener, std::u16string queryName,
                       std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges> changes,
                       uint8_t flag);
    ~VlUpdateObjectTask() override;

    // Update deliveries made and not yet run or dropped, over every query of the process. Past
    // kPackBacklog of them, a record with more of its batch behind it waits packed.
    static int64_t queuedUpdates();
    static constexpr int64_t kPackBacklog = 256;

    // handleUpdate(record, changes, flag).
    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;

  private:
    // The record waits packed when it packs, has more of its batch behind it (flag set) and
    // the backlog is long: a query can queue its whole result before the listener's thread
    // takes the first, and the unpacked records would all be in memory at once. A short backlog
    // costs little memory, and packing it would cost the sync path time.
    std::unique_ptr<VlRecord> m_record;
    std::unique_ptr<VlPackedRecord> m_packedRecord;
    std::unique_ptr<VlRecordChanges> m_changes;
    const uint8_t m_iFlag;
};

class VlRemoveObjectTask : public VlQueryDeliveryTask {
  public:
    VlRemoveObjectTask(VlQueryListener& listener, std::u16string queryName,
                       std::unique_ptr<VlRecord> record, uint8_t flag);

    // handleRemove(record, flag).
    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;

  private:
    std::unique_ptr<VlRecord> m_record;
    const uint8_t m_iFlag;
};

class VlAccessRevokedTask : public VlQueryDeliveryTask {
  public:
    VlAccessRevokedTask(VlQueryListener& listener, std::u16string queryName, const VlPath& path,
                        int64_t chid, uint8_t flag);

    // handleAccessRevoked(path, chid, flag); the task keeps its path.
    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;

  private:
    const VlPath m_path;
    const int64_t m_iChid;
    const uint8_t m_iFlag;
};

class VlAclUpdateTask : public VlQueryDeliveryTask {
  public:
    using VlQueryDeliveryTask::VlQueryDeliveryTask;

    // handleAclUpdate().
    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;
};

class VlUpdatesCompleteTask : public VlQueryDeliveryTask {
  public:
    using VlQueryDeliveryTask::VlQueryDeliveryTask;

    // updatesComplete().
    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;
};
