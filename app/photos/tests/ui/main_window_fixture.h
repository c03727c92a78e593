// The light fixture of the main window's tests: template 128 makes the document, the hidden main
// frame with its navigation frame and content view, over a Berkeley DB store of user 3 made as
// photos_test::MirrorStore makes one. No sign-in: the test plays what the program's start-up
// would post.
//
//   class MyTest : public photos_ui_test::MainWindowFixture {};
//   TEST_F(MyTest, ...) {
//       finishStartup();   // 0x8002: the store mirror starts, the content view's album set
//                          // registered with it; the window shows
//       becomeReady();     // the global preferences arrive: the mirror posts 0x8017
//       storeMirror().cancelImport(); ...
//       ...
//   }
//
// The mirror's callbacks and UI-thread tasks run on the desktop's UI thread whenever its pump is
// idle. The frame is 1000 x 700 at (0, 0) once made. Questions the mirror and the album set ask
// go to `host.userPrompt` (a recording prompt); the frame's own message boxes are the desktop's.
// Keep this interface stable: the content view's tests use it too.
#pragma once

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "datastore/quota/vl_resource_metrics.h"
#include "mirror/ds_cache.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "photos_ui_fixture.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/mirror_store.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_main_frame.h"
#include "ui/frame/c_nav_frame.h"
#include "ui/frame/c_photos_doc.h"

namespace photos_ui_test {

// The store mirror's host in the light fixture: what the program's host does, over the test's
// store (readiness and the preference records reach the frame; the desktop preferences are the
// stored record of volume 2 in bucket 3).
class FrameMirrorHost : public NullDsCacheHost {
  public:
    explicit FrameMirrorHost(VlDatastoreSession& session) : m_session(session) {}

    void postReady() override {
        if (CMainFrame* frame = CMainFrame::instance()) {
            frame->post(photos_msg::kStoreReady, 0, 0);
        }
    }
    void reloadViews() override {
        if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
            view->ReloadViews();
        }
    }
    void checkAccountLevelChange() override {
        if (CMainFrame* frame = CMainFrame::instance()) {
            frame->CheckAccountLevelChange();
        }
    }
    void applyGlobalPreferences(VlPhotosDesktopPreferences& desktop,
                                VlPhotosDesktopGlobalPreferences& global) override {
        if (CMainFrame* frame = CMainFrame::instance()) {
            frame->ApplyGlobalPreferences(desktop, global);
        }
    }
    void saveGlobalPreferences(VlPhotosDesktopGlobalPreferences& global) override {
        m_session.saveObject(global);
    }
    std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() override {
        return DsCache::loadOrCreateDesktopPreferences(m_session,
                                                       DsCache::desktopPreferencesDsId(3, 2));
    }

  private:
    VlDatastoreSession& m_session;
};

class MainWindowFixture : public UiFixture {
  protected:
    // Where the global preferences record and the account's quota record live.
    inline static const VlPath kGlobalPrefsPath{u"/vl/3/global_prefs"};
    inline static const VlPath kMetricsPath{u"/vl/3/metrics"};
    static constexpr int kFrameWidth = 1000;
    static constexpr int kFrameHeight = 700;

    // `options` are the frame's (see CMainFrame::Options); the window is made by
    // createMainWindow, which the constructor calls unless `create` is false (a test that
    // changes the options or the metrics first).
    explicit MainWindowFixture(bool create = true, CMainFrame::Options options = {}) {
        if (!options.freeSpaceQuery) {
            options.freeSpaceQuery = plentyOfSpace;
        }
        if (options.diskCheckFolder.empty()) {
            options.diskCheckFolder = m_store.dir.path();
        }
        CMainFrame::setOptions(std::move(options));
        ui::SetIdleHook([this](ui::LONG) { return m_store.ui.handleEvent() > 0; });
        if (create) {
            createMainWindow();
        }
    }
    ~MainWindowFixture() override {
        // The mirror goes first: its pool may still reach the album set, which goes with the
        // content view's window. A store task still running (a copy handing its photo to this
        // thread) is let finish first: the mirror's teardown waits for it on this thread.
        if (m_store.cache) {
            desktop.pumpUntil([this] { return m_store.cache->pendingStoreTasks() == 0; },
                              std::chrono::seconds(30));
        }
        m_store.cache.reset();
        if (CMainFrame* frame = CMainFrame::instance()) {
            frame->DestroyWindow();
        }
        desktop.pumpUntilIdle();
        ui::SetIdleHook(nullptr);
        CMainFrame::setOptions({});
    }

