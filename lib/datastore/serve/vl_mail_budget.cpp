/*
 * Bounds each user's mail with a sliding window: a queue of charges per user, and running sums
 * that always equal what the queue holds. A caller asks allows() before writing and calls charge()
 * once the mail is written; allows() itself reserves nothing.
 */
#include "datastore/serve/vl_mail_budget.h"

#include "framework/text/vl_text_encoding.h"

namespace {

constexpr uint64_t kMegabyte = 1000 * 1000;

}  // namespace

void VlMailBudget::setLimits(uint32_t messages, uint32_t megabytes) {
    VlMutexLock lock(m_lock);
    m_iMessages = messages;
    m_iMegabytes = megabytes;
}

void VlMailBudget::clear() {
    VlMutexLock lock(m_lock);
    m_accounts.clear();
}

void VlMailBudget::forgetOld(Account& account, Clock::time_point now) {
    // Charges are appended as they happen, so the loop can stop at the first one younger than the
    // window. One exactly an hour old is already dropped.
    while (!account.sent.empty() && now - account.sent.front().at >= kWindow) {
        account.messages -= account.sent.front().messages;
        account.bytes -= account.sent.front().bytes;
        account.sent.pop_front();
    }
}

bool VlMailBudget::allows(int32_t user, uint64_t messages, uint64_t bytes, Clock::time_point now) {
    VlMutexLock lock(m_lock);
    uint64_t sentMessages = 0;
    uint64_t sentBytes = 0;
    const auto found = m_accounts.find(user);
    if (found != m_accounts.end()) {
        forgetOld(found->second, now);
        sentMessages = found->second.messages;
        sentBytes = found->second.bytes;
        // The sums were copied above, so a user with nothing left in the window need not keep a
        // map entry.
        if (found->second.sent.empty()) {
            m_accounts.erase(found);
        }
    }
    // Reaching a limit is still allowed: with the default of 1000 messages and 990 sent, 10 more
    // pass and 11 do not.
    return sentMessages + messages <= m_iMessages &&
           sentBytes + bytes <= uint64_t{m_iMegabytes} * kMegabyte;
}

void VlMailBudget::charge(int32_t user, uint64_t messages, uint64_t bytes, Clock::time_point now) {
    if (messages == 0) {
        return;
    }
    VlMutexLock lock(m_lock);
    Account& account = m_accounts[user];
    forgetOld(account, now);
    account.sent.push_back(Sent{now, messages, bytes});
    account.messages += messages;
    account.bytes += bytes;
}

std::u16string VlMailBudget::refusal() const {
    uint32_t messages = 0;
    uint32_t megabytes = 0;
    {
        // Both limits are copied under one lock, so the text never mixes the values of two
        // setLimits() calls.
        VlMutexLock lock(m_lock);
        messages = m_iMessages;
        megabytes = m_iMegabytes;
    }
    return u"The mail of this request would pass what one user may send in an hour (at most " +
           osUtf8ToWide(std::to_string(messages)) + u" messages and " +
           osUtf8ToWide(std::to_string(megabytes)) +
           u" MB, the last hour's mail included): nothing was sent.";
}
