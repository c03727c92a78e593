/*
 * Runs a live query over the store and turns each record that loads as an object into a callback
 * with its path. start builds the session, then the listener and the query on top of it; stop
 * closes the query, destroys the listener and closes the session, in that order. Records that fail
 * to load go to a second callback, if one was given. After stop the closed session object stays
 * reachable through session() until another start replaces it.
 */
#include "datastore/serve/vl_store_watch.h"

#include <utility>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "framework/base/vl_exception.h"
#include "framework/record/vl_record.h"

class VlStoreWatch::Listener : public VlQueryListener {
  public:
    Listener(VlDatastoreSession& session, OnPath onPath, OnUnreadable onUnreadable)
        : VlQueryListener(session),
          m_onPath(std::move(onPath)),
          m_onUnreadable(std::move(onUnreadable)) {}
    // Called here and not left to the base class, whose destructor runs only after the two
    // callbacks are gone.
    ~Listener() override { stop(); }

    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges>,
                      uint8_t) override {
        std::unique_ptr<VlDatastoreObject> object;
        try {
            object = VlDatastoreObject::createFromRecord(record.get());
        } catch (const VlException& e) {
            if (m_onUnreadable) {
                m_onUnreadable(*record, e.text());
            }
            return;
        }
        if (object) {
            m_onPath(object->getPath());
        }
    }

  private:
    const OnPath m_onPath;
    const OnUnreadable m_onUnreadable;
};

VlStoreWatch::VlStoreWatch(std::u16string agent, std::u16string name)
    : m_agent(std::move(agent)), m_name(std::move(name)) {}

VlStoreWatch::~VlStoreWatch() {
    stop();
}

void VlStoreWatch::start(const VlObjectType& type, std::unique_ptr<VlTestOp> test, OnPath onPath,
                         OnUnreadable onUnreadable) {
    VlMutexLock guard(m_lock);
    if (m_query) {
        return;
    }
    // Made here, not earlier: a session takes the volume manager installed when it is made.
    m_session = std::make_unique<VlDatastoreSession>(nullptr);
    m_session->open(internalToken(m_agent));
    m_listener = std::make_unique<Listener>(*m_session, std::move(onPath), std::move(onUnreadable));
    m_query = std::make_unique<VlQuery>(m_session.get());
    m_query->setName(m_name);
    m_query->setPath(VlPath(u"/"));
    m_query->setTests(type, std::move(test), VlQuery::TestSpec::kNoLimit, 0);
    try {
        m_query->open(m_listener.get(), VlQuery::kNotifyLive, false);
    } catch (...) {
        // The query goes first because it was given the listener's raw pointer. With m_query null
        // again, a later start can try afresh.
        m_query.reset();
        m_listener.reset();
        m_session->close();
        throw;
    }
}

void VlStoreWatch::stop() {
    std::unique_ptr<VlQuery> query;
    std::unique_ptr<Listener> listener;
    {
        VlMutexLock guard(m_lock);
        // Emptying the members under the lock makes a second stop, such as the destructor's after
        // an explicit one, skip the query and the listener.
        query = std::move(m_query);
        listener = std::move(m_listener);
    }
    // Without the lock: closing waits for deliveries that may take their time.
    if (query) {
        query->close();
    }
    listener.reset();
    if (m_session) {
        m_session->close();
    }
}
