// The options sheet's General, Slideshow and Blocked Contacts pages on the headless desktop,
// over a store mirror with the user's global preferences and share groups: what they show,
// what OK stores (read back through the record oracle) and what they refuse.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "options_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/controls/c_list_ctrl.h"
#include "platform/ui/controls/c_slider_ctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/font.h"
#include "social_fixture.h"
#include "ui/options/auto_start.h"
#include "ui/options/c_options_contacts_page.h"
#include "ui/options/c_options_sheet.h"
#include "ui/options/options_main_view.h"

using namespace ui;
using social_test::kAccepted;
using social_test::kBlocked;

using namespace options_test;

namespace {

// The handler passed to runSheet() gets the sheet and its first page while the sheet is open, and
// has to close it with OK or Cancel.
TEST_F(OptionsTest, TheFullSheetShowsFourPagesWithOkAndCancelOnTheButtonFace) {
    startStore();
    runSheet(COptionsSheet::kGeneralPage, [&](HWND sheet, HWND) {
        auto* s = static_cast<CPropertySheet*>(CWnd::FromHandle(sheet));
        ASSERT_EQ(s->GetPageCount(), 4);
        const std::u16string titles[] = {u"General", u"Slideshow", u"Blocked Contacts",
                                         u"Connection"};
        for (int i = 0; i < 4; ++i) {
            s->SetActivePage(i);
            // Fetched after SetActivePage(), since a property page gets its window only when it is
            // first shown.
            HWND page = s->GetActivePage()->m_hWnd;
            EXPECT_EQ(s->GetTabControl()->GetItemText(i), titles[i]);
            // A corner of the page away from its controls shows the button face.
            desktop.pumpUntilIdle();
            RECT r;
            GetClientRect(page, &r);
            const test::Image shot = desktop.snapshot(page);
            // The client rectangle's right and bottom are exclusive, so two less stays inside the
            // snapshot.
            for (POINT p : {POINT{2, 2}, POINT{r.right - 2, r.bottom - 2}}) {
                EXPECT_EQ(shot.pixel(p.x, p.y), GetSysColor(COLOR_BTNFACE))
                    << i << " at " << p.x << "," << p.y;
            }
        }
        EXPECT_NE(GetDlgItem(sheet, IDOK), nullptr);
        EXPECT_NE(GetDlgItem(sheet, IDCANCEL), nullptr);
        // The Apply and Help buttons must not exist at all; a hidden or disabled one would still
        // be found.
        EXPECT_EQ(GetDlgItem(sheet, ID_APPLY_NOW), nullptr);
        EXPECT_EQ(GetDlgItem(sheet, IDHELP), nullptr);
        desktop.clickControl(sheet, IDCANCEL);
    });
}

TEST_F(OptionsTest, TheCacheSliderRunsToTheFreeSpaceAndKeepsTheStoredLimit) {
    startStore();
    struct Case {
        const char* what;
        // Stands in for the system's query, so each case decides how much space the disk seems to
        // have.
        vl_os::StatvfsFunction freeSpace;
        int max;
        int tick;
    };
    // The stored limit is 500 MB in every case.
    const Case cases[] = {
        {"30 GB free", freeMegabytes<30000>, 20000, 2000},
        {"query fails", failingQuery, 5000, 500},
        // A limit above the free space stays reachable, so OK does not shrink the cache.
        {"300 MB free", freeMegabytes<300>, 540, 54},
        // Less free than the minimum: the range still runs forwards.
        {"100 MB free", freeMegabytes<100>, 540, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // OK writes the limit back at the end of each case, so it is set anew for the next one.
        view.limitMb = 500;
        runSheet(
            COptionsSheet::kGeneralPage,
            [&](HWND sheet, HWND page) {
                int low = 0;
                int high = 0;
                slider(page)->GetRange(low, high);
                EXPECT_EQ(low, 250);
                EXPECT_EQ(high, c.max);
                // Ticks are counted from 250 upwards with the last step rounded up, plus one. For
                // 20000 that is 19750 / 2000, so 10, plus 1 makes 11; for 540 it is 290 / 54, so
                // 6, plus 1 makes 7.
                const int tics = (c.max - 250 + c.tick - 1) / c.tick + 1;
                EXPECT_EQ(SendMessage(GetDlgItem(page, 1049), TBM_GETNUMTICS, 0, 0), tics);
                // The slider stands 40 above the stored limit, while the label shows the limit
                // itself until the slider is moved.
                EXPECT_EQ(slider(page)->GetPos(), 540);
                EXPECT_EQ(text(page, 1050), u"500 MB");
                desktop.clickControl(sheet, IDOK);
            },
            c.freeSpace);
        // An untouched slider must give back what was stored: position 540 less 40 is 500.
        EXPECT_EQ(view.limitMb, 500);
    }
}

TEST_F(OptionsTest, AMovedSliderShowsItsOwnPositionAndOkStoresItLessForty) {
    startStore();
    runSheet(COptionsSheet::kGeneralPage, [&](HWND sheet, HWND page) {
        HWND bar = GetDlgItem(page, 1049);
        // SetPos() moves the thumb without telling the page, so the scroll message is sent by hand
        // to bring the label up to date.
        slider(page)->SetPos(700);
        SendMessage(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 700),
                    reinterpret_cast<LPARAM>(bar));
        EXPECT_EQ(text(page, 1050), u"700 MB");
        // The keyboard moves it as the user would.
        SetFocus(bar);
        // End and Home go to the ends of the range, 20000 and 250, and the label follows without a
        // message sent by the test.
        desktop.key(VK_END);
        EXPECT_EQ(text(page, 1050), u"20000 MB");
        desktop.key(VK_HOME);
        EXPECT_EQ(text(page, 1050), u"250 MB");
        // The keys left the slider at 250, so it is put back to 700 before OK.
        slider(page)->SetPos(700);
        SendMessage(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 700),
                    reinterpret_cast<LPARAM>(bar));
        desktop.clickControl(sheet, IDOK);
    });
    // The label promised 700, but OK takes off the 40 that opening the sheet adds.
    EXPECT_EQ(view.limitMb, 660);
}

