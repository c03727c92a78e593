// The folder browser: the start folder the callback selects is selected and shown, a chosen
// sub-folder comes back as its absolute path, Cancel gives nothing, a symbolic link looping
// back shows nothing inside, and a name outside the Basic Multilingual Plane survives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "mfc_test_support.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/dialog/c_common_dialog.h"
#include "platform/ui/dialog/folder_browser.h"
#include "platform/ui/testing/desktop.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// A wrapper that takes the browser's window over while it runs, as the export dialog's does.
class FolderDialog : public CCommonDialog {};

// What the browser's callback is told and what it records. The browser gets this object's address
// through lParam, so the object must outlive the modal call; the fixture holds it as a member for
// that reason.
struct Start {
    std::u16string folder;
    FolderDialog* wrapper = nullptr;
    HWND browser = nullptr;
    int initialised = 0;
    std::vector<std::u16string> changes;
};

// Runs inside SHBrowseForFolderW, on the browser's own messages. The data argument is the lParam
// set in BROWSEINFOW, cast back to Start, so the two casts have to name the same type.
int startAt(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
    auto* start = reinterpret_cast<Start*>(data);
    if (message == BFFM_INITIALIZED) {
        start->browser = hwnd;
        ++start->initialised;
        // The browser's window first exists at this message, so this is the earliest moment a
        // wrapper can take it over. Tests that leave the pointer null skip the step.
        if (start->wrapper != nullptr) {
            start->wrapper->SubclassWindow(hwnd);
        }
        // TRUE says that lParam is a path string; FALSE would make the browser read it as an item
        // ID list.
        SendMessage(hwnd, BFFM_SETSELECTION, TRUE, reinterpret_cast<LPARAM>(start->folder.c_str()));
    } else if (message == BFFM_SELCHANGED) {
        // The list is turned into a string at once, so the record does not depend on how long the
        // browser keeps the list.
        start->changes.push_back(PathFromIDList(reinterpret_cast<LPCITEMIDLIST>(lParam)));
    }
    return 0;
}

