/*
 * Keeps one process-wide bucket source pointer in an atomic shared by installing and asking
 * threads.
 */
#include "datastore/dsid/vl_bucket_id_source.h"

#include <atomic>

namespace {
std::atomic<VlBucketIdSource*> s_source{nullptr};
}  // namespace

void VlBucketIdSource::install(VlBucketIdSource* source) {
    s_source.store(source);
}

VlBucketIdSource* VlBucketIdSource::installed() {
    return s_source.load();
}

int32_t VlBucketIdSource::currentBucketId() {
    // Loaded once, so the test and the call use the same pointer.
    VlBucketIdSource* source = installed();
    return source != nullptr ? source->getBucketId() : -1;
}
