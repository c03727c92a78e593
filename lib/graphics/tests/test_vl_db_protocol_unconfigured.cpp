// The data protocol manager cannot be created before a thumbnail database is configured; once
// one is, the next call creates it.
#include <gtest/gtest.h>

#include "framework/config/vl_config_exception.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/tests/format_test_support.h"

namespace {

TEST(DbProtocolUnconfigured, TheManagerWaitsForTheThumbnailDatabase) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            VlDataProtocolManager::instance();
            ADD_FAILURE() << "created without a thumbnail database";
        } catch (const VlConfigElementException& e) {
            EXPECT_EQ(e.getMessage(), u"Thumbnail database not configured");
        }
    }
    // Also a load through "file" needs the manager.
    VlImage image;
    VlBitmap bitmap;
    EXPECT_THROW(
        VlDataFormatManager::instance().load({u"file", u"/tmp/none.jpg"}, image, &bitmap, nullptr),
        VlConfigElementException);

    vl_format_test::configureThumbnails("type=\"MemDb\"");
    VlDataProtocolManager& manager = VlDataProtocolManager::instance();
    EXPECT_NE(manager.handlerFor({u"file", u"/a.jpg"}), nullptr);
    EXPECT_NE(manager.handlerFor({u"db", u"/a.jpg"}), nullptr);
    // The database is not open: "db" opens nothing yet.
    EXPECT_FALSE(manager.openReader({u"db", u"/a.jpg"})->open());

    // The reset hook throws the same way without a database, leaving the table as it was.
    VlThumbnailManager::instance().resetForTesting();
    EXPECT_THROW(manager.resetForTesting(), VlConfigElementException);
    EXPECT_NE(manager.handlerFor({u"db", u"/a.jpg"}), nullptr);
}

}  // namespace
