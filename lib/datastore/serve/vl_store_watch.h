// VlStoreWatch: a service's live query over the whole store, handing each delivered object's
// path to the service.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/base/vl_mutex.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;
class VlObjectType;
class VlQuery;
class VlQueryListener;
class VlRecord;
class VlTestOp;

// start opens a session (superuser, agent `agent`) and a live query named `name` over "/" for
// the objects of `type` that pass `test`: its first run brings those stored already (what a
// stopped or killed service left undone), later saves bring each new or changed one. Every
// delivered object's path reaches `onPath`, which reads the stored object again through
// session() (a delivery may be older than a save made since); a record that does not load as
// its class reaches `onUnreadable` with the load's error text (and is dropped without one).
//
// Threading: deliveries run one at a time, in the order the store made them, on the default
// worker pool; the callbacks may block (decoding, file writes) without holding up a reactor.
// start and stop come from the lifecycle's thread.
class VlStoreWatch {
  public:
    using OnPath = std::function<void(const VlPath& path)>;
    using OnUnreadable = std::function<void(const VlRecord& record, const std::u16string& error)>;

    VlStoreWatch(std::u16string agent, std::u16string name);
    ~VlStoreWatch();
    VlStoreWatch(const VlStoreWatch&) = delete;
    VlStoreWatch& operator=(const VlStoreWatch&) = delete;

    // Nothing when started already. Throws VlQueryException when the query cannot be opened.
    void start(const VlObjectType& type, std::unique_ptr<VlTestOp> test, OnPath onPath,
               OnUnreadable onUnreadable = {});
    // Closes the query once its queued deliveries have run, then the session.
    void stop();

    // The watch's session: null before the first start.
    VlDatastoreSession* session() const { return m_session.get(); }

  private:
    class Listener;

    const std::u16string m_agent;
    const std::u16string m_name;
    VlMutex m_lock;  // start and stop
    std::unique_ptr<VlDatastoreSession> m_session;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<VlQuery> m_query;
};
