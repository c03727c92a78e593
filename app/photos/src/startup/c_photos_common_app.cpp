/*
 * Gives the desktop program its common base, from configuration to process end. The constructor
 * registers the rules a configuration must meet, loadConfiguration then supplies the document, and
 * Run guards the host's message loop. Run uses the host pointer unchecked, so the host has to be
 * set before it. The process ends either through the database layer or through ExitInstance, which
 * skips destructors.
 */
#include "startup/c_photos_common_app.h"

#include <unistd.h>

#include <exception>
#include <iostream>

#include "datastore/db/vl_database.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/value/vl_value.h"
#include "platform/os/device/vl_sane_device_provider.h"
#include "platform/photos_version.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "ports/ui_host.h"
#include "ports/user_prompt.h"

extern const char photosCompiledInConfiguration[];
extern const unsigned long photosCompiledInConfiguration_size;

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.PhotosCommonApp");
VlLogger* s_perf = VlLogManager::instance().getLogger(u"perf.framework.app");

// The exit status of a command line the program refuses, as other command-line tools have it.
constexpr int32_t kUsageExitCode = 2;

}  // namespace

CPhotosCommonApp::CPhotosCommonApp()
    : VlApp(kPhotosVersionMajor, kPhotosVersionMinor, kPhotosVersionRevision, kPhotosBuildNumber,
            kPhotosBuildDate) {
    setCommandLineErrors(u"photos", kUsageExitCode);
    addValidator(makeElementSelector(
        u"event_loop",
        makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(int32_t{1}), kMustBe)));
    addValidator(makeElementSelectorWithDefault(u"volume_manager/local_volume"));
    addValidator(makeElementSelectorWithDefault(u"volume_manager/bootstrap_server"));
    addValidator(makeElementSelector(u"login_manager", makeAdminHostnameValidator()));
    addValidator(makeElementSelector(
        u"task_manager",
        makeAttrValueValidator(u"num_threads", kAttrKindInt, VlValue(int32_t{1}), kMustBe)));
    addValidator(makeElementSelector(
        u"sharing_manager",
        makeAttrValueValidator(u"enabled", kAttrKindBool, VlValue(true), kMustBe)));
    addValidator(makeElementSelector(
        u"quota_manager",
        makeAttrValueValidator(u"enabled", kAttrKindBool, VlValue(true), kMustBe)));
    addValidator(makeElementSelectorWithDefault(u"thumbnail_manager"));
}

CPhotosCommonApp::~CPhotosCommonApp() = default;

std::string_view CPhotosCommonApp::compiledInConfiguration() {
    // The length comes from the separate size symbol, so the array needs no terminating zero. The
    // view borrows static storage and stays valid for the whole run.
    return {photosCompiledInConfiguration, photosCompiledInConfiguration_size};
}

void CPhotosCommonApp::loadConfiguration() {
    // A non-empty path wins outright: the compiled-in document is then not parsed here, and the
    // two are not merged.
    if (!getConfigPath().empty()) {
        VlApp::loadConfiguration();
        return;
    }
    // The document is ASCII: every byte is one code unit.
    const std::string_view bytes = compiledInConfiguration();
    std::u16string document(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps a high byte from being sign-extended where char is signed: 0xE9 would
        // otherwise become 0xFFE9.
        document[i] = static_cast<unsigned char>(bytes[i]);
    }
    // Both are configuration listeners and take part in the parse.
    VlLogManager::instance();
    VlThreadTaskManager::instance();
    try {
        VlConfigManager::instance().parseString(document);
    } catch (const VlConfigException& e) {
        // The message has to be shown before the throw, because InitException replaces the caught
        // exception and is built without its details.
        showLoadingError(u"configuration", e);
        VL_THROW(s_log, InitException());
    }
}

void CPhotosCommonApp::handleArgument(const std::vector<std::u16string>& arguments) {
    bool view = false;
    // Order matters: "/view import" passes silently, while "import /view" hands "import" to the
    // base class because view is still false. Once set, view stays set, so later "import" words
    // pass too.
    for (const std::u16string& word : arguments) {
        if (word == u"/view") {
            view = true;
        } else if (!(view && word == u"import")) {
            VlApp::handleArgument({word});
        }
    }
}

int CPhotosCommonApp::Run() {
    VL_LOG(s_perf, kLogDebug1, u"CPhotosCommonApp::Run");
    // Declared outside the try because the handlers need it; an exception from the lookup itself
    // is therefore not caught by this guard.
    const std::u16string caption = loadResString(res_id::kAppTitle);
    try {
        return m_pHost->runLoop();
    } catch (const char16_t* text) {
        VL_LOG_AT(s_log, kLogCritical, u"the message loop ended with: " << text);
        m_pHost->prompt().message(text, caption, UserPrompt::Icon::kError);
    } catch (const std::exception& e) {
        VL_LOG_AT(s_log, kLogCritical, u"the message loop ended with: " << e.what());
    } catch (...) {
        VL_LOG_AT(s_log, kLogCritical, u"the message loop ended with an unknown exception");
        m_pHost->prompt().message(u"Unhandled exception", caption, UserPrompt::Icon::kError);
    }
    // Reached only after a handler, since a loop that ends normally has already returned its own
    // code.
    return 1;
}

void CPhotosCommonApp::createSession() {
    // A repeated call keeps the existing session, so pointers handed out by getSession stay valid.
    if (!m_session) {
        m_session = std::make_unique<VlDatastoreSession>(&VlMFCEventTaskManager::instance());
    }
}

void CPhotosCommonApp::fastExit() {
    VlDatabase::closeAllAndExit();
}

void CPhotosCommonApp::ExitInstance(int exitCode) {
    // Managers are never destroyed while their threads may run: end without destructors.
    vl_os::SaneDeviceProvider::closeSane();
    VlLogManager::instance().shutdown();
    // _exit does not flush the C++ streams, so buffered output would be lost without these two
    // calls.
    std::cout.flush();
    std::cerr.flush();
    ::_exit(exitCode);
}