TEST_F(OptionsTest, CancelChangesNoSetting) {
    startStore();
    // The whole record is compared afterwards, so a change to any global preference would show,
    // not only one this test knows of.
    const auto before = decoded(kGlobalPrefs);
    runSheet(COptionsSheet::kGeneralPage, [&](HWND sheet, HWND page) {
        slider(page)->SetPos(900);
        // Two settings kept in different places are touched, the cache limit and the start-up
        // entry, and Cancel must leave both as they were.
        CheckDlgButton(page, 1238, BST_CHECKED);
        desktop.clickControl(sheet, IDCANCEL);
    });
    EXPECT_EQ(view.limitMb, 500);
    EXPECT_FALSE(std::filesystem::exists(autostartEntry()));
    EXPECT_EQ(decoded(kGlobalPrefs), before);
}

TEST_F(OptionsTest, TheAutoStartBoxWritesAndRemovesTheStartUpEntry) {
    startStore();
    runSheet(COptionsSheet::kGeneralPage, [&](HWND sheet, HWND page) {
        EXPECT_EQ(text(page, 1238), u"Auto start when my computer starts up");
        EXPECT_EQ(IsDlgButtonChecked(page, 1238), BST_UNCHECKED);
        desktop.clickControl(page, 1238);
        desktop.clickControl(sheet, IDOK);
    });
    // Fatal, because the validator run next needs the file.
    ASSERT_TRUE(std::filesystem::exists(autostartEntry()));
    EXPECT_TRUE(IsAutoStartEnabled());
    // An outside tool judges the entry, so its format is checked against the desktop file rules
    // and not against the code that wrote it.
    const auto validate =
        vl_test_process::run("/usr/bin/desktop-file-validate", {autostartEntry().string()});
    EXPECT_EQ(validate.exitCode, 0) << validate.out << validate.err;

    runSheet(COptionsSheet::kGeneralPage, [&](HWND sheet, HWND page) {
        // A new sheet takes the state of the box from the entry on disk; unchecking it and
        // pressing OK removes the file again.
        EXPECT_EQ(IsDlgButtonChecked(page, 1238), BST_CHECKED);
        desktop.clickControl(page, 1238);
        desktop.clickControl(sheet, IDOK);
    });
    EXPECT_FALSE(std::filesystem::exists(autostartEntry()));
    EXPECT_FALSE(IsAutoStartEnabled());
}

