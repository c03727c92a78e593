// A client store over memory that serves every path, for the tests of comment records and the
// mirror's queries.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "datastore/db/vl_mem_database.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"

namespace vl_photo_test {

// The session (superuser, callbacks on a private pool) has its base path at user 3's bucket.
class ClientStoreTest : public ::testing::Test {
  protected:
    ClientStoreTest() {
        volume.setDatabase(std::make_unique<VlMemDatabase>());
        volume.setVolumeId(2);
        volume.open();
        session.open(vl_volume_test::superuserToken());
        session.setPath(VlPath(u"/vl/3"));
    }

    VlLocalVolume volume;
    vl_session_test::Pool callbacks{2};
    VlDatastoreSession session{&volume, callbacks.get()};
};

}  // namespace vl_photo_test
