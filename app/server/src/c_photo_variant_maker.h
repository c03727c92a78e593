// CPhotoVariantMaker: the service's "jpg400x400" copy of every photo whose "jpg1600x1200" file
// has reached it.
#pragma once

#include "datastore/serve/vl_store_watch.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;
class VlImg;

// One per process, created on first use and never destroyed; a configuration listener and a
// lifecycle listener, both "CPhotoVariantMaker". Other computers of a user list a photo only
// when its small copy is on the service, and never make that copy themselves.
//
// Configuration (optional; without it the maker stays inert):
//   <photo_variants enabled="true"/>
//
// start watches the store (VlStoreWatch, agent "photoVariantMaker") for images whose
// "jpg1600x1200" member is on the server: the photos a stopped or killed service left without
// a small copy come first, then each photo whose upload completes. For each such photo without a
// "jpg400x400" member on the server, makeVariant decodes the "jpg1600x1200" file, scales it to at
// most 400 pixels on its longer side (aspect kept, never enlarged), encodes it as JPEG at quality
// 85, renames the complete file into place (mode 0600) and then saves the member, present on the
// server, through the store, whose sync carries it to every client of the user. A file is always
// complete before its record names it; a crash between the two leaves a file the next start makes
// again.
//
// Threading: deliveries, and so the decoding and encoding, run one at a time on the default
// worker pool (never on a reactor thread). A photo whose file cannot be read or decoded gets no
// copy and one error line; nothing is thrown. Logger "photos.server.variants".
class CPhotoVariantMaker : public VlConfigListener, public VlLifecycleListener {
  public:
    static constexpr int32_t kSmallLongSide = 400;
    static constexpr int32_t kSmallQuality = 85;

    static CPhotoVariantMaker& instance();

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    void start() override;
    // Closes the query (after its queued deliveries) and the session.
    void stop() override;
    void cleanup() override {}

    // The small copy of the photo at `path`, as described above; true when the store holds it
    // afterwards (made now or before).
    bool makeVariant(const VlPath& path);

    // The size of the small copy of a width x height picture: the longer side 400 (the shorter
    // one rounded to the nearest pixel, at least 1), or the picture's own size when it is not
    // larger.
    static void smallSize(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight);

  private:
    CPhotoVariantMaker();
    ~CPhotoVariantMaker() override;

    // Decodes `source`, scales and writes the copy to `target` through a temporary file; false
    // (logged) on any failure, leaving no file at `target` that was not there.
    bool writeSmallCopy(const VlPath& source, const VlPath& target);
    // Records the member as present on the server with the size of its file.
    bool saveMember(VlImg& photo, const VlPath& target);

    bool m_bEnabled = false;
    VlStoreWatch m_watch;

    // The watch's session: set before its first delivery, so every delivery may use it.
    VlDatastoreSession* session() const { return m_watch.session(); }
};
