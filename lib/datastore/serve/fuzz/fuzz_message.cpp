// libFuzzer entry: the bytes a peer sends after the handshake, through the connection's message
// reader (header, body record, file part) and the typed bodies of every message type the serving
// side knows; a broken invariant stops the search.
#include <cstdio>
#include <cstdlib>

#include "datastore/serve/fuzz/message_exercise.h"
#include "framework/log/vl_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are the normal case here; logging each one would only slow the search.
    VlLogManager::instance().getRoot()->setLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const VlMessageExercise result = exerciseMessageBytes(data, size);
    if (!result.fault.empty()) {
        std::fprintf(stderr, "message reader broke: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
