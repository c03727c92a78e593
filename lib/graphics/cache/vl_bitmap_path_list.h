// VlBitmapPathList: a process-wide set of path texts that loader threads add to and the UI
// thread reads.
#pragma once

#include <mutex>
#include <set>
#include <string>

// Never emptied while the program runs (clearForTesting aside). Every operation takes the one
// lock; safe from any thread.
class VlBitmapPathList {
  public:
    void add(const std::u16string& path) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_paths.insert(path);
    }
    bool contains(const std::u16string& path) const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_paths.count(path) != 0;
    }
    void clearForTesting() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_paths.clear();
    }

  private:
    mutable std::mutex m_lock;
    std::set<std::u16string> m_paths;
};

// Paths whose load ended with the imaging library refusing the data: nothing is queued for
// them again.
VlBitmapPathList& unreadableBitmapPaths();
// Paths for which saving a derived variant file or thumbnail record failed: not tried again.
VlBitmapPathList& failedSavePaths();
