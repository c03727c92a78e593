// VlCompletionGuard: releases a response listener's arming once a request has been handed over.
#pragma once

#include "datastore/session/vl_datastore_response_listener.h"

// Holds the arming countdown of one listener (or none) and releases it exactly once: when
// release() is called or, failing that, when the guard is destroyed. A session keeps one for
// the length of an asynchronous call, a lookup task for its own life, so that a listener's
// first response never runs before the call that requested it has finished handing it over.
// The listener must outlive the guard.
class VlCompletionGuard {
  public:
    explicit VlCompletionGuard(VlDatastoreResponseListener* listener) : m_pListener(listener) {}
    VlCompletionGuard(const VlCompletionGuard&) = delete;
    VlCompletionGuard& operator=(const VlCompletionGuard&) = delete;
    ~VlCompletionGuard() { release(); }

    void release() {
        if (m_pListener != nullptr) {
            m_pListener->releaseArming();
            m_pListener = nullptr;
        }
    }

  private:
    VlDatastoreResponseListener* m_pListener;
};
