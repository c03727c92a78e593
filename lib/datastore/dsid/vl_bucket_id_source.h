// VlBucketIdSource: where the datastore core learns the logged-in user's bucket.
#pragma once

#include <cstdint>

// The login lives in the volume layer above the datastore core; the volume layer's login
// manager implements this interface and installs itself, so the core asks without linking it.
class VlBucketIdSource {
  public:
    virtual ~VlBucketIdSource() = default;

    // The logged-in user's bucket (the user id), -1 when no login is known. Never throws; may
    // be called from any thread.
    virtual int32_t getBucketId() = 0;

    // Installs `source` (not owned; it must stay alive while installed); nullptr uninstalls.
    // Thread-safe; a later installation replaces an earlier one.
    static void install(VlBucketIdSource* source);
    // The installed source, or nullptr.
    static VlBucketIdSource* installed();
    // The installed source's answer; -1 when none is installed.
    static int32_t currentBucketId();
};
