// Linked into every test that uses the data protocol manager: configures an in-memory
// thumbnail database before the first test, as the application's configuration does.
#include <gtest/gtest.h>

#include "graphics/tests/format_test_support.h"

namespace {

class ThumbnailDatabaseEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { vl_format_test::configureThumbnails("type=\"MemDb\""); }
};

[[maybe_unused]] ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new ThumbnailDatabaseEnvironment);

}  // namespace
