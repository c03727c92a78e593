// What the options sheet needs from the main content view: the file-cache limit it holds (in
// megabytes) and whether imported originals are backed up.
#pragma once

#include <cstdint>

class OptionsMainView {
  public:
    virtual ~OptionsMainView() = default;
    virtual int64_t GetCacheLimitMb() const = 0;
    virtual void SetCacheLimitMb(int64_t megabytes) = 0;
    virtual bool IsBackupOriginalsOn() = 0;
};
