// The main frame's creation of the store mirror when start-up finishes (0x8002): the mirror with
// the program's own host over a result set of the application session, its platform-event
// listener and the mirror's queries.
#pragma once

#include <functional>

#include "mirror/main_frame_ds_cache_host.h"

class DsCache;
class UiPostTarget;
class VlDatastoreSession;
class VlTaskManager;

// On the UI thread, once; `session` is the application session, open and bound to the user's
// working path, and `uiManager` the UI thread's task manager. `registerViews` registers the
// interface album set with the new mirror before its queries start, so that the root album and
// every album after it find their nodes; `windows` are the windows the mirror's reactions reach
// (none on a host without windows). Everything made here lives until the process ends.
DsCache* startStoreMirror(UiPostTarget& mainFrame, VlDatastoreSession& session,
                          VlTaskManager& uiManager,
                          const std::function<void(DsCache&)>& registerViews,
                          MainFrameDsCacheHost::Windows windows = {});
