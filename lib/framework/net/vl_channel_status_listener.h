// VlChannelStatusListener: learns the state changes of the message channels it registered with,
// as tasks on its own task group.
#pragma once

#include <cstdint>

#include "framework/task/vl_response_listener.h"

class VlTaskManager;

// Each state change reaches channelStatusChanged on the listener's group (one at a time, in the
// order the channel changed), never on the channel's thread or under a channel lock. Like every
// response listener, a subclass calls stop() in its destructor.
class VlChannelStatusListener : public VlResponseListener {
  public:
    // An owned, started group on `manager` (nullptr: the default worker pool).
    explicit VlChannelStatusListener(VlTaskManager* manager) : VlResponseListener(manager) {}

    // The channel's new state (VlMessageChannel::State).
    virtual void channelStatusChanged(int32_t state) = 0;

    // Queues a VlUpdateChannelStatusTask carrying `state`. Any thread.
    void postStatus(int32_t state);
};

// Delivers one state to one listener (priority 1).
class VlUpdateChannelStatusTask : public VlListenerTask {
  public:
    static constexpr int32_t kPriority = 1;

    VlUpdateChannelStatusTask(VlChannelStatusListener& listener, int32_t state);

    // The listener's channelStatusChanged(state).
    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;

    int32_t getState() const { return m_iState; }

  private:
    int32_t m_iState;
};
