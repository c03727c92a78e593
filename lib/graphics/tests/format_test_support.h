// Helpers of the format layer's tests: the thumbnail database the data protocol manager needs
// before it can be created.
#pragma once

#include <memory>
#include <string>

#include "datastore/db/vl_database.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"

namespace vl_format_test {

// Configures the thumbnail manager with the `database` element `attributes` describe (as the
// configuration file would) and returns its database, closed.
inline VlDatabase* configureThumbnails(const std::string& attributes) {
    VlConfigElement root(u"root", nullptr, u"test", 1, 1);
    VlConfigReader reader(VlConfigManager::instance());
    reader.readDocument(
        root,
        "<vl_conf><thumbnail_manager><database " + attributes + "/></thumbnail_manager></vl_conf>",
        u"test");
    VlThumbnailManager::instance().Configure(root);
    return VlThumbnailManager::instance().getDatabase();
}

}  // namespace vl_format_test
