// Dialogs: the login template in dialog units, the dialog manager's keyboard in modal dialogs
// and in any container, where dialogs open, and the focus after a dialog is activated.
#include <gtest/gtest.h>

#include <vector>

#include "dialog_test_support.h"
#include "mfc_test_support.h"
#include "platform/ui/core/nonclient.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// Compares by control id rather than by handle, since a modal dialog's control handles exist only
// while the dialog runs. It reads the focus at the moment of the call, so a test has to call it
// right after the key it wants to observe.
int focusedId() {
    return GetDlgCtrlID(GetFocus());
}

// ---- Template 212 ------------------------------------------------------------------------------

class LoginDialog : public CDialog {
  public:
    LoginDialog() : CDialog(212) {}
    BOOL OnInitDialog() override {
        // Counting restarts from zero here, so the -1 the member begins with still tells "never
        // initialised" apart from "initialised without children".
        controlsAtInit = 0;
        // Walks the sibling chain from the first child, before the base class runs, so the count
        // shows which controls exist at the moment initialisation begins.
        for (HWND c = ui::GetWindow(m_hWnd, GW_CHILD); c != nullptr;
             c = ui::GetWindow(c, GW_HWNDNEXT)) {
            ++controlsAtInit;
        }
        return CDialog::OnInitDialog();
    }
    int controlsAtInit = -1;
};

// Gives a control's rectangle in its parent's client coordinates. GetWindowRect answers in screen
// coordinates, and MapWindowPoints with a null source window takes them as such; the count of 2
// converts the RECT as its two corner points.
RECT rectInParent(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST(DialogTemplate, TheLoginTemplateMakesItsControlsInDialogUnitsOfItsFont) {
    test::Desktop d;
    dialog_test::RegisterStandIns();
    LoginDialog dlg;
    // Created modeless, so the test can inspect the window directly instead of from inside a modal
    // loop; it must then destroy the window itself.
    ASSERT_TRUE(dlg.Create(212));
    EXPECT_EQ(ClassNameOf(dlg.m_hWnd), u"#32770");
    EXPECT_EQ(dlg.controlsAtInit, 13);

    // Four horizontal and eight vertical dialog units make one base unit, so this rectangle maps
    // to the base units of the dialog's font: 6 by 13 pixels. The pixel figures further down
    // depend on them.
    RECT unit{0, 0, 4, 8};
    dlg.MapDialogRect(&unit);
    EXPECT_EQ(unit.right, 6);
    EXPECT_EQ(unit.bottom, 13);
    // The template's size in dialog units. The client area, not the outer window, has to match it,
    // because caption and frame are added around it.
    RECT area{0, 0, 317, 202};
    dlg.MapDialogRect(&area);
    RECT client{};
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.right, area.right);
    EXPECT_EQ(client.bottom, area.bottom);
    EXPECT_EQ(client.right, 476);  // 317 · 6 / 4 = 475.5, rounded half away from zero
    // 202 · 13 / 8 = 328.25, which rounds down.
    EXPECT_EQ(client.bottom, 328);

    struct Control {
        int id;
        const char16_t* cls;
        const char16_t* text;
        bool visible;
    };
    // The order of the rows matters: the loop below walks the children as siblings and compares
    // them one for one with this table.
    const Control kControls[] = {
        {1275, u"Static", u"", true},
        {32833, u"Static", u"", true},
        {1126, u"Static", u"Email:", false},
        {1030, u"Edit", u"", false},
        {1127, u"Static", u"Password:", false},
        {1036, u"Edit", u"", false},
        {1047, u"Static", u"Need an account?  Sign up", false},
        {1046, u"Static", u"Forgot your password? Click here", false},
        {32834, u"msctls_progress32", u"", false},
        {IDOK, u"Button", u"OK", false},
        {1172, u"Button", u"Proxy...", false},
        {1168, u"Button", u"Remind me later", false},
        {IDCANCEL, u"Button", u"Cancel", true},
    };
    const auto font = reinterpret_cast<HFONT>(dlg.SendMessage(WM_GETFONT));
    ASSERT_NE(font, nullptr);
    HWND child = GetWindow(dlg.m_hWnd, GW_CHILD);
    for (const Control& c : kControls) {
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), c.id);  // template order
        EXPECT_EQ(ClassNameOf(child), c.cls) << c.id;
        EXPECT_EQ(WindowText(child), c.text) << c.id;
        // Looks at the control's own style bit. IsWindowVisible would also depend on whether the
        // dialog itself is shown.
        EXPECT_EQ((GetWindowLongPtr(child, GWL_STYLE) & WS_VISIBLE) != 0, c.visible) << c.id;
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(child, WM_GETFONT, 0, 0)), font) << c.id;
        child = GetWindow(child, GW_HWNDNEXT);
    }
    // The chain has to end with the table, otherwise the template made more controls than the rows
    // describe.
    EXPECT_EQ(child, nullptr);

    // The pixel size follows from the base units: a width of 198 is 132 units · 6 / 4, and a
    // height of 21 is 13 units · 13 / 8 = 21.125, rounded.
    const RECT edit = rectInParent(dlg.GetDlgItem(1030)->m_hWnd);
    EXPECT_EQ(edit.left, 77);
    EXPECT_EQ(edit.top, 229);
    EXPECT_EQ(edit.right, 275);
    EXPECT_EQ(edit.bottom, 250);
    // The status band the login dialog gives its message lies inside the status static.
    const RECT status = rectInParent(dlg.GetDlgItem(32833)->m_hWnd);
    EXPECT_EQ(status.top, 182);
    EXPECT_EQ(status.bottom, 221);
    EXPECT_LE(status.top, 198);
    EXPECT_GE(status.bottom, 218);
    dlg.DestroyWindow();
}

