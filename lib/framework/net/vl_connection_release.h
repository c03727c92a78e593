// Dropping a connection reference off the caller's thread.
#pragma once

#include "framework/net/vl_connection_ref.h"

// Hands `connection` (may be empty) to a worker of the default pool, which drops it. The last
// reference destroys the connection and the channels it carries; a channel must never let that
// happen on a thread of its own task groups, whose destruction would wait for the very task
// running it. Any thread; never blocks.
void releaseConnectionOnWorker(VlConnectionRef connection);