TEST_F(OptionsTest, TheBackupBoxFollowsTheQuotaAndOkStoresBothPreferences) {
    startStore();
    // No quota for originals: checking runs the notice and the box stays unchecked.
    runSheet(COptionsSheet::kGeneralPage, [&](HWND sheet, HWND page) {
        EXPECT_EQ(text(page, 1222), u"Back up originals online");
        bool noticeShown = false;
        // Registered before the click, because the notice runs inside it. The flag proves that the
        // notice came up, as the unchecked box alone would not show why it stayed so.
        desktop.onModal(test::Caption(u"Back up originals online"), [&](HWND notice) {
            noticeShown = true;
            // The options sheet's notice has no "Don't show this again".
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(notice, 1063)));
            desktop.clickControl(notice, IDCANCEL);
        });
        desktop.clickControl(page, 1222);
        EXPECT_TRUE(noticeShown);
        EXPECT_EQ(IsDlgButtonChecked(page, 1222), BST_UNCHECKED);
        // The hidden box is still read and written.
        CheckDlgButton(page, 1057, BST_CHECKED);
        desktop.clickControl(sheet, IDOK);
    });
    auto fields = decoded(kGlobalPrefs);
    // A missing field counts as off, so the check holds whether or not OK writes a preference that
    // did not change.
    EXPECT_EQ(
        fields.count("PREF_UPLOAD_ORIGINALS") ? fields.at("PREF_UPLOAD_ORIGINALS").back() : '0',
        '0');
    ASSERT_EQ(fields.count("PREF_MAKE_NEW_ALBUMS_PUBLIC"), 1u);
    EXPECT_EQ(fields.at("PREF_MAKE_NEW_ALBUMS_PUBLIC").back(), '1');
}

TEST_F(OptionsTest, AnUnlimitedPlanKeepsTheBackupBoxChecked) {
    // The argument gives the user the unlimited plan, under which the box can no longer be
    // unchecked.
    startStore(true);
    view.backupOriginals = true;
    runSheet(COptionsSheet::kGeneralPage, [&](HWND sheet, HWND page) {
        EXPECT_EQ(IsDlgButtonChecked(page, 1222), BST_CHECKED);
        // The answer has to be ready before the click, since the warning blocks until it is
        // dismissed.
        desktop.answerMessageBox(test::TextHas(u"unlimited backup plan"), IDOK);
        desktop.clickControl(page, 1222);
        EXPECT_EQ(IsDlgButtonChecked(page, 1222), BST_CHECKED);
        desktop.clickControl(sheet, IDOK);
    });
    // Exactly one warning: the click brings it up, and OK on the sheet does not repeat it.
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"You are subscribed to the unlimited backup plan so this box will always remain "
              u"checked.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Warning");
    const auto fields = decoded(kGlobalPrefs);
    ASSERT_EQ(fields.count("PREF_UPLOAD_ORIGINALS"), 1u);
    EXPECT_EQ(fields.at("PREF_UPLOAD_ORIGINALS").back(), '1');
}

