// Helpers of the bitmap cache and loader tests: a fixture that gives every test fresh caches, a
// loader whose pools never run (tests finish tasks themselves) and a known physical memory, and
// small builders of bitmaps, entries and requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/path/vl_path.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_path_list.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_task.h"

namespace vl_cache_test {

constexpr uint64_t kMiB = 1024 * 1024;

// A 24-bit (format 1) bitmap whose every pixel is (r, g, b).
inline std::unique_ptr<VlBitmap> colourBitmap(int32_t width, int32_t height, uint8_t r, uint8_t g,
                                              uint8_t b) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(-1, kBitmapFormat24Swapped, width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            bitmap->setPixel({r, g, b, 255}, x, y);
        }
    }
    return bitmap;
}

// A 24-bit (format 1) bitmap of one colour.
inline std::unique_ptr<VlBitmap> solidBitmap(int32_t width, int32_t height, uint8_t value = 40) {
    return colourBitmap(width, height, value, static_cast<uint8_t>(value + 1),
                        static_cast<uint8_t>(value + 2));
}

inline std::unique_ptr<VlBitmapCacheEntry> entryOf(std::unique_ptr<VlBitmap> bitmap, uint32_t stamp,
                                                   std::u16string signature = u"",
                                                   bool loaded = true) {
    auto entry = std::make_unique<VlBitmapCacheEntry>();
    entry->m_bitmap = std::move(bitmap);
    entry->m_stamp = stamp;
    entry->m_editSignature = std::move(signature);
    entry->m_loaded = loaded;
    return entry;
}

struct RequestOptions {
    const VlPhoto* photo = nullptr;
    bool applyEdits = false;
    bool omitStraighten = false;
    bool isFile = false;
    VlBitmapTaskCallback* callback = nullptr;
};

inline std::unique_ptr<VlBitmapRequest> requestFor(const std::u16string& path, int32_t width,
                                                   int32_t height, int32_t kind,
                                                   const RequestOptions& options = {}) {
    VlImageRegion region;
    region.width = width;
    region.height = height;
    return std::make_unique<VlBitmapRequest>(VlPath(path), options.photo, options.applyEdits,
                                             options.omitStraighten, options.isFile, region, kind,
                                             options.callback);
}

// Fresh caches with limits from 512 MiB at 0.75, a loader whose pools are not started, and
// empty path lists.
class BitmapCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VlBitmapBGLoader::resetForTesting(false);
        VlBitmapCache::setPhysicalMemoryForTesting(512 * kMiB);
        VlBitmapCache::resetAllForTesting();
        VlBitmapCache::setCacheLimit(0.75, nullptr);
        unreadableBitmapPaths().clearForTesting();
        failedSavePaths().clearForTesting();
    }
    void TearDown() override {
        VlBitmapBGLoader::resetForTesting(false);
        VlBitmapCache::resetAllForTesting();
        VlBitmapCache::setPhysicalMemoryForTesting(std::nullopt);
    }

    static VlBitmapCache& thumbnails() { return VlThumbnailBitmapCache::instance(); }
    static VlBitmapCache& hiRes() { return VlHiResBitmapCache::instance(); }
    static VlBitmapCache& edits() { return VlEditBitmapCache::instance(); }
    static VlBitmapCache& strip() { return VlImageViewThumbnailBitmapCache::instance(); }
    static VlBitmapCache& minis() { return VlMiniBitmapCache::instance(); }
    static VlBitmapBGLoader& loader() { return VlBitmapBGLoader::instance(); }
};

}  // namespace vl_cache_test
