/*
 * Runs the options sheet over a store of its own and reports which slideshow delay ended up
 * stored. StartOptionsScenario puts the scene in s_scene, where the timer callbacks find it, and
 * prepare saves a preferences object and hooks the store's UI tasks into the message loop's idle
 * time. A short timer then opens the sheet, and a second one, firing inside its modal loop,
 * reports where to click. When the sheet ends, run reads the preferences back, takes the hook out,
 * releases the store and quits the loop.
 */
#include "options_scenario.h"

#include <cstdlib>
#include <memory>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/result_set/vl_result_set.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_lookup.h"
#include "platform/ui/backend/x11/x11_backend.h"
#include "platform/ui/controls/c_tab_ctrl.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "support/mirror_store.h"
#include "ui/options/c_options_sheet.h"
#include "ui/options/options_main_view.h"

using namespace ui;

namespace photos_ui_demo {
namespace {

constexpr UINT_PTR kOpenTimer = 11;
constexpr UINT_PTR kSettleTimer = 12;
constexpr UINT kOptionsCaption = 159;

// Answers the sheet's questions from memory: a cache limit set here is what the next read returns,
// starting from 500, and it goes no further than this object.
class DemoMainView : public OptionsMainView {
  public:
    int64_t GetCacheLimitMb() const override { return m_limitMb; }
    void SetCacheLimitMb(int64_t megabytes) override { m_limitMb = megabytes; }
    bool IsBackupOriginalsOn() override { return false; }

  private:
    int64_t m_limitMb = 500;
};

class OptionsScene {
  public:
    explicit OptionsScene(std::function<void(const std::string&)> say) : m_say(std::move(say)) {}

    // Points the XDG config and data folders at the store's temporary folder before anything else
    // starts, so that lookups through them stay out of the user's own. False means the preferences
    // could not be saved or the cache does not find them.
    bool prepare() {
        ::setenv("XDG_CONFIG_HOME", m_store->dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", m_store->dir.path().c_str(), 1);
        m_store->startMirror();
        auto prefs = std::make_unique<VlPhotosDesktopGlobalPreferences>();
        prefs->setPath(VlDsIdManager::instance().getGlobalPhotosPrefsDsId(3));
        // Kept because the object itself is moved into the result set below, while run needs the
        // path to read it back.
        m_prefsPath = prefs->getPath();
        if (VlResultSet::saveObject(&m_store->resultSet, *prefs) != 0) {
            return false;
        }
        VlResultSet::addObject(&m_store->resultSet, std::move(prefs));
        // The hook holds a bare pointer into m_store, so run must clear it before releasing the
        // store. It answers true as long as it handled a task.
        VlMFCEventTaskManager* ui = &m_store->ui;
        SetIdleHook([ui](LONG) { return ui->handleEvent() > 0; });
        return m_store->cache->globalPreferences() != nullptr;
    }

    // Runs the sheet; once it ends the scene prints what was stored and ends the program.
    void run(CWnd& frame) {
        COptionsSheet sheet(loadResWString(kOptionsCaption), COptionsSheet::kAllPages, &frame);
        sheet.setMainView(&m_view);
        m_sheet = &sheet;
        // Set before DoModal, which does not return until the sheet has ended.
        SetTimer(frame.m_hWnd, kSettleTimer, 50, settleTimer);
        const INT_PTR result = sheet.DoModal();
        m_sheet = nullptr;
        if (result != IDOK) {
            m_say("cancelled");
        } else {
            // Without this wait the read below could come before the sheet's save and report the
            // old delay.
            m_store->resultSet->waitForAsyncSaves();
            std::unique_ptr<VlDatastoreObject> stored;
            m_store->session.getObject(m_prefsPath, stored);
            // Null when nothing was read or the object is of another type; the line then says
            // "none".
            auto* prefs = dynamic_cast<VlPhotosDesktopGlobalPreferences*>(stored.get());
            m_say("PREF_DELAY_IN_SLIDESHOW " +
                  (prefs != nullptr ? std::to_string(prefs->getDelayInSlideshow()) : "none"));
        }
        // The store and its folder go now, before the program's singletons do.
        SetIdleHook(nullptr);
        m_store.reset();
        PostQuitMessage(0);
    }

    static std::unique_ptr<OptionsScene> s_scene;

  private:
    static void settleTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        OptionsScene& scene = *s_scene;
        // m_sheet is set before the sheet has a window, and positions are reported only once it is
        // on the display, so earlier ticks just wait.
        if (scene.m_sheet == nullptr || !IsWindow(scene.m_sheet->m_hWnd) ||
            !x11::IsOnDisplay(scene.m_sheet->m_hWnd)) {
            return;
        }
        KillTimer(hwnd, id);
        scene.announce();
    }

