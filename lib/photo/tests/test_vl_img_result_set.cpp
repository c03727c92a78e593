// A photo held by a live result set saves itself when its rotation changes with notification;
// without notification, or when it is not bound, nothing reaches the store.
#include <gtest/gtest.h>

#include <memory>

#include "datastore/tests/result_set_test_support.h"
#include "framework/value/vl_value.h"
#include "photo/image/vl_img.h"

namespace {

class BoundPhotoTest : public vl_rs_test::ResultSetFixture {
  protected:
    // A stored photo at `path`, mirrored by the result set; the live object.
    VlPhoto* livePhoto(const VlPath& path) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(path);
        photo->setChangeId(1);
        store(*photo);
        openQuery();
        return dynamic_cast<VlPhoto*>(live(path));
    }
    int32_t storedRotation(const VlPath& path) {
        std::unique_ptr<VlRecord> record = stored(path);
        EXPECT_NE(record, nullptr);
        if (record == nullptr) {
            return -1;
        }
        auto photo = std::make_unique<VlPhoto>();
        photo->load(*record);
        return photo->getRotation();
    }
};

TEST_F(BoundPhotoTest, ANotifiedChangeIsSavedThroughTheResultSet) {
    const VlPath path(u"/vl/5/photo1");
    VlPhoto* photo = livePhoto(path);
    ASSERT_NE(photo, nullptr);
    ASSERT_TRUE(photo->isAsyncSave());

    photo->setRotation(1, /*notify=*/false);
    settle();
    EXPECT_EQ(storedRotation(path), 0);

    photo->setRotation(7, /*notify=*/true);
    settle();
    EXPECT_EQ(storedRotation(path), 3);
    // The echo of its own save leaves the live photo as it was.
    EXPECT_EQ(dynamic_cast<VlPhoto*>(live(path))->getRotation(), 3);
}

TEST_F(BoundPhotoTest, AnUnboundPhotoSavesNothing) {
    VlPhoto photo;
    photo.setPath(VlPath(u"/vl/5/loose"));
    photo.setRotation(2, /*notify=*/true);
    settle();
    EXPECT_EQ(stored(VlPath(u"/vl/5/loose")), nullptr);
}

}  // namespace