// 0 and 61 lie just outside the range, 1 and 60 are its ends. An empty field is not refused but
// stored as 3.
TEST_F(OptionsTest, TheSlideshowDelayIsAcceptedFromOneToSixtySeconds) {
    startStore();
    struct Case {
        const char16_t* typed;
        int stored;  // 0: refused
    };
    const Case cases[] = {{u"0", 0}, {u"61", 0}, {u"1", 1}, {u"60", 60}, {u"", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed)));
        // The list of message boxes grows through the whole test, so each case compares with the
        // count at its own start.
        const size_t boxes = desktop.messageBoxes().size();
        runSheet(COptionsSheet::kSlideshowPage, [&](HWND sheet, HWND page) {
            setText(page, 1051, c.typed);
            // Unchecks the loop for an accepted delay.
            CheckDlgButton(page, 1062, c.stored != 0 ? BST_UNCHECKED : BST_CHECKED);
            if (c.stored == 0) {
                desktop.answerMessageBox(test::TextHas(u"slideshow delay"), IDOK);
                desktop.clickControl(sheet, IDOK);
                // A refused delay leaves the sheet open, and Cancel must then close it or
                // runSheet() would not return.
                EXPECT_TRUE(IsWindow(sheet));
                desktop.clickControl(sheet, IDCANCEL);
            } else {
                desktop.clickControl(sheet, IDOK);
            }
        });
        if (c.stored == 0) {
            ASSERT_EQ(desktop.messageBoxes().size(), boxes + 1);
            EXPECT_EQ(desktop.messageBoxes().back().text,
                      u"The slideshow delay must be between 1 and 60 seconds.");
            EXPECT_EQ(desktop.messageBoxes().back().caption, u"Options");
            continue;
        }
        EXPECT_EQ(desktop.messageBoxes().size(), boxes);
        const auto fields = decoded(kGlobalPrefs);
        ASSERT_EQ(fields.count("PREF_DELAY_IN_SLIDESHOW"), 1u);
        const std::string& delay = fields.at("PREF_DELAY_IN_SLIDESHOW");
        // The value is what follows the last space of the field. Without a space rfind() gives
        // npos, and adding one wraps to 0, so the whole text is taken.
        EXPECT_EQ(delay.substr(delay.rfind(' ') + 1), std::to_string(c.stored));
        ASSERT_EQ(fields.count("PREF_LOOP_SLIDESHOW"), 1u);
        EXPECT_EQ(fields.at("PREF_LOOP_SLIDESHOW").back(), '0');
        // The preferences in memory must agree with the record just stored.
        EXPECT_EQ(cache->globalPreferences()->getDelayInSlideshow(), c.stored);
    }
}

