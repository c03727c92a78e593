// How the file channel tells the requests it refuses: a peer may send refused requests without
// pause, so that each refusal writes a line or two a period, not one a request.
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

// The refusals of every file channel of the process, by their user and kind ("UserId:12,
// GetFile of a key not in its group"): a refusal of the same kind is counted, whatever key or
// path the peer named; at most the tally's keys are followed, and the refusals past them are
// counted together.
using Tally = VlRefusalTally<std::u16string>;
struct FileRefusals {
    VlMutex lock;
    Tally tally VL_GUARDED_BY(lock);
};

FileRefusals& fileRefusals() {
    static FileRefusals* const s_refusals = new FileRefusals();
    return *s_refusals;
}

void tellCounted(const std::u16string& kind, int64_t count) {
    VL_LOG(channelLog(), kLogWarning,
           kind << u": refused " << count << u" more times in the last " << Tally::kPeriod.count()
                << u" s");
}

}  // namespace

void VlFileChannel::tellRefused(const char16_t* kind, const std::u16string& line) {
    const std::u16string prefix = userPrefix();
    const std::u16string toldLine = prefix + line;
    const std::u16string key = prefix + kind;
    Tally::Told told;
    std::vector<std::pair<std::u16string, int64_t>> due;
    int64_t others = 0;
    {
        FileRefusals& refusals = fileRefusals();
        VlMutexLock lock(refusals.lock);
        told = refusals.tally.refuse(key);
        refusals.tally.sweep(
            [&](const std::u16string& key, int64_t count) { due.emplace_back(key, count); },
            [&](int64_t count) { others = count; });
    }
    if (told.first) {
        VL_LOG(channelLog(), kLogError,
               toldLine << u" (refusals of this kind are counted for " << Tally::kPeriod.count()
                        << u" s)");
    } else {
        VL_LOG(channelLog(), kLogDebug2, toldLine);
    }
    if (told.counted > 0) {
        tellCounted(key, told.counted);
    }
    for (const auto& [key, count] : due) {
        tellCounted(key, count);
    }
    if (others > 0) {
        VL_LOG(channelLog(), kLogWarning,
               others << u" more file requests refused in the last " << Tally::kPeriod.count()
                      << u" s");
    }
}
