/*
 * Drives the export dialog through one scripted run, with timers on the frame window carrying it
 * from stage to stage. StartExportScenario puts the scene in s_scene, has it make pictures and
 * queue their import, then starts the first two timers. importTimer waits for the photos and opens
 * the dialog; settleTimer, firing inside the modal loop, reports where the controls are; once the
 * dialog has ended, countTimer waits for the exports, releases the store and quits the message
 * loop. The callbacks reach their state through s_scene, so it must be set before a timer starts.
 */
#include "export_scenario.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "model/c_album.h"
#include "platform/ui/backend/x11/x11_backend.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "status/vl_photos_status_manager.h"
#include "support/mirror_store.h"
#include "ui/export/c_export_dialog.h"

using namespace ui;

namespace photos_ui_demo {
namespace {

// These timers share the frame's window and are stopped by id, so the ids must differ.
constexpr UINT_PTR kImportTimer = 13;
constexpr UINT_PTR kSettleTimer = 14;
constexpr UINT_PTR kCountTimer = 15;
constexpr UINT_PTR kDrainTimer = 16;

class ExportScene {
  public:
    ExportScene(std::function<void(const std::string&)> say, bool headless)
        : m_say(std::move(say)), m_headless(headless) {}

    // Makes the pictures and queues their import into a new album.
    bool prepare() {
        m_store->startFileCache();
        m_store->startMirror();
        const std::string pictures = m_store->dir.path() + "/pictures";
        std::filesystem::create_directories(pictures);
        std::vector<std::string> made;
        for (const char* size : {"1600x1200", "1200x1600", "2000x1000"}) {
            // The number comes from the pictures already made: with none made the first is
            // IMG_0001.jpg, the last IMG_0003.jpg.
            const std::string path =
                pictures + "/IMG_000" + std::to_string(made.size() + 1) + ".jpg";
            if (vl_test_process::run("/usr/bin/convert", {"-size", size, "gradient:red-blue", path})
                    .exitCode != 0) {
                return false;
            }
            made.push_back(path);
        }
        DsCache& cache = *m_store->cache;
        m_album = cache.createAlbum(u"Trip", false, false, VlPath(u"/vl/3/root"));
        if (m_album.empty()) {
            return false;
        }
        cache.beginImport(false, false);
        for (const std::string& path : made) {
            cache.queueStoreNewPhoto(VlPath(osUtf8ToWide(path)), m_album, VlPath());
        }
        // True means queued, not imported; importTimer finds out when the photos have arrived.
        return true;
    }
    // The store's UI-thread tasks run on a timer of the frame, which also fires while the
    // dialog's modal loop runs.
    void start(CWnd& frame) {
        SetTimer(frame.m_hWnd, kDrainTimer, 16, drainTimer);
        SetTimer(frame.m_hWnd, kImportTimer, 20, importTimer);
    }

    static std::unique_ptr<ExportScene> s_scene;

  private:
    static void drainTimer(HWND, UINT, UINT_PTR, DWORD) {
        // The scene outlives its store, which countTimer releases, so a tick has to check for it.
        if (s_scene->m_store) {
            s_scene->m_store->ui.handleEvent();
        }
    }

    // Once the three photos are in, their album becomes the current one and the dialog opens.
    static void importTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        ExportScene& scene = *s_scene;
        CAlbum* album = scene.m_store->albumSet.findAlbumByPath(scene.m_album);
        // The 3 must match the number of sizes in prepare. The photo count alone is not enough:
        // imports still counted or store tasks still pending also put the dialog off to a later
        // tick.
        if (album == nullptr || album->getPhotoCount() != 3 ||
            VlPhotosStatusManager::instance().getImports() != 0 ||
            scene.m_store->cache->pendingStoreTasks() != 0) {
            return;
        }
        // Stopped before run, which blocks in the modal loop: this timer would go on firing there
        // and open a second dialog.
        KillTimer(hwnd, id);
        scene.m_store->albumSet.setCurrentAlbum(album, false);
        scene.run(*CWnd::FromHandle(hwnd));
    }

