// The application's file-level registrations: its registered messages and its loggers, made
// before start-up runs so that the levels configured later apply to them.
#include "framework/log/vl_log.h"
#include "startup/app_constants.h"
#include "startup/registered_messages.h"

const ui::UINT WM_TASKBARCREATED = ui::RegisterWindowMessage(u"TaskbarCreated");

namespace {

// The loggers of the application's components, created in this order.
const char16_t* const kLoggerNames[] = {
    u"photos.PhotosCpp",
    u"perf.photos.PhotosCpp",
    u"photos.PhotosCommonApp",
    u"photos.photo",
    u"photos.cphotocommon",
    u"photos.dscache",
    u"perf.photos.dscache",
    u"photos.status",
    u"photos.autoupdater",
    u"photos.addtocart",
    u"photos.carttask",
    u"photos.imagepreviewview",
    u"photos.velmorantdlg",
    u"perf.photos.thumbnailview",
    u"photos.treectrlex",
    u"graphics.bitmapcache",
    u"graphics.bitmap",
    u"graphics.dataformatmanager",
    u"graphics.vlimage",
    u"graphics.bitmapbgloader",
    u"perf.graphics.bitmapbgloader",
    u"graphics.vlfileio",
    u"graphics.jp2formathandler",
    u"graphics.jp2saver",
    u"graphics.vljpgloader",
    u"graphics.vlfileprotocolreader",
    u"graphics.bitmapopswithpictools",
    u"framework.messageparser",
};

const bool s_loggersMade = [] {
    for (const char16_t* name : kLoggerNames) {
        VlLogManager::instance().getLogger(name);
    }
    return true;
}();

}  // namespace

// The numbers this source holds, for the check that every source holds the same.
ui::UINT registeredTreeSizeMessage() {
    return VLM_TREE_SIZE;
}
