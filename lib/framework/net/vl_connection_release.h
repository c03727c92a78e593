// Dropping a connection reference off the caller's thread.
#pragma once

#include "framework/net/vl_connection_ref.h"

// Drops `connection` (may be empty) without ever destroying the connection on the caller's
// thread: the last reference destroys the connection and the channels it carries, and a channel
// must never let that happen on a thread of its own task groups: the task running there would
// go on in a channel that is gone. So a reference that is not the last is dropped at once (the
// common case: a reply sent on a live connection), and the last one is handed to a worker of
// the default pool, which drops it. Any thread; never blocks. A reference released on a thread
// that runs a task comes here by itself (VlConnectionRef::reset).
void releaseConnectionOnWorker(VlConnectionRef connection);