    void run(CWnd& frame) {
        CExportDialog dialog(&m_settings, true, &frame);
        m_dialog = &dialog;
        SetTimer(frame.m_hWnd, kSettleTimer, 50, settleTimer);
        dialog.DoModal();
        m_dialog = nullptr;
        m_say("folder " + wideToOsUtf8(dialog.GetFolder()));
        // Every export's started count was queued before the dialog ended, each ahead of its
        // end: once they have run, a count of 0 means every export has ended.
        while (m_store->ui.handleEvent() > 0) {
        }
        // The drain timer keeps running meanwhile, so the ends of exports still under way get
        // counted.
        SetTimer(frame.m_hWnd, kCountTimer, 50, countTimer);
    }

    static void settleTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        ExportScene& scene = *s_scene;
        // m_dialog is set before DoModal creates the window, so early ticks may find no window
        // yet. The display test is left out when headless.
        if (scene.m_dialog == nullptr || !IsWindow(scene.m_dialog->m_hWnd) ||
            (!scene.m_headless && !x11::IsOnDisplay(scene.m_dialog->m_hWnd))) {
            return;
        }
        KillTimer(hwnd, id);
        scene.announce();
        // Nobody presses a button in a headless run, so the scene ends the modal loop itself,
        // after announce has read the window.
        if (scene.m_headless) {
            ::ui::EndDialog(scene.m_dialog->m_hWnd, IDCANCEL);
        }
    }

    void announce() {
        const HWND dialog = m_dialog->m_hWnd;
        RECT window{};
        GetWindowRect(dialog, &window);
        char xid[32];
        std::snprintf(xid, sizeof xid, "0x%lx", x11::NativeWindow(dialog));
        m_say(std::string("dialog xid=") + xid +
              " size=" + std::to_string(window.right - window.left) + "x" +
              std::to_string(window.bottom - window.top));
        // Reports a control's centre relative to the dialog's window, from two screen rectangles:
        // with the window's left at 100 and a control from 120 to 180, x is 150 - 100 = 50.
        const auto point = [&](const char* what, int id) {
            RECT r{};
            GetWindowRect(GetDlgItem(dialog, id), &r);
            m_say(std::string(what) + " at " +
                  std::to_string((r.left + r.right) / 2 - window.left) + "," +
                  std::to_string((r.top + r.bottom) / 2 - window.top));
        };
        point("common base", CExportDialog::kCommonBase);
        point("base name", CExportDialog::kBaseName);
        point("export", IDOK);
        SetFocus(GetDlgItem(dialog, CExportDialog::kSizeCombo));
        m_say("settled");
    }

    static void countTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        ExportScene& scene = *s_scene;
        // A dialog cancelled without an export passes here on the first tick.
        if (VlPhotosStatusManager::instance().getExports() != 0) {
            return;
        }
        KillTimer(hwnd, id);
        // Stopped before the store goes, since its callback runs the store's tasks.
        KillTimer(hwnd, kDrainTimer);
        scene.m_say("exports 0");
        // The store and its folder go now, before the program's singletons do.
        scene.m_store.reset();
        PostQuitMessage(0);
    }

    std::function<void(const std::string&)> m_say;
    bool m_headless;
    std::unique_ptr<photos_test::MirrorStore> m_store =
        std::make_unique<photos_test::MirrorStore>();
    VlPath m_album;
    ExportSettings m_settings;
    // Points at the local dialog in run while its modal loop runs, and is null otherwise.
    CExportDialog* m_dialog = nullptr;
};

std::unique_ptr<ExportScene> ExportScene::s_scene;

}  // namespace

bool StartExportScenario(CWnd& frame, const std::function<void(const std::string&)>& say,
                         bool headless) {
    ExportScene::s_scene = std::make_unique<ExportScene>(say, headless);
    if (!ExportScene::s_scene->prepare()) {
        return false;
    }
    ExportScene::s_scene->start(frame);
    return true;
}

}  // namespace photos_ui_demo
