// Compiled only by the Clang build, as a check that its thread-safety analysis enforces the
// order the locks declare (vl_check_lock_order in cmake/VlBuild.cmake): as it stands it takes a
// channel's handler lock and state lock in their order and must compile clean; with
// VL_LOCK_ORDER_INVERTED it takes them the other way round and must fail to compile.
#include "framework/net/vl_message_channel.h"

class VlLockOrderCheck : public VlMessageChannel {
  public:
    void takeBoth() {
#ifdef VL_LOCK_ORDER_INVERTED
        VlReentrantMutexLock state(m_stateLock);
        VlReentrantMutexLock handlers(m_handlerLock);
#else
        VlReentrantMutexLock handlers(m_handlerLock);
        VlReentrantMutexLock state(m_stateLock);
#endif
    }
};
