// VlBitmapRequest: what a view asks a bitmap cache for, and how the loader calls the view back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/path/vl_path.h"
#include "graphics/format/vl_image.h"

class VlPhoto;

// Told on the UI thread, after a loaded bitmap has been stored in a cache, that the view can
// draw it. Implemented by the views; a request never owns its callback.
class VlBitmapTaskCallback {
  public:
    virtual ~VlBitmapTaskCallback() = default;
    virtual void bitmapReady() = 0;
};

// Purpose and urgency of a request (m_kind): they choose the loader's task priority and the
// download priority, and kinds 3 and 4 are the ones a cache answers synchronously from the
// thumbnail database.
enum VlBitmapRequestKind : int32_t {
    kRequestPrepareOnly = 0,  // prepares variant files; the loaded bitmap is not stored
    kRequestBackground = 1,   // nothing is queued for a path pinned in the cache asked
    kRequestNearby = 2,       // as kind 1
    kRequestVisible = 3,      // a small miss is loaded synchronously; retrieve pins the path
    kRequestUrgent = 4,       // as kind 3
};

// Owned by whoever holds it: the view until it calls VlBitmapCache::retrieve, which takes it;
// then the load task queued for it. Not shared between threads: the loader thread reads only
// the photo copy that snapshotPhoto made on the UI thread.
class VlBitmapRequest {
  public:
    // Copies the path and region; no photo copy, m_largeOnServer clear. `photo` is not owned
    // and must outlive the call that takes the request (or its snapshot).
    VlBitmapRequest(const VlPath& path, const VlPhoto* photo, bool applyEdits, bool omitStraighten,
                    bool isFile, const VlImageRegion& region, int32_t kind,
                    VlBitmapTaskCallback* callback);
    ~VlBitmapRequest();

    VlBitmapRequest(const VlBitmapRequest&) = delete;
    VlBitmapRequest& operator=(const VlBitmapRequest&) = delete;

    // The photo's edit hash when there is a photo and m_applyEdits is set, else empty.
    std::u16string editSignature() const;

    // With a photo: m_largeOnServer from the PresentOnServer flag of its "jpg1600x1200" member
    // (clear without one), and m_photo pointed at a private copy of the photo's edits,
    // rotation, source size, local edit hash and preferred variant. Called on the UI thread
    // before the request's task is scheduled, so that the loader never reads the view's photo.
    void snapshotPhoto();

    // Both wanted sides at most 400 pixels.
    bool isSmall() const { return m_region.width <= 400 && m_region.height <= 400; }
    int32_t wantedWidth() const { return m_region.width; }
    int32_t wantedHeight() const { return m_region.height; }

    VlPath m_path;
    std::unique_ptr<VlPhoto> m_photoCopy;
    const VlPhoto* m_photo;
    bool m_applyEdits;
    bool m_isFile;
    VlImageRegion m_region;
    int32_t m_kind;
    VlBitmapTaskCallback* m_callback;
    bool m_omitStraighten;
    bool m_largeOnServer = false;
};

// The size with the longer side 1600: x = 1600 / max(width, height) in single precision, each
// side trunc(side * x), at least 1.
void fitToLargeSize(int32_t& width, int32_t& height);
// The size with the longer side 400: each side trunc(side * x + 0.05), at least 1.
void fitToThumbnailSize(int32_t& width, int32_t& height);
