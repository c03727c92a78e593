// The fixture of the options sheet's and the notices' tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "datastore/quota/vl_resource_metrics.h"
#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/controls/c_list_ctrl.h"
#include "platform/ui/controls/c_slider_ctrl.h"
#include "platform/ui/gdi/font.h"
#include "social_fixture.h"
#include "ui/options/c_options_sheet.h"
#include "ui/options/options_main_view.h"

namespace options_test {

using namespace ui;

constexpr const char16_t* kGlobalPrefs = u"/vl/5/global_prefs";

class FakeMainView : public OptionsMainView {
  public:
    int64_t GetCacheLimitMb() const override { return limitMb; }
    void SetCacheLimitMb(int64_t megabytes) override { limitMb = megabytes; }
    bool IsBackupOriginalsOn() override { return backupOriginals; }

    int64_t limitMb = 500;
    bool backupOriginals = false;
};

// Free space for the user of `megabytes`, in 4 KiB blocks (more free for root).
template <uint64_t megabytes>
int freeMegabytes(const char*, struct statvfs* info) {
    std::memset(info, 0, sizeof *info);
    info->f_frsize = 4096;
    info->f_bsize = 4096;
    info->f_bavail = megabytes * 256;
    info->f_bfree = info->f_bavail + 1000;
    return 0;
}

inline int failingQuery(const char*, struct statvfs*) {
    return -1;
}

// The store mirror over a store of user 5 with the global preferences and share groups, on the
// headless desktop, with the configuration and data homes in a folder of the test's own.
class OptionsTest : public social_test::ContactsFixture {
  protected:
    OptionsTest() {
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        loadBrandingModule(photos_ui_test::sourceBrandingFolder());
        ui::SetIdleHook([this](LONG) { return ui.handleEvent() > 0; });
    }
    ~OptionsTest() override {
        ui::SetIdleHook(nullptr);
        unloadBrandingModule();
        ui::gdi::ResetFaceMap();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }

    // The root album, the global preferences, the share groups and the account's resource
    // metrics: no quota for originals, or with `unlimited` no quota limit.
    void startStore(bool unlimited = false) {
        storeBasics();
        VlResourceMetrics metrics;
        metrics.setPath(VlPath(u"/vl/5/metrics"));
        metrics.setQuota(DsCache::kQuotaResourceType, unlimited ? -1 : 0);
        store(metrics);
        start();
        ASSERT_NE(cache->globalPreferences(), nullptr);
    }

    // Runs the full sheet on `page`; `script` gets the sheet and the page's window.
    INT_PTR runSheet(int page, const std::function<void(HWND sheet, HWND page)>& script,
                     vl_os::StatvfsFunction freeSpace = freeMegabytes<30000>) {
        COptionsSheet sheet(loadResWString(159), COptionsSheet::kAllPages);
        sheet.setMainView(&view);
        sheet.generalPage().setFreeSpaceQuery(freeSpace);
        desktop.onModal(test::Caption(u"Options"), [&](HWND w) {
            sheet.SetActivePage(page);
            script(w, sheet.GetActivePage()->m_hWnd);
        });
        const INT_PTR result = sheet.DoModal();
        settle();
        return result;
    }
    static CSliderCtrl* slider(HWND page) {
        return static_cast<CSliderCtrl*>(CWnd::FromHandle(page)->GetDlgItem(1049));
    }
    static std::u16string text(HWND page, int id) {
        return CWnd::FromHandle(page)->GetDlgItem(id)->GetWindowText();
    }
    static void setText(HWND page, int id, const char16_t* value) {
        SetWindowText(GetDlgItem(page, id), value);
    }
    // Clicks the row as the user would.
    void clickRow(CListCtrl& list, int row) {
        RECT r{};
        list.GetItemRect(row, &r, 0);
        POINT p{r.left + 20, (r.top + r.bottom) / 2};
        ClientToScreen(list.m_hWnd, &p);
        desktop.click(p);
    }
    std::filesystem::path autostartEntry() const {
        return std::filesystem::path(dir.path()) / "autostart" / "velmorant-photos.desktop";
    }

    vl_test_process::TempDir dir;
    test::Desktop desktop;
    CWinApp app{u"Photos tests"};
    FakeMainView view;
};

}  // namespace options_test
