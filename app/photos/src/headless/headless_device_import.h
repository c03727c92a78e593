// HeadlessDeviceImport: what the import pane does with the pictures a device walk transfers,
// for the headless host: each is copied to its destination path and queued for storing as a new
// photo of the import's album.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/c_wia_import_callback.h"
#include "framework/path/vl_path.h"

class DsCache;

// Copies `source` to `destination` (the user's document: 0666 less the umask), creating the
// destination's folder when it is missing. The bytes go to a new file beside the destination,
// which is renamed into place once complete, so a failed copy leaves nothing behind and an
// existing file is either replaced whole or kept. False when any step fails.
bool copyToDestination(const std::string& source, const std::string& destination);

class HeadlessDeviceImport : public CWiaImportCallback {
  public:
    // `mirror` must outlive the walk; `done` is called on the walk's thread with the walk's
    // result and the number of files copied and queued.
    HeadlessDeviceImport(DsCache& mirror, VlPath album,
                         std::function<void(int32_t result, int copied)> done);

    // Called on the walk's thread.
    void OnImageTransferred(const std::u16string& transferredFile,
                            const std::u16string& destinationPath, bool flag) override;
    // A transfer walk lists nothing; any listing goes on.
    bool OnItemFound(std::vector<uint8_t>, int32_t, int32_t, const std::u16string&,
                     const std::u16string&, const std::u16string&, bool) override {
        return true;
    }
    void OnWalkDone(int32_t result) override;
    // Whether OnWalkDone came: a device that cannot be opened gets no callback at all.
    bool walkDone() const { return m_walkDone.load(); }

  private:
    DsCache& m_mirror;
    const VlPath m_album;
    std::function<void(int32_t, int)> m_done;
    std::atomic<int> m_copied{0};
    std::atomic<bool> m_walkDone{false};
};
