// libFuzzer entry: texts a request and the configuration give the share service's mail writer
// (names, addresses, subject, message id, body), each message it writes read back as a mail
// reader would; a broken rule stops the search.
#include <cstdio>
#include <cstdlib>

#include "datastore/serve/fuzz/outbox_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const VlOutboxExercise result = exerciseOutboxBytes(data, size);
    if (!result.fault.empty()) {
        std::fprintf(stderr, "mail writer broke: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