    // Template 128's document, frame and views, the frame hidden (SW_HIDE) and moved to
    // (0, 0)-(1000, 700). Fails the test when the frame cannot be made.
    CMainFrame& createMainWindow() {
        app.m_nCmdShow = ui::SW_HIDE;
        app.AddDocTemplate(
            new ui::CSingleDocTemplate(CMainFrame::kTemplateId, CPhotosDoc::GetThisClass(),
                                       CMainFrame::GetThisClass(), CVelmorantDlg::GetThisClass()));
        app.OnFileNew();
        CMainFrame* made = CMainFrame::instance();
        EXPECT_NE(made, nullptr) << "template 128 made no main frame";
        if (made != nullptr) {
            made->setFinishStartupHandler([this] { return startMirror(); });
            made->MoveWindow(0, 0, kFrameWidth, kFrameHeight, TRUE);
        }
        desktop.pumpUntilIdle();
        return *made;
    }

    CMainFrame& frame() { return *CMainFrame::instance(); }
    CVelmorantDlg& contentView() { return *CVelmorantDlg::instance(); }
    CNavFrame& navFrame() { return *CNavFrame::instance(); }
    ui::HWND frameHwnd() { return frame().m_hWnd; }

    // Plays 0x8002 as the start-up thread posts it (wParam 1) and pumps until idle. The stored
    // window placement becomes the frame's (0, 0)-(1000, 700), so that readiness keeps it; a
    // test may change desktopPreferences() before becomeReady.
    void finishStartup() {
        frame().post(photos_msg::kFinishStartup, 1, 0);
        desktop.pumpUntilIdle();
        if (m_store.cache) {
            desktopPreferences().mainFrameRect = ui::RECT{0, 0, kFrameWidth, kFrameHeight};
        }
    }

    // Plays the mirror's readiness: the global preferences record arrives (the first time, as
    // `setUp` leaves it, PREF_CREATEDFIRSTALBUM set unless it clears it; later calls do
    // nothing), the mirror applies the preference records and posts 0x8017, which the frame
    // handles. After finishStartup.
    void becomeReady(const std::function<void(VlPhotosDesktopGlobalPreferences&)>& setUp = {}) {
        ASSERT_NE(m_store.cache, nullptr) << "finishStartup first";
        if (m_store.cache->globalPreferences() == nullptr) {
            auto record = std::make_unique<VlPhotosDesktopGlobalPreferences>();
            record->setPath(kGlobalPrefsPath);
            // The test's account has made its first album, so that the first-album hint does
            // not stop readiness with a dialog; the hint's own tests clear this in `setUp`.
            record->setPref(DsCache::kPrefCreatedFirstAlbum, true);
            if (setUp) {
                setUp(*record);
            }
            addToStore(std::move(record));
        }
        desktop.pumpUntil([this] { return m_store.cache->readyPosted(); },
                          std::chrono::seconds(10));
        desktop.pumpUntilIdle();
    }

