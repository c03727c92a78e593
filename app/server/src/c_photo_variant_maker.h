// CPhotoVariantMaker: the service's "jpg400x400" copy of every photo whose "jpg1600x1200" file
// has reached it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "c_photo_variant_queue.h"
#include "datastore/serve/vl_store_watch.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;
class VlBitmap;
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
// "jpg400x400" member on the server, makeVariant decodes the "jpg1600x1200" file (the server's
// own for that member, under the owner's file folder), scales it to at most 400 pixels on its
// longer side (aspect kept, never enlarged), encodes it as JPEG at quality 85, renames the
// complete file into place (mode 0600) beside it and then saves the member, present on the
// server with that file as its LocalPath (so GetFile serves it), through the store, whose sync
// carries it to every client of the user and of those the photo is shared with. A file is always
// complete before its record names it; a copy the store will not record (its photo removed
// meanwhile) is removed again, and a removal afterwards takes the recorded copy with the photo's
// other files; a crash between the two leaves a file the next start makes again (or removes,
// its photo removed), and a crash inside the write leaves a temporary file
// ("<photo>.jpg400x400.jpg.tmp" and eight hexadecimal digits) that the next start removes from
// the file store before it makes any copy.
//
// A "jpg400x400" member on the server whose LocalPath does not name the server's own file for
// it (a store written before the maker recorded the files it wrote: GetFile refuses such a
// member) is mended as it is delivered, the first start after an upgrade bringing them all: the
// file found where the server keeps the copy (a non-empty regular file, never a link) is recorded
// as above, and a copy whose file is not there is made again from the "jpg1600x1200". The path is
// always the one the server builds from the owner's folder, never a recorded one.
//
// What is decoded is only what a "jpg1600x1200" can be, since any signed-in user uploads it: a
// whole, clean, 8-bit grey or colour JPEG (by its first bytes, whatever its name says) of at
// most kMaxSourceBytes whose frame is at most kDownsizedLongSide pixels on either side, judged
// from its header before any pixel memory is asked for; it is decoded at the smallest scale
// (an eighth up to the whole) that still gives 400 pixels on its longer side. So one photo costs
// at most a few tens of megabytes, whatever it claims.
//
// Copies are made in turns per user (CPhotoVariantQueue, each photo under the user who made
// it), so that one user's thousands of uploads hold another's photo back by one copy at most:
// until its copy exists, a photo is listed on no other computer. A photo whose file is refused
// or does not decode gets no copy and one error line naming the file and why, and stays without
// one. A copy that failed for the moment (its file or its record could not be written: no room
// on the disk, an I/O error) gets its error line too and is made again later, when a copy has
// been written again or, at the latest, when the queue tries it again; nothing is thrown.
//
// Threading: deliveries only queue photos; the decoding and encoding run one photo at a time on
// the maker's own thread (never on a reactor thread). start and stop come from the lifecycle's
// thread. Logger "photos.server.variants".
class CPhotoVariantMaker : public VlConfigListener, public VlLifecycleListener {
  public:
    static constexpr int32_t kSmallLongSide = 400;
    static constexpr int32_t kSmallQuality = 85;
    // The longer side of every "jpg1600x1200" our clients make.
    static constexpr int32_t kDownsizedLongSide = 1600;
    // Far above any such file at the highest quality.
    static constexpr uintmax_t kMaxSourceBytes = 16u << 20;

    static CPhotoVariantMaker& instance();

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    void start() override;
    // Ends the copy being made, then closes the query (after its queued deliveries) and the
    // session; photos still waiting are found again at the next start.
    void stop() override;
    void cleanup() override {}

    enum class Outcome {
        kMade,      // the copy was written and recorded now
        kHeld,      // the store held it already (its file recorded now, perhaps)
        kNone,      // no copy: the source is refused, or there is nothing to make it from
        kFailedNow  // writing the copy or its record failed for the moment: to be tried again
    };
    // The small copy of the photo at `path`, as described above.
    Outcome makeVariant(const VlPath& path);

    // The size of the small copy of a width x height picture: the longer side 400 (the shorter
    // one rounded to the nearest pixel, at least 1), or the picture's own size when it is not
    // larger.
    static void smallSize(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight);

    // Whether a frame of width x height may be a "jpg1600x1200" (both sides 1 to
    // kDownsizedLongSide).
    static bool fitsDownsized(int32_t width, int32_t height);
    // The scale, in eighths (1 to 8), at which a width x height frame is decoded: the smallest
    // that keeps the longer side at kSmallLongSide or more (8 for a smaller frame).
    static int decodeScale(int32_t width, int32_t height);
    // Whether a file name is that of a small copy's unfinished write.
    static bool isLeftoverName(const std::string& name);

  private:
    CPhotoVariantMaker();
    ~CPhotoVariantMaker() override;

    // A delivered photo joins the queue under the user who made it.
    void enqueue(const VlPath& path);
    void runQueue();

    // Decodes `source`, scales and writes the copy to `target` through a temporary file;
    // kMade, or (logged) kNone or kFailedNow, leaving no file at `target` that was not there.
    Outcome writeSmallCopy(const VlPath& source, const VlPath& target);
    // Reads and decodes a "jpg1600x1200" file within the bounds above; `width` x `height` is the
    // frame's own size (the bitmap may be a scaled decode). kNone after the refusal's error
    // line, kFailedNow when the file could not be read for the moment.
    Outcome decodeDownsized(const VlPath& source, VlBitmap& decoded, int32_t& width,
                            int32_t& height);
    // Removes the unfinished small copies in every folder of the file store (the files only,
    // symbolic links neither followed nor removed).
    void removeLeftovers();
    void removeLeftoversIn(const std::filesystem::path& folder);
    // Records the member as present on the server with the size of its file and, as its
    // LocalPath, the file itself (the one GetFile serves); logs "<done> the small copy of ...".
    // `recorded` on success, kFailedNow when the file or the store failed, else kNone.
    Outcome saveMember(VlImg& photo, const VlPath& target, const char16_t* done, Outcome recorded);
    // Whether `path` is a non-empty regular file (not a link) whose size a member can record.
    static bool isWholeFile(const VlPath& path);

    bool m_bEnabled = false;
    VlStoreWatch m_watch;
    CPhotoVariantQueue m_queue;
    std::thread m_worker;

    // The watch's session: set before its first delivery, so every delivery may use it.
    VlDatastoreSession* session() const { return m_watch.session(); }
};
