// Who holds a shared buffer: what its owners (records, values) ask before they change it in place.
#pragma once

#include "framework/buffer/vl_contig_buf.h"

// Whether `buffer` is held through `buffer` alone, so that its holder may change it in place
// (nobody else can come to hold it meanwhile: only a holder copies the handle, and the holder is
// used by one thread at a time). When it is, the holders that let it go, on any thread, are done
// with it before this returns: the use count is read relaxed, and an acquiring change of that
// same count (a reference taken and given back) orders what follows after their releases. A
// fence would order it as well, but the thread sanitizer does not see fences, and would take the
// change in place for a race with the last reader that let the buffer go.
bool holdsBufferAlone(const VlContigBufPtr& buffer);