    // The account's originals quota and usage (bytes; a quota of -1 bounds nothing) as the
    // quota record brings them: the mirror re-reads them and asks the frame to check the
    // account level. After finishStartup.
    // A change that the frame takes for an upgrade or a downgrade brings its notice (829 or
    // 830) while the window shows; it is closed with OK unless answerAccountNotices is false.
    void setQuota(int64_t quota, int64_t used) {
        // Armed only during this change, so that the script never answers a later notice.
        auto armed = std::make_shared<bool>(answerAccountNotices);
        if (*armed) {
            const ui::test::WindowMatcher upgraded = ui::test::Caption(u"Account Upgraded");
            const ui::test::WindowMatcher downgraded = ui::test::Caption(u"Account Downgraded");
            desktop.onModal([armed, upgraded, downgraded](
                                ui::HWND w) { return *armed && (upgraded(w) || downgraded(w)); },
                            [this](ui::HWND w) { desktop.clickControl(w, ui::IDOK); });
        }
        auto* live = dynamic_cast<VlResourceMetrics*>(m_store.resultSet->getObject(kMetricsPath));
        if (live == nullptr) {
            auto metrics = std::make_unique<VlResourceMetrics>();
            metrics->setPath(kMetricsPath);
            metrics->setQuota(DsCache::kQuotaResourceType, quota);
            metrics->setUsage(DsCache::kQuotaResourceType, used);
            addToStore(std::move(metrics));
        } else {
            // A change of the record, as the live query would announce it.
            live->setQuota(DsCache::kQuotaResourceType, quota);
            live->setUsage(DsCache::kQuotaResourceType, used);
            VlResultSet::saveObject(&m_store.resultSet, *live);
            m_store.cache->handleUpdate(live, false);
        }
        desktop.pumpUntilIdle();
        *armed = false;
    }
    bool answerAccountNotices = true;

    photos_test::MirrorStore& store() { return m_store; }
    // The store mirror; after finishStartup.
    DsCache& storeMirror() { return *m_store.cache; }
    // The desktop preferences record as the mirror holds it; after finishStartup.
    VlPhotosDesktopPreferences& desktopPreferences() {
        return *storeMirror().getDesktopPreferences();
    }

    // 50 GiB free for everybody.
    static int plentyOfSpace(const char*, struct statvfs* info) {
        *info = {};
        info->f_frsize = 4096;
        info->f_bsize = 4096;
        info->f_bavail = 50ull * 1024 * 256;
        info->f_bfree = info->f_bavail;
        return 0;
    }

    // Saves the object in the store and announces it to the result set's listeners.
    void addToStore(std::unique_ptr<VlDatastoreObject> object) {
        VlResultSet::saveObject(&m_store.resultSet, *object);
        VlResultSet::addObject(&m_store.resultSet, std::move(object));
    }

  private:
    // The finish handler of the frame: the store mirror over the test's store, with the content
    // view's album set registered before the root album arrives (as the program's host does).
    bool startMirror() {
        if (m_store.cache) {
            return true;
        }
        m_store.host = std::make_unique<FrameMirrorHost>(m_store.session);
        m_store.resultSet = new VlResultSet(&m_store.resultSet, m_store.session);
        m_store.cache = std::make_unique<DsCache>(*m_store.host, VlPath(u"/vl/3"));
        m_store.cache->attachResultSet(m_store.resultSet);
        m_store.cache->setUiTaskManager(&m_store.ui);
        CVelmorantDlg::instance()->registerWithMirror(*m_store.cache);
        CAlbumSet& set = CVelmorantDlg::instance()->albumSet();
        set.setPrompt(&host.userPrompt);
        DsCache::ImportInterface import;
        import.mainFrame = CMainFrame::instance();
        import.prompt = &host.userPrompt;
        m_store.cache->setImportInterface(std::move(import));
        auto root = std::make_unique<VlAlbum>();
        root->setPath(VlPath(u"/vl/3/root"));
        root->setAlbumType(DsCache::kRootAlbumType);
        addToStore(std::move(root));
        m_store.cache->onInitialResults();
        return true;
    }

    photos_test::MirrorStore m_store;
};

}  // namespace photos_ui_test