// Two contacts have names and one only an address, which is then shown alone. The expected order
// is Ann, bo, Zed; comparing character codes would put Zed before bo.
TEST_F(OptionsTest, UnblockedContactsMoveToTheAcceptedGroupOnOk) {
    // Upper case sorts among lower case.
    storeContact(u"/vl/5/zed", u"zed@x.org", kBlocked, 1, VlContact::kNoUser, u"Zed");
    storeContact(u"/vl/5/ann", u"a@x.org", kBlocked, 2, VlContact::kNoUser, u"Ann", u"Lee");
    storeContact(u"/vl/5/bo", u"bo@x.org", kBlocked, 3);
    startStore();
    const auto rows = [](CListCtrl& list) {
        std::vector<std::u16string> out;
        for (int i = 0; i < list.GetItemCount(); ++i) {
            out.push_back(list.GetItemText(i, 0));
        }
        return out;
    };
    // The search begins before the first row and gives -1 when nothing is selected.
    const auto selected = [](CListCtrl& list) { return list.GetNextItem(-1, LVNI_SELECTED); };
    // Cancel forgets what was unblocked.
    runSheet(COptionsSheet::kBlockedContactsPage, [&](HWND sheet, HWND page) {
        // The first row is selected when the page opens, so the button works without a click on
        // the list.
        desktop.clickControl(page, 1135);
        desktop.clickControl(sheet, IDCANCEL);
    });
    EXPECT_EQ(members(contacts().getBlockedMembers()).size(), 3u);
    EXPECT_TRUE(members(contacts().getAcceptedMembers()).empty());

    runSheet(COptionsSheet::kBlockedContactsPage, [&](HWND sheet, HWND page) {
        // The permanent lookup returns only an object already attached to the window, never a
        // temporary wrapper, so the cast reaches the real page and its list.
        auto* p = static_cast<COptionsContactsPage*>(CWnd::FromHandlePermanent(page));
        ASSERT_NE(p, nullptr);
        CListCtrl& list = p->m_list;
        EXPECT_EQ(list.GetColumnWidth(0), 362);
        EXPECT_NE(list.GetExtendedStyle() & LVS_EX_FULLROWSELECT, 0u);
        EXPECT_EQ(rows(list), (std::vector<std::u16string>{u"Ann Lee [a@x.org]", u"bo@x.org",
                                                           u"Zed [zed@x.org]"}));
        EXPECT_EQ(selected(list), 0);
        // The last row unblocked: the new last row is selected.
        clickRow(list, 2);
        desktop.clickControl(page, 1135);
        EXPECT_EQ(rows(list), (std::vector<std::u16string>{u"Ann Lee [a@x.org]", u"bo@x.org"}));
        EXPECT_EQ(selected(list), 1);
        // The first row: the row that takes its place.
        clickRow(list, 0);
        desktop.clickControl(page, 1135);
        EXPECT_EQ(rows(list), (std::vector<std::u16string>{u"bo@x.org"}));
        EXPECT_EQ(selected(list), 0);
        desktop.clickControl(sheet, IDOK);
    });
    EXPECT_EQ(members(contacts().getBlockedMembers()), (std::vector<std::u16string>{u"/vl/5/bo"}));
    // The accepted group lists them in the order they were unblocked, zed first, not in the order
    // of the list.
    EXPECT_EQ(members(contacts().getAcceptedMembers()),
              (std::vector<std::u16string>{u"/vl/5/zed", u"/vl/5/ann"}));
    // The stored memberships: a live one in the accepted group, the blocked one removed.
    const auto inGroup = [&](const char16_t* contact, const std::string& group) {
        const auto fields = decoded(contact);
        const std::string key = "vm/" + group + "$Contacts";
        const auto removed = fields.find(key + "/rm");
        return fields.count(key) == 1 && (removed == fields.end() || removed->second != "0 3 1");
    };
    for (const char16_t* path : {u"/vl/5/zed", u"/vl/5/ann", u"/vl/5/bo"}) {
        SCOPED_TRACE(std::string(path, path + 9));
        // One side has to be a string object; comparing two character pointers would compare
        // addresses.
        const bool unblocked = path != std::u16string(u"/vl/5/bo");
        // Each contact must be in exactly one of the two groups, so one flag gives both
        // expectations.
        EXPECT_EQ(inGroup(path, "/vl/5/0_accepted_share_cg"), unblocked);
        EXPECT_EQ(inGroup(path, "/vl/5/0_blocked_share_cg"), !unblocked);
    }

    // The only row unblocked: the list is empty.
    runSheet(COptionsSheet::kBlockedContactsPage, [&](HWND sheet, HWND page) {
        auto* p = static_cast<COptionsContactsPage*>(CWnd::FromHandlePermanent(page));
        desktop.clickControl(page, 1135);
        EXPECT_EQ(p->m_list.GetItemCount(), 0);
        // Pressed again on the empty list, where nothing is selected, the button must do nothing,
        // and OK still stores the one contact unblocked before.
        desktop.clickControl(page, 1135);
        desktop.clickControl(sheet, IDOK);
    });
    EXPECT_TRUE(members(contacts().getBlockedMembers()).empty());
}

}  // namespace
