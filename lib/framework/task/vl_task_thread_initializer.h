// VlTaskThreadInitializer: prepares each worker thread of a pool.
#pragma once

// Called once on each worker thread of a pool before it takes its first task (with the pool's
// lock held, so it must not schedule or wait on the pool). Owned by the pool.
class VlTaskThreadInitializer {
  public:
    virtual ~VlTaskThreadInitializer() = default;
    virtual void initializeThread() = 0;
};
