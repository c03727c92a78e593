// VlUnavailableUpload: a member that was not uploaded because the file it links to is no longer
// the one it was linked to (moved, deleted, replaced, cut), and the listener that tells the person.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "datastore/file/vl_local_file_identity.h"
#include "framework/base/vl_mutex.h"
#include "framework/path/vl_path.h"

struct VlUnavailableUpload {
    VlPath groupPath;
    std::u16string key;
    // The file the member links to.
    VlPath localPath;
    vl_local_file::State state = vl_local_file::State::kMissing;
};

// Hears the members the upload queue holds back, each once per sync run: those of one look at
// the queued files together, so that the person hears of them as one; and of one whose file is
// back as it was. Called on the sync manager's worker with no lock of the sync held; must only hand
// the notice on (a UI task), never wait for the UI thread.
class VlUnavailableUploadListener {
  public:
    virtual ~VlUnavailableUploadListener() = default;
    virtual void uploadsUnavailable(const std::vector<VlUnavailableUpload>& uploads) = 0;
    // A member told as held back whose file holds the bytes it was linked to again (put back as
    // it was): its upload goes now. `upload.state` is kSame. Called as uploadsUnavailable is.
    virtual void uploadAvailableAgain(const VlUnavailableUpload& upload) { (void)upload; }
};

// The sync manager's end: hands each notice to the listener set last (none: it is only logged
// where it arose). A listener is never called after setListener replaced it has returned.
class VlUnavailableUploadRelay : public VlUnavailableUploadListener {
  public:
    void setListener(VlUnavailableUploadListener* listener) {
        VlMutexLock guard(m_lock);
        m_pListener = listener;
    }
    void uploadsUnavailable(const std::vector<VlUnavailableUpload>& uploads) override {
        VlMutexLock guard(m_lock);
        if (m_pListener != nullptr) {
            m_pListener->uploadsUnavailable(uploads);
        }
    }
    void uploadAvailableAgain(const VlUnavailableUpload& upload) override {
        VlMutexLock guard(m_lock);
        if (m_pListener != nullptr) {
            m_pListener->uploadAvailableAgain(upload);
        }
    }

  private:
    VlMutex m_lock;
    VlUnavailableUploadListener* m_pListener VL_GUARDED_BY(m_lock) = nullptr;
};