// ---- Navigation --------------------------------------------------------------------------------

class CountingDialog : public CDialog {
  public:
    explicit CountingDialog(UINT id) : CDialog(id) {}
    // Counts first and then lets the base class end the dialog. Without the base call DoModal
    // would keep running and the test would hang.
    void OnOK() override {
        ++oks;
        CDialog::OnOK();
    }
    void OnCancel() override {
        ++cancels;
        CDialog::OnCancel();
    }
    int oks = 0;
    int cancels = 0;
};

TEST(DialogNavigation, TabVisitsTheVisibleEnabledTabStopsInTemplateOrderAndEscapeCancels) {
    test::Desktop d;
    CountingDialog dlg(400);
    std::vector<int> forward;
    std::vector<int> backward;
    // The handler has to be registered before DoModal, which does not return until the dialog
    // ends. The keys are therefore sent from inside the modal loop, and the handler must finish by
    // closing the dialog.
    d.onModal(test::Caption(u"Navigation"), [&](HWND) {
        // Recorded before any key, this is the control the dialog manager focused when the dialog
        // opened.
        forward.push_back(focusedId());
        // Five steps for five stops, so the last one shows the wrap from Cancel back to 101.
        for (int i = 0; i < 5; ++i) {
            d.key(VK_TAB);
            forward.push_back(focusedId());
        }
        for (int i = 0; i < 5; ++i) {
            d.key(VK_TAB, {test::Mod::Shift});
            backward.push_back(focusedId());
        }
        d.key(VK_ESCAPE);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // 106 and 107 do not appear: they share a radio group with 105, and Tab enters a group once
    // and then leaves it.
    EXPECT_EQ(forward, (std::vector<int>{101, 105, 108, IDOK, IDCANCEL, 101}));
    // The walk back starts on 101, where the forward walk ended, so its first step already wraps
    // to Cancel.
    EXPECT_EQ(backward, (std::vector<int>{IDCANCEL, IDOK, 108, 105, 101}));
    EXPECT_EQ(dlg.cancels, 1);
    EXPECT_EQ(dlg.oks, 0);
    // The window is gone once DoModal has returned, so anything about its controls must be
    // gathered in the handler.
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(DialogNavigation, ArrowsMoveAndCheckWithinARadioGroupAndEnterEndsWithOk) {
    test::Desktop d;
    CountingDialog dlg(400);
    std::vector<int> visited;
    std::vector<UINT> checked;
    d.onModal(test::Caption(u"Navigation"), [&](HWND w) {
        d.key(VK_TAB);  // into the group, at "One"
        // The third Down goes from the last button, 107, round to 105, and the Up after it goes
        // round the other way to 107, so both ends of the group are crossed.
        for (UINT key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_UP}) {
            d.key(key);
            visited.push_back(focusedId());
            // Packs the three check states into one number, one bit per button: 1 for 105, 2 for
            // 106, 4 for 107. The shifts bind tighter than the ors. A value with two bits set
            // would mean that two buttons were checked at once.
            checked.push_back(IsDlgButtonChecked(w, 105) | IsDlgButtonChecked(w, 106) << 1 |
                              IsDlgButtonChecked(w, 107) << 2);
        }
        // Leaves the group backwards and enters it again. Without a checked button to return to,
        // the focus would land on 105, as it did the first time.
        d.key(VK_TAB, {test::Mod::Shift});
        d.key(VK_TAB);
        EXPECT_EQ(focusedId(), 107);  // tabbing back in lands on the checked button
        d.key(VK_TAB);
        EXPECT_EQ(focusedId(), 108);
        d.key(VK_RETURN);  // on a check box: the default button
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(visited, (std::vector<int>{106, 107, 105, 107}));
    // Each value is a single bit and matches the id visited in the same step: 106 gives 2, 107
    // gives 4, 105 gives 1. The arrow moved the check together with the focus.
    EXPECT_EQ(checked, (std::vector<UINT>{2, 4, 1, 4}));
    EXPECT_EQ(dlg.oks, 1);
}

TEST(DialogNavigation, AControlThatWantsAllKeysGetsEnterAndTheArrows) {
    test::Desktop d;
    // Comes before DoModal because a template can only create controls whose window classes are
    // already registered.
    dialog_test::RegisterStandIns();
    CountingDialog dlg(401);
    d.onModal(test::Caption(u"Keys"), [&](HWND w) {
        EXPECT_EQ(focusedId(), 110);
        for (UINT key : {VK_RETURN, VK_DOWN, VK_LEFT, VK_ESCAPE}) {
            d.key(key);
        }
        // Enter and Escape would each have ended the dialog had the dialog manager kept them for
        // itself, so a window that is still visible shows they went to the control.
        EXPECT_TRUE(IsWindowVisible(w));
        // No key can close this dialog while 110 has the focus, so the mouse ends the modal loop.
        d.clickControl(w, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Compares the whole list, so a key that was dropped, doubled or reordered on its way to the
    // control fails here.
    EXPECT_EQ(dialog_test::heard().keys,
              (std::vector<UINT>{VK_RETURN, VK_DOWN, VK_LEFT, VK_ESCAPE}));
    EXPECT_EQ(dlg.cancels, 0);
}

TEST(DialogNavigation, EnterStaysInAMultiLineEditThatWantsItAndEndsTheDialogElsewhere) {
    test::Desktop d;
    CountingDialog dlg(404);
    d.onModal(test::Caption(u"Comment"), [&](HWND w) {
        EXPECT_EQ(focusedId(), 120);
        d.key(VK_RETURN);
        EXPECT_TRUE(IsWindowVisible(w));
        // Enter put a line break into the edit instead of pressing the default button.
        EXPECT_EQ(WindowText(GetDlgItem(w, 120)), u"\r\n");
        // Tab still belongs to the dialog manager here: it moves the focus on even though this
        // edit keeps Enter for itself.
        d.key(VK_TAB);
        d.key(VK_TAB);
        EXPECT_EQ(focusedId(), 122);
        // Ctrl+Enter breaks the line of any multi-line edit; Enter alone is the dialog's.
        d.key(VK_RETURN, {test::Mod::Ctrl});
        EXPECT_TRUE(IsWindowVisible(w));
        EXPECT_EQ(WindowText(GetDlgItem(w, 122)), u"\r\n");
        // The same key without Ctrl, in the same edit, now presses the default button and ends the
        // modal loop.
        d.key(VK_RETURN);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.oks, 1);
}

TEST(DialogNavigation, TheCloseBoxEndsTheDialogThroughOnCancel) {
    test::Desktop d;
    CountingDialog dlg(400);
    d.onModal(test::Caption(u"Navigation"), [&](HWND w) {
        RECT window{};
        GetWindowRect(w, &window);
        // The button's rectangle is relative to the window's top-left corner and depends on the
        // window's width and styles, which is why they are read from the live window and the
        // corner is added back for the click.
        const RECT box = CaptionButtonRect(HTCLOSE, window.right - window.left,
                                           static_cast<DWORD>(GetWindowLongPtr(w, GWL_STYLE)),
                                           static_cast<DWORD>(GetWindowLongPtr(w, GWL_EXSTYLE)));
        d.click(POINT{window.left + (box.left + box.right) / 2,
                      window.top + (box.top + box.bottom) / 2});
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.cancels, 1);
}

// A pane that lets the dialog manager move the focus among its controls with Tab.
class Pane : public CWnd {
  public:
    BOOL PreTranslateMessage(MSG* msg) override {
        // Only Tab is handed over. IsDialogMessage would also act on arrows, Enter and Escape,
        // which stay with the pane's ordinary handling. A TRUE result means the message has been
        // dealt with and must not be dispatched again.
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
            return ui::IsDialogMessage(m_hWnd, msg);
        }
        return CWnd::PreTranslateMessage(msg);
    }
};

TEST(DialogNavigation, IsDialogMessageMovesTheFocusAmongAnyContainersChildren) {
    test::Desktop d;
    mfc_test::TestApp app;
    Pane pane;
    ASSERT_TRUE(mfc_test::MakePopup(pane, RECT{100, 100, 400, 300}));
    for (int i = 0; i < 3; ++i) {
        // For a child window the menu argument carries the control id, so the buttons get 11, 12
        // and 13. Creation order is also the order in which Tab visits them.
        CreateWindowEx(0, u"Button", u"B", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10 + 30 * i, 80,
                       24, pane.m_hWnd, reinterpret_cast<HMENU>(UINT_PTR{11} + i), nullptr,
                       nullptr);
    }
    SetFocus(pane.GetDlgItem(11)->m_hWnd);
    std::vector<int> visited;
    for (int i = 0; i < 3; ++i) {
        d.key(VK_TAB);
        visited.push_back(focusedId());
    }
    d.key(VK_TAB, {test::Mod::Shift});
    visited.push_back(focusedId());
    // Starting on 11, three Tabs give 12, 13 and, by wrapping, 11; Shift+Tab then wraps back to
    // 13.
    EXPECT_EQ(visited, (std::vector<int>{12, 13, 11, 13}));
}

// ---- Placement ---------------------------------------------------------------------------------

// Two monitors side by side, the primary one on the left, under a panel 30 pixels high.
constexpr RECT kLeftMonitor{0, 0, 1280, 800};
constexpr RECT kRightMonitor{1280, 0, 2560, 800};
constexpr RECT kLeftWork{0, 30, 1280, 800};
constexpr RECT kRightWork{1280, 30, 2560, 800};

// Integer division drops half a pixel when a side is odd, so comparisons of two centres allow a
// difference of 1.
POINT centreOf(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

RECT windowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

// An empty 200 x 120 pop-up dialog with a caption, and `extraStyle`.
res::DialogTemplate placementTemplate(DWORD extraStyle) {
    res::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | extraStyle;
    // Width and height are dialog units, so the pixel size depends on the font. The tests
    // therefore compare centres and corners and assume no size in pixels.
    t.cx = 200;
    t.cy = 120;
    t.caption = u"Placed";
    t.fontFace = u"MS Shell Dlg";
    t.pointSize = 8;
    return t;
}

TEST(DialogPlacement, ACentredDialogSitsOnAVisibleOwnerElseInItsMonitorsWorkAreaAndStaysInside) {
    test::Desktop d;
    SetScreenLayout(SIZE{2560, 800}, {kLeftMonitor, kRightMonitor});
    // One work area spans both monitors. The cases below expect its part on the owner's monitor,
    // kLeftWork or kRightWork, not the middle of the whole.
    d.setWorkArea(RECT{0, 30, 2560, 800});
    const res::DialogTemplate centred = placementTemplate(DS_CENTER);
    // Differs from the centred template in this one style bit, so a different position can only
    // come from DS_CENTER.
    res::DialogTemplate atOrigin = centred;
    atOrigin.style &= ~DS_CENTER;

    enum class Owner { Visible, Hidden, Iconic, None };
    enum class Expect { CentreOnOwner, CentreIn, TopLeftAt, BottomRightAt, OwnerClientOrigin };
    const struct {
        const char* name;
        RECT ownerRect;
        Owner owner;
        const res::DialogTemplate* dialog;
        Expect expect;
        RECT area;  // CentreIn: the area; TopLeftAt / BottomRightAt: its corner
    } cases[] = {
        {"visible owner",
         RECT{100, 100, 900, 700},
         Owner::Visible,
         &centred,
         Expect::CentreOnOwner,
         {}},
        {"visible owner on the second monitor",
         RECT{1500, 150, 2300, 650},
         Owner::Visible,
         &centred,
         Expect::CentreOnOwner,
         {}},
        {"hidden owner", RECT{1500, 100, 1700, 200}, Owner::Hidden, &centred, Expect::CentreIn,
         kRightWork},
        {"iconic owner", RECT{100, 600, 300, 700}, Owner::Iconic, &centred, Expect::CentreIn,
         kLeftWork},
        {"no owner", {}, Owner::None, &centred, Expect::CentreIn, kLeftWork},
        {"owner at the top-left edge", RECT{-60, 0, 140, 60}, Owner::Visible, &centred,
         Expect::TopLeftAt, RECT{0, 30, 0, 30}},
        {"owner at the bottom-right edge", RECT{2460, 740, 2560, 800}, Owner::Visible, &centred,
         Expect::BottomRightAt, RECT{2560, 800, 2560, 800}},
        {"not centred",
         RECT{300, 200, 900, 600},
         Owner::Visible,
         &atOrigin,
         Expect::OwnerClientOrigin,
         {}},
    };
    // Each round builds its own owner and dialog and destroys both, so no window of an earlier
    // case can influence where the next dialog opens.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWnd owner;
        if (c.owner != Owner::None) {
            // The owner is made visible first and then hidden or minimised, so the three kinds
            // differ in nothing but their state. With Owner::None the CWnd keeps a null handle,
            // and the dialog is created without an owner.
            ASSERT_TRUE(mfc_test::MakePopup(owner, c.ownerRect,
                                            WS_POPUP | WS_CAPTION | WS_MINIMIZEBOX | WS_VISIBLE));
            if (c.owner == Owner::Hidden) {
                owner.ShowWindow(SW_HIDE);
            } else if (c.owner == Owner::Iconic) {
                owner.ShowWindow(SW_MINIMIZE);
                ASSERT_TRUE(IsIconic(owner.m_hWnd));
            }
        }
        // Uses the plain API without a dialog procedure, so the position comes from the dialog
        // manager alone and not from the framework's CDialog.
        const HWND dlg = CreateDialogIndirectParam(nullptr, c.dialog, owner.m_hWnd, nullptr, 0);
        ASSERT_NE(dlg, nullptr);
        const RECT got = windowRect(dlg);
        const POINT middle = centreOf(got);
        switch (c.expect) {
            case Expect::CentreOnOwner:
            case Expect::CentreIn: {
                const POINT want =
                    centreOf(c.expect == Expect::CentreIn ? c.area : windowRect(owner.m_hWnd));
                EXPECT_NEAR(middle.x, want.x, 1);
                EXPECT_NEAR(middle.y, want.y, 1);
                break;
            }
            // This owner's middle is (40, 30). A dialog centred there and wider than 80 pixels
            // would begin left of the screen, so it is pushed in to x = 0, and to y = 30 because
            // the panel covers the rows above.
            case Expect::TopLeftAt:
                EXPECT_EQ(got.left, c.area.left);
                EXPECT_EQ(got.top, c.area.top);
                break;
            // This owner's middle is (2510, 770), which leaves 50 pixels to the right and 30
            // below. A larger dialog has to move back until its far corner sits at (2560, 800).
            case Expect::BottomRightAt:
                EXPECT_EQ(got.right, c.area.right);
                EXPECT_EQ(got.bottom, c.area.bottom);
                break;
            case Expect::OwnerClientOrigin: {
                // Without centring, the template's position counts from the owner's client area,
                // so the dialog opens below the owner's caption and not at its outer corner.
                POINT origin{0, 0};
                ClientToScreen(owner.m_hWnd, &origin);
                EXPECT_EQ(got.left, origin.x);
                EXPECT_EQ(got.top, origin.y);
                break;
            }
        }
        // The dialog goes first: destroying an owner also destroys the windows it owns, and the
        // handle would then no longer be valid.
        DestroyWindow(dlg);
        if (owner.m_hWnd != nullptr) {
            owner.DestroyWindow();
        }
    }

    // A message box is placed the same way: its owner hidden to the tray, it opens in the
    // middle of the owner's monitor's work area.
    CWnd hidden;
    ASSERT_TRUE(mfc_test::MakePopup(hidden, RECT{1300, 500, 1500, 700}, WS_POPUP));
    POINT box{};
    d.onModal(test::Caption(u"Notice"), [&](HWND w) {
        // Taken while the box is open, since its window no longer exists when MessageBox returns.
        box = centreOf(windowRect(w));
        d.key(VK_RETURN);
    });
    EXPECT_EQ(MessageBox(hidden.m_hWnd, u"Done.", u"Notice", MB_OK), IDOK);
    // The work area's middle is (1920, 415), far from the owner's own middle at (1400, 600), so
    // the check tells the two placements apart.
    EXPECT_NEAR(box.x, centreOf(kRightWork).x, 1);
    EXPECT_NEAR(box.y, centreOf(kRightWork).y, 1);
    ResetSystemTables();
}

// A framework dialog its initialisation leaves where the template put it opens centred on its
// owner; one that places itself, or a child, stays where it was put.
class PlacingDialog : public CDialog {
  public:
    explicit PlacingDialog(POINT place) : m_place(place) {}
    BOOL OnInitDialog() override {
        // A negative x means "do not move". SWP_NOSIZE and SWP_NOZORDER make the call ignore the
        // zero size and the null window, so only the position changes.
        if (m_place.x >= 0) {
            SetWindowPos(nullptr, m_place.x, m_place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
        return CDialog::OnInitDialog();
    }

  private:
    POINT m_place;
};

TEST(DialogPlacement, AFrameworkDialogLeftWhereItsTemplatePutItIsCentredOnItsOwner) {
    test::Desktop d;
    // Has no DS_CENTER, so centring seen in this test is the framework's doing.
    const res::DialogTemplate plain = placementTemplate(0);
    res::DialogTemplate child = plain;
    // Replaces the whole style, which also drops the caption and WS_POPUP; the dialog becomes a
    // child placed inside its parent.
    child.style = WS_CHILD | DS_SETFONT;
    child.x = 10;
    child.y = 8;

    CWnd owner;
    ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{100, 100, 900, 700}, WS_POPUP | WS_VISIBLE));
    const POINT ownerMiddle = centreOf(windowRect(owner.m_hWnd));
    const struct {
        const char* name;
        const res::DialogTemplate* dialog;
        POINT place;  // where its initialisation puts it; -1: nowhere
    } cases[] = {
        {"left where the template put it", &plain, {-1, -1}},
        {"placed by its initialisation", &plain, {40, 50}},
        {"a child", &child, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlacingDialog dialog(c.place);
        ASSERT_TRUE(dialog.CreateIndirect(c.dialog, &owner));
        const RECT got = windowRect(dialog.m_hWnd);
        if (c.place.x >= 0) {
            EXPECT_EQ(got.left, c.place.x);
            EXPECT_EQ(got.top, c.place.y);
        } else if (c.dialog == &child) {
            // Where the dialog manager alone puts it.
            const HWND plainChild =
                CreateDialogIndirectParam(nullptr, &child, owner.m_hWnd, nullptr, 0);
            ASSERT_NE(plainChild, nullptr);
            const RECT want = windowRect(plainChild);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            DestroyWindow(plainChild);
        } else {
            EXPECT_NEAR(centreOf(got).x, ownerMiddle.x, 1);
            EXPECT_NEAR(centreOf(got).y, ownerMiddle.y, 1);
        }
        dialog.DestroyWindow();
    }
    owner.DestroyWindow();
}

// ---- Activation --------------------------------------------------------------------------------

// A dialog that paints its own activation and never lets the default have WM_ACTIVATE.
class SelfActivatingDialog : public CDialog {
  public:
    SelfActivatingDialog() : CDialog(403) {}
    static const MessageMap* GetThisMessageMap() {
        // Built once, on the first call, and linked to the base class's map, so messages without
        // an entry here still find CDialog's handlers.
        static const MessageMap map{CDialog::GetThisMessageMap(),
                                    {ui::OnWmActivate(&SelfActivatingDialog::OnActivate)}};
        return &map;
    }
    // Dispatch starts from this virtual function. Without the override the search would begin at
    // the base map and OnActivate would never be called.
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    int activations = 0;

  protected:
    void OnActivate(UINT, CWnd*, BOOL) { ++activations; }
};

TEST(DialogFocus, KeysReachTheFocusedControlAfterActivationWithoutTheDefault) {
    test::Desktop d;
    mfc_test::TestApp app;
    CWnd other;
    ASSERT_TRUE(mfc_test::MakePopup(other, RECT{700, 100, 900, 300}));
    SelfActivatingDialog dlg;
    ASSERT_TRUE(dlg.Create(403));
    dlg.ShowWindow(SW_SHOW);
    dlg.GetDlgItem(303)->SetFocus();
    d.pumpUntilIdle();
    other.SetActiveWindow();
    // Makes sure the focus has really left the dialog; otherwise the Tab below would prove nothing
    // about its return.
    EXPECT_NE(GetFocus(), dlg.GetDlgItem(303)->m_hWnd);
    RECT window{};
    dlg.GetWindowRect(&window);
    // A click on the caption activates the dialog without touching a control, so the click itself
    // cannot be what puts the focus on one.
    d.click(POINT{window.left + 40, window.top + 10});  // the caption
    EXPECT_EQ(GetActiveWindow(), dlg.m_hWnd);
    // The handler counts every WM_ACTIVATE, whether the dialog gains or loses activation, so the
    // number is a lower bound and not an exact count.
    EXPECT_GE(dlg.activations, 2);
    d.key(VK_TAB);
    EXPECT_EQ(focusedId(), IDOK);  // Tab went from "Right", the focus the dialog last had
    EXPECT_TRUE(dlg.IsWindowVisible());
    dlg.DestroyWindow();
}

}  // namespace
