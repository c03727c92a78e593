// The fixture of the interface's tests: a headless desktop (ui::test::Desktop: fake clock,
// pinned fonts, 96 dpi), an application object (so PreTranslateMessage runs as in the program),
// the program's compiled-in resources, a branding folder loaded as the
// branding module, the recording fakes of the application's ports, and on demand a store mirror
// over a real store (photos_test::MirrorStore) whose UI-thread tasks the desktop's pump drains
// in its idle time; a fixture that sets m_mirrorFileCache first gets it with the file cache
// running over the store, as in the program.
//
//   class MyDialogTest : public photos_ui_test::UiFixture {};
//   TEST_F(MyDialogTest, ...) {
//       CSkinnedDialog dialog(...);
//       desktop.onModal(ui::test::AnyWindow(), [&](ui::HWND w) { desktop.click(...); });
//       EXPECT_EQ(dialog.DoModal(), IDCANCEL);
//   }
//
// Dialog templates are built in code (dialog_templates.h). `imageOracle` runs the outside image
// checks of tests/oracles/ui_image_oracle.py; `resourceFile` names a file of the program's
// resource folder (the PNGs the oracle rebuilds pictures from).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dialog_templates.h"
#include "framework/tests/test_support.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/testing/desktop.h"
#include "support/mirror_store.h"
#include "support/recording_ports.h"

namespace photos_ui_test {

// The shipped branding folder of the source tree.
inline std::filesystem::path sourceBrandingFolder() {
    return std::filesystem::path(VL_SOURCE_DIR) / "app/photos/branding";
}

class UiFixture : public ::testing::Test {
  protected:
    explicit UiFixture(const std::filesystem::path& branding = sourceBrandingFolder()) {
        loadBrandingModule(branding);
    }
    ~UiFixture() override {
        ui::SetIdleHook(nullptr);
        m_mirror.reset();
        unloadBrandingModule();
        ui::gdi::ResetFaceMap();
    }

    // The store mirror, made on first use (with its root album); its UI-thread tasks run
    // whenever the desktop's pump is idle.
    photos_test::MirrorStore& mirror() {
        if (!m_mirror) {
            m_mirror = std::make_unique<photos_test::MirrorStore>();
            if (m_mirrorFileCache) {
                m_mirror->startFileCache();
            }
            m_mirror->startMirror();
            photos_test::MirrorStore* store = m_mirror.get();
            ui::SetIdleHook([store](ui::LONG) { return store->ui.handleEvent() > 0; });
        }
        return *m_mirror;
    }

    ui::test::Desktop desktop;
    // The application object: messages pass the windows' PreTranslateMessage as in the program.
    ui::CWinApp app{u"Photos tests"};
    // The application's ports (main frame, prompts) as recording fakes.
    photos_test::RecordingUiHost host;
    // Set before the first mirror(): member files go through VlFileCacheManager.
    bool m_mirrorFileCache = false;

  private:
    std::unique_ptr<photos_test::MirrorStore> m_mirror;
};

// Runs tests/oracles/ui_image_oracle.py with `arguments`; what it printed, less the final line
// break ("ok" for a check that holds).
inline std::string imageOracle(const std::string& arguments) {
    std::string out = vl_test::runOracle("ui_image_oracle.py " + arguments, "");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// A file of the program's resource folder.
inline std::string resourceFile(const std::string& name) {
    return std::string(VL_SOURCE_DIR) + "/app/photos/res/" + name;
}

}  // namespace photos_ui_test
