#include "datastore/file/vl_member_receives.h"

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "framework/fs/vl_file_name.h"

namespace {

VlMemberReceive::Clock::rep receiveClockTicks() {
    return VlMemberReceive::Clock::now().time_since_epoch().count();
}

// The first id of this run: random, so that a received file another run left behind under an
// id is not the name of a receive of this one.
uint64_t firstReceiveId() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

VlMemberReceive::VlMemberReceive(std::u16string member, uint64_t id)
    : m_member(std::move(member)), m_id(id), m_lastMoved(receiveClockTicks()) {}

void VlMemberReceive::moved() {
    m_lastMoved.store(receiveClockTicks());
}

void VlMemberReceive::setReceivedFile(const std::u16string& path) {
    std::lock_guard<std::mutex> lock(m_fileLock);
    m_receivedFile = path;
}

VlMemberReceives& VlMemberReceives::instance() {
    static VlMemberReceives* const s_receives = new VlMemberReceives;
    return *s_receives;
}

VlMemberReceives::VlMemberReceives()
    : m_nextId(firstReceiveId()),
      m_quietMillis(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietLimit).count()) {}

std::shared_ptr<VlMemberReceive> VlMemberReceives::claim(const std::u16string& member,
                                                         bool* tookOver) {
    return take(member, /*settling=*/false, tookOver);
}

std::shared_ptr<VlMemberReceive> VlMemberReceives::hold(const std::u16string& member) {
    return take(member, /*settling=*/true, nullptr);
}

std::shared_ptr<VlMemberReceive> VlMemberReceives::take(const std::u16string& member, bool settling,
                                                        bool* tookOver) {
    std::shared_ptr<VlMemberReceive> quiet;
    std::shared_ptr<VlMemberReceive> taken;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto held = m_held.find(member);
        if (held != m_held.end()) {
            const VlMemberReceive& holder = *held->second;
            const auto quietFor = std::chrono::duration_cast<std::chrono::milliseconds>(
                VlMemberReceive::Clock::duration(receiveClockTicks() - holder.m_lastMoved.load()));
            if (settling || holder.m_bSettling || quietFor.count() < m_quietMillis.load()) {
                return nullptr;
            }
            quiet = held->second;
            // From here on nothing of the quiet receive is saved or put in place.
            quiet->m_bCurrent.store(false);
        }
        taken = std::make_shared<VlMemberReceive>(member, m_nextId++);
        taken->m_bSettling = settling;
        m_held[member] = taken;
    }
    if (tookOver != nullptr) {
        *tookOver = quiet != nullptr;
    }
    if (quiet) {
        // Its receiver may still hold the file open; the bytes it writes go nowhere, and it
        // removes the name again if it makes the file only now.
        std::lock_guard<std::mutex> lock(quiet->m_fileLock);
        if (!quiet->m_receivedFile.empty()) {
            int status = 0;
            VlFileName::unlink(status, quiet->m_receivedFile);
        }
    }
    return taken;
}

bool VlMemberReceives::settle(VlMemberReceive& receive) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!receive.isCurrent()) {
        return false;
    }
    receive.m_bSettling = true;
    return true;
}

void VlMemberReceives::release(const VlMemberReceive& receive) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto held = m_held.find(receive.member());
    if (held != m_held.end() && held->second.get() == &receive) {
        m_held.erase(held);
    }
}

bool VlMemberReceives::isHeld(const std::u16string& member) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held.count(member) != 0;
}

void VlMemberReceives::setQuietLimitForTesting(std::chrono::milliseconds limit) {
    m_quietMillis.store(limit.count());
}
