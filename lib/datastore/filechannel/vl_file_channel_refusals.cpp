// How the file channel tells the requests it refuses: a peer may send refused requests without
// pause, so that each user's refusals write a line or two a period, not one a request.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_channel_log.h"
#include "framework/base/vl_mutex.h"
#include "framework/net/vl_refusal_tally.h"

using vl_file_channel::channelLog;

namespace {

// The refusals of every file channel of the process, by user.
struct FileRefusals {
    VlMutex lock;
    VlRefusalTally<int32_t> tally VL_GUARDED_BY(lock);
};

FileRefusals& fileRefusals() {
    static FileRefusals* const s_refusals = new FileRefusals();
    return *s_refusals;
}

void tellCounted(int32_t user, int64_t count) {
    VL_LOG(channelLog(), kLogWarning,
           u"UserId:" << user << u", " << count << u" more file requests refused in the last "
                      << VlRefusalTally<int32_t>::kPeriod.count() << u" s");
}

}  // namespace

void VlFileChannel::tellRefused(const std::u16string& line) {
    const int32_t user = m_userId.load();
    VlRefusalTally<int32_t>::Told told;
    std::vector<std::pair<int32_t, int64_t>> due;
    int64_t others = 0;
    {
        FileRefusals& refusals = fileRefusals();
        VlMutexLock lock(refusals.lock);
        told = refusals.tally.refuse(user);
        refusals.tally.sweep([&](int32_t key, int64_t count) { due.emplace_back(key, count); },
                             [&](int64_t count) { others = count; });
    }
    if (told.first) {
        VL_LOG(channelLog(), kLogError,
               userPrefix() << line << u" (the user's further refusals are counted for "
                            << VlRefusalTally<int32_t>::kPeriod.count() << u" s)");
    } else {
        VL_LOG(channelLog(), kLogDebug2, userPrefix() << line);
    }
    if (told.counted > 0) {
        tellCounted(user, told.counted);
    }
    for (const auto& [key, count] : due) {
        tellCounted(key, count);
    }
    if (others > 0) {
        VL_LOG(channelLog(), kLogWarning,
               others << u" more file requests of other users refused in the last "
                      << VlRefusalTally<int32_t>::kPeriod.count() << u" s");
    }
}