// Builds a start folder with three sub-folders, a looping link and a plain file, then fills the
// BROWSEINFOW the tests pass on. A test may still change start_ before it opens the browser, since
// the callback reads it when the browser is initialised.
class FolderBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{0, 0, 300, 200}));
        const fs::path start = dir.path() / "start";
        // The clef name is two literals because a hex escape takes in every hex digit that
        // follows: written as one, the c of clef would join the 9E before it.
        for (const char* name : {"alpha", "beta",
                                 "\xF0\x9D\x84\x9E"
                                 "clef"}) {
            fs::create_directories(start / name / "inner");
        }
        // The link points at the parent of start, so following it would go round for ever:
        // start/loop/start/loop and so on.
        fs::create_directory_symlink(dir.path(), start / "loop");
        // Must not turn up in the tree; the comparison of child names in the first test would fail
        // on it.
        std::ofstream(start / "file.txt") << "not a folder";
        base = osUtf8ToWide(dir.path().string());
        info.hwndOwner = owner.m_hWnd;
        info.lpszTitle = u"Specify Export Directory";
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        info.lpfn = startAt;
        info.lParam = reinterpret_cast<LPARAM>(&start_);
        info.pszDisplayName = displayName;
        start_.folder = base + u"/start";
    }
    // With TVGN_CARET the item argument plays no part, so callers pass null to get the selected
    // item.
    static HTREEITEM next(HWND tree, HTREEITEM item, UINT code) {
        return reinterpret_cast<HTREEITEM>(
            SendMessage(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }
    // The mask limits the request to the text, which the control copies into the buffer; a longer
    // label would be cut to fit MAX_PATH.
    static std::u16string text(HWND tree, HTREEITEM item) {
        WCHAR buffer[MAX_PATH] = {};
        TVITEMW tv;
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = buffer;
        tv.cchTextMax = MAX_PATH;
        SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
        return buffer;
    }
    // Looks at direct children, not deeper, and gives the first whose label matches exactly, or
    // null when there is none.
    static HTREEITEM child(HWND tree, HTREEITEM parent, const std::u16string& name) {
        for (HTREEITEM i = next(tree, parent, TVGN_CHILD); i != nullptr;
             i = next(tree, i, TVGN_NEXT)) {
            if (text(tree, i) == name) {
                return i;
            }
        }
        return nullptr;
    }
    // Scrolls `item` into view (as the user would) and clicks its label.
    void clickLabel(HWND tree, HTREEITEM item) {
        SendMessage(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
        RECT r{};
        // TVM_GETITEMRECT takes the item handle in the first bytes of the same RECT it writes its
        // answer to. Copying the bytes avoids writing a handle through a pointer to RECT.
        std::memcpy(&r, &item, sizeof item);
        // TRUE asks for the label's rectangle instead of the full row, so the middle of it lies on
        // the text.
        ASSERT_TRUE(SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(tree, &at);
        d.click(at);
    }

    test::Desktop d;
    ui_test::TempDir dir;
    CWnd owner;
    std::u16string base;
    Start start_;
    WCHAR displayName[MAX_PATH] = {};
    BROWSEINFOW info;
};

TEST_F(FolderBrowserTest, TheStartFolderIsShownAndAChosenSubFolderComesBackAsAPath) {
    // The handler has to be registered before the browser opens, because SHBrowseForFolderW does
    // not return until the dialog closes. The clicks in the handler are what close it.
    d.onModal(test::Caption(kFolderBrowserCaption), [&](HWND w) {
        EXPECT_EQ(start_.browser, w);
        EXPECT_EQ(WindowText(GetDlgItem(w, kFolderTitleId)), u"Specify Export Directory");
        const HWND tree = GetDlgItem(w, kFolderTreeId);
        const HTREEITEM start = next(tree, nullptr, TVGN_CARET);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(text(tree, start), u"start");
        RECT row{};
        std::memcpy(&row, &start, sizeof start);
        // FALSE gives the whole row, which is what must fit between the top and bottom of the
        // client area.
        ASSERT_TRUE(SendMessage(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
        RECT client{};
        GetClientRect(tree, &client);
        EXPECT_GE(row.top, 0);
        EXPECT_LE(row.bottom, client.bottom) << "the start folder is scrolled into view";

        // Only folders, sorted; the loop back to an enclosing folder shows nothing inside.
        SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(start));
        std::vector<std::u16string> names;
        for (HTREEITEM i = next(tree, start, TVGN_CHILD); i != nullptr;
             i = next(tree, i, TVGN_NEXT)) {
            names.push_back(text(tree, i));
        }
        // file.txt is missing since it is no folder, and the clef sorts after the ASCII names.
        EXPECT_EQ(names,
                  (std::vector<std::u16string>{u"alpha", u"beta", u"loop", u"\U0001D11Eclef"}));
        const HTREEITEM loop = child(tree, start, u"loop");
        // Expanding an item that has nothing to show answers FALSE, and no child may have been
        // added by the attempt.
        EXPECT_FALSE(SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(loop)));
        EXPECT_EQ(next(tree, loop, TVGN_CHILD), nullptr);

        // A real click moves the selection from start to beta, which also sends the callback
        // BFFM_SELCHANGED.
        clickLabel(tree, child(tree, start, u"beta"));
        d.clickControl(w, IDOK);
    });
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    // The full path comes from the list, while pszDisplayName receives just the last name: beta
    // against base/start/beta.
    WCHAR path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_EQ(std::u16string(path), base + u"/start/beta");
    EXPECT_EQ(std::u16string(displayName), u"beta");
    CoTaskMemFree(list);
    EXPECT_EQ(start_.initialised, 1);
    ASSERT_FALSE(start_.changes.empty());
    // Selecting the start folder may be reported too, so the test looks at the last change and not
    // at their number.
    EXPECT_EQ(start_.changes.back(), base + u"/start/beta");
}

TEST_F(FolderBrowserTest, AWrapperHoldingTheBrowsersWindowLetsOkThrough) {
    FolderDialog wrapper;
    // Set before the browser opens, since the callback reads the pointer during initialisation.
    start_.wrapper = &wrapper;
    d.onModal(test::Caption(kFolderBrowserCaption), [&](HWND w) {
        EXPECT_EQ(wrapper.m_hWnd, w);
        d.clickControl(w, IDOK);
    });
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    // Nothing is clicked in the tree, so OK returns the folder selected by the callback.
    EXPECT_EQ(PathFromIDList(list), base + u"/start");
    CoTaskMemFree(list);
    EXPECT_EQ(wrapper.m_hWnd, nullptr) << "the window is gone";
}

TEST_F(FolderBrowserTest, CancelGivesNoList) {
    d.onModal(test::Caption(kFolderBrowserCaption), [&](HWND w) { d.clickControl(w, IDCANCEL); });
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    // Starts with a letter so that the last check can tell a cleared buffer from an untouched one:
    // a failed conversion must leave an empty string.
    WCHAR path[MAX_PATH] = {u'x'};
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
    EXPECT_EQ(path[0], 0);
}

TEST_F(FolderBrowserTest, AFolderNamedOutsideTheBasicPlaneComesBackUnchanged) {
    // U+1D11E takes two UTF-16 units, D834 and DD1E, and four UTF-8 bytes. Code that handles units
    // one by one, or converts halves separately, would damage the name.
    const std::u16string clef = base + u"/start/\U0001D11Eclef";
    start_.folder = clef;
    d.onModal(test::Caption(kFolderBrowserCaption), [&](HWND w) {
        const HWND tree = GetDlgItem(w, kFolderTreeId);
        EXPECT_EQ(text(tree, next(tree, nullptr, TVGN_CARET)), u"\U0001D11Eclef");
        d.clickControl(w, IDOK);
    });
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PathFromIDList(list), clef);
    // Converting back to the file system's UTF-8 must name a folder that exists on disk, which a
    // string comparison alone would not show.
    EXPECT_TRUE(
        std::filesystem::is_directory(std::filesystem::path(wideToOsUtf8(PathFromIDList(list)))));
    ILFree(list);
}

}  // namespace
