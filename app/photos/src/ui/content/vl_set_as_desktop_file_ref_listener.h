// VlSetAsDesktopFileRefListener: turns a photo's file into the desktop's wallpaper once the file
// cache holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datastore/filecache/vl_file_reference.h"
#include "framework/path/vl_path.h"

class VlBitmapFileSource;

// Its callbacks run on the listener pool of the session it is given (the background bitmap
// loader's), so the decoding, the file and the desktop's settings program never hold up the
// window. The stored file is decoded as it is (the photo's edits are not applied) and written as
// a Windows bitmap to wallpaperPath(), which then becomes the wallpaper. A file that cannot be
// decoded writes nothing and sets nothing; a bitmap that cannot be written or a desktop that
// refuses it shows string 2041 once over the main content view (on the UI thread); the file
// written stays.
//
// Once its request has ended (a reference, a failed reference or download) the listener hands
// itself to a task of the store mirror's UI group, which shows the message when there is one
// and deletes it; until then whoever started the request owns it.
class VlSetAsDesktopFileRefListener : public VlFileRefListener {
  public:
    // "Desktop Background.bmp".
    static constexpr uint32_t kFileNameText = 2033;
    // "Sorry, there appears to have been a problem whilst setting the desktop background."
    static constexpr uint32_t kFailedText = 2041;

    // `wallpaperPath` is where the bitmap goes (wallpaperPath(), found on the UI thread: the
    // resources are read there only).
    VlSetAsDesktopFileRefListener(const VlPath& photoPath, std::u16string key,
                                  VlDatastoreSession& session, std::u16string wallpaperPath);
    ~VlSetAsDesktopFileRefListener() override;

    // Asks `source` for the member at `priority` and gives up ownership; a request refused at
    // once deletes the listener at once (nothing is shown). UI thread.
    static void start(std::unique_ptr<VlSetAsDesktopFileRefListener> listener, uint32_t priority,
                      VlBitmapFileSource& source);

    void handleFileReference(std::unique_ptr<VlFileReference> reference) override;
    void handleReferenceFailure() override;
    void handleDownloadFailed() override;

    // The user data folder joined with string 2033. UI thread.
    static std::u16string wallpaperPath();

    const VlPath& getPhotoPath() const { return m_photoPath; }
    const std::u16string& getKey() const { return m_strKey; }

  private:
    // Writes the wallpaper and sets it; false when the user is to hear of a failure.
    bool makeWallpaper(const std::u16string& source);
    void finish(bool failed);

    VlPath m_photoPath;
    std::u16string m_strKey;
    std::u16string m_strWallpaperPath;
    VlBitmapFileSource* m_source = nullptr;
    bool m_bFinished = false;
};