    void announce() {
        HWND sheet = m_sheet->m_hWnd;
        // The Slideshow page is made once so that its delay edit has its place.
        m_sheet->SetActivePage(COptionsSheet::kSlideshowPage);
        HWND delay = m_sheet->slideshowPage().GetDlgItem(COptionsSlideshowPage::kDelay)->m_hWnd;
        RECT delayRect{};
        GetWindowRect(delay, &delayRect);
        // Back to the first view, so the slideshow tab has to be pressed before the delay edit
        // shows again. Its rectangle, taken above in screen coordinates, still serves.
        m_sheet->SetActivePage(COptionsSheet::kGeneralPage);
        RECT window{};
        GetWindowRect(sheet, &window);
        RECT tab{};
        CTabCtrl* tabs = m_sheet->GetTabControl();
        tabs->GetItemRect(COptionsSheet::kSlideshowPage, &tab);
        // GetItemRect answers in the tab control's client coordinates, unlike GetWindowRect, so
        // the centre is converted to the screen before the window's origin is subtracted. A tab
        // from 60 to 120 has its centre at 90; with the control's client area at 210 and the
        // window at 200, x is 90 + 210 - 200 = 100.
        POINT tabCentre{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
        ClientToScreen(tabs->m_hWnd, &tabCentre);
        const auto point = [&](const char* what, POINT at) {
            m_say(std::string(what) + " at " + std::to_string(at.x - window.left) + "," +
                  std::to_string(at.y - window.top));
        };
        char xid[32];
        std::snprintf(xid, sizeof xid, "0x%lx", x11::NativeWindow(sheet));
        m_say(std::string("sheet xid=") + xid +
              " size=" + std::to_string(window.right - window.left) + "x" +
              std::to_string(window.bottom - window.top));
        point("slideshow tab", tabCentre);
        point("delay", POINT{(delayRect.left + delayRect.right) / 2,
                             (delayRect.top + delayRect.bottom) / 2});
        m_say("settled");
    }

    static void openTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        // Stopped first, because run stays in the sheet's modal loop, where another tick would
        // open a second sheet.
        KillTimer(hwnd, id);
        s_scene->run(*CWnd::FromHandle(hwnd));
    }

  public:
    // Opening from a timer lets StartOptionsScenario return to its caller before the modal loop
    // begins.
    void start(CWnd& frame) { SetTimer(frame.m_hWnd, kOpenTimer, 10, openTimer); }

  private:
    std::function<void(const std::string&)> m_say;
    std::unique_ptr<photos_test::MirrorStore> m_store =
        std::make_unique<photos_test::MirrorStore>();
    VlPath m_prefsPath;
    DemoMainView m_view;
    // Points at the local sheet in run during DoModal, and is null otherwise.
    COptionsSheet* m_sheet = nullptr;
};

std::unique_ptr<OptionsScene> OptionsScene::s_scene;

}  // namespace

bool StartOptionsScenario(CWnd& frame, const std::function<void(const std::string&)>& say) {
    OptionsScene::s_scene = std::make_unique<OptionsScene>(say);
    if (!OptionsScene::s_scene->prepare()) {
        return false;
    }
    OptionsScene::s_scene->start(frame);
    return true;
}

}  // namespace photos_ui_demo
