/*
 * Queues each channel state as a task holding its own copy, so later changes cannot alter what
 * execute delivers.
 */
#include "framework/net/vl_channel_status_listener.h"

void VlChannelStatusListener::postStatus(int32_t state) {
    postTask(std::make_unique<VlUpdateChannelStatusTask>(*this, state));
}

VlUpdateChannelStatusTask::VlUpdateChannelStatusTask(VlChannelStatusListener& listener,
                                                     int32_t state)
    : VlListenerTask(listener, kPriority), m_iState(state) {}

// The unchecked downcast holds because the constructor accepts only a VlChannelStatusListener.
void VlUpdateChannelStatusTask::execute() {
    static_cast<VlChannelStatusListener&>(getListener()).channelStatusChanged(m_iState);
}

// Builds a second task for the same listener and state, leaving this one unchanged.
std::unique_ptr<VlListenerTask> VlUpdateChannelStatusTask::takeDelivery() {
    return std::make_unique<VlUpdateChannelStatusTask>(
        static_cast<VlChannelStatusListener&>(getListener()), m_iState);
}
