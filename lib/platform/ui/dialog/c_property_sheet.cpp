/*
 * Shows several dialog pages in one window, under tabs or as the steps of a wizard. DoModal sizes
 * the sheet's template from the pages, creates the window and runs the modal loop; initialisation
 * inserts the tabs and activates the start page. A page's window is made when activate first needs
 * it, so a page without m_hWnd has nothing to apply or cancel. Buttons come in through OnCommand,
 * tab clicks through OnNotify and requests from code through SetActivePage, and the page being
 * left can refuse in OnKillActive. m_active is an index into m_pages, -1 for none, and has to be
 * kept in step when pages are removed.
 */
#include "platform/ui/dialog/c_property_sheet.h"

#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/res/resource_module.h"

namespace ui {

namespace {

std::u16string stringResource(UINT id) {
    std::u16string text;
    LoadString(AfxGetResourceHandle(), id, text);
    return text;
}

// Size, font and caption are read from the resource, not from a window, so they are known before
// the page has been created.
const res::DialogTemplate* pageTemplate(const CPropertyPage* page) {
    return page == nullptr ? nullptr
                           : FindDialogTemplate(AfxGetResourceHandle(), page->m_nIDTemplate);
}

// Positions and sizes are in dialog units and scale with the sheet's font. The steps of 54 and 57
// in buildTemplate count on the width of 50.
res::DialogItemTemplate button(int id, const char16_t* text, short x, short y, DWORD style = 0) {
    res::DialogItemTemplate item;
    item.className = u"Button";
    item.id = id;
    item.text = text;
    item.x = x;
    item.y = y;
    item.cx = 50;
    item.cy = 14;
    item.style = style | WS_TABSTOP | WS_VISIBLE;
    return item;
}

// A missing item is skipped, so callers may name buttons this layout lacks, such as Apply under
// PSH_NOAPPLYNOW or Help without PSH_HASHELP.
void enable(HWND sheet, int id, bool on) {
    if (const HWND item = GetDlgItem(sheet, id)) {
        EnableWindow(item, on ? TRUE : FALSE);
    }
}

void showItem(HWND sheet, int id, bool on) {
    if (const HWND item = GetDlgItem(sheet, id)) {
        // SW_SHOWNA shows the item without activating it.
        ShowWindow(item, on ? SW_SHOWNA : SW_HIDE);
    }
}

}  // namespace

// ---- CPropertyPage -----------------------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId) {
    // With no caption id the string stays empty, and tabText falls back to the template's caption.
    if (captionId != 0) {
        m_strCaption = stringResource(captionId);
    }
}

const CRuntimeClass* CPropertyPage::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CPropertyPage>("CPropertyPage", CDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CPropertyPage::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CPropertyPage::OnSetActive() {
    return TRUE;
}

// Leaving a page reads its controls back; data that fails gives FALSE and the page stays. The
// sheet also asks this of the active page before applying.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

BOOL CPropertyPage::OnQueryCancel() {
    return TRUE;
}

// Replaces CDialog's version, which would read the data and end the dialog. Here the sheet does
// the closing, and a derived page stores its settings in this method, called from OnApply.
void CPropertyPage::OnOK() {}

// Also keeps CDialog's version from ending the dialog. The sheet calls this for the pages that
// have a window when it is cancelled.
void CPropertyPage::OnCancel() {
    OnReset();
}

void CPropertyPage::OnReset() {}

// The answer steers wizardStep: 0 goes to the neighbouring page, -1 stays, and another value is
// the template id of the page to show.
LRESULT CPropertyPage::OnWizardNext() {
    return 0;
}

LRESULT CPropertyPage::OnWizardBack() {
    return 0;
}

BOOL CPropertyPage::OnWizardFinish() {
    return TRUE;
}

// Does nothing until the sheet has a window. The sheet keeps one Apply state for all its pages, so
// its handlers don't look at the page handle sent along.
void CPropertyPage::SetModified(BOOL changed) {
    if (m_pSheet != nullptr && m_pSheet->m_hWnd != nullptr) {
        m_pSheet->SendMessage(changed ? PSM_CHANGED : PSM_UNCHANGED,
                              reinterpret_cast<WPARAM>(m_hWnd));
    }
}

BOOL CPropertyPage::PreTranslateMessage(MSG* msg) {
    // The page's keys are the sheet's to navigate (CDialog leaves a child dialog's alone).
    return CDialog::PreTranslateMessage(msg);
}

std::u16string CPropertyPage::tabText() const {
    if (!m_strCaption.empty()) {
        return m_strCaption;
    }
    const res::DialogTemplate* t = pageTemplate(this);
    return t != nullptr ? t->caption : std::u16string();
}

BOOL CPropertyPage::createIn(CPropertySheet* sheet) {
    const res::DialogTemplate* t = pageTemplate(this);
    if (t == nullptr) {
        return FALSE;
    }
    // The resource's template is const and shared, so the changes are made on a copy.
    res::DialogTemplate child = *t;
    // A page must be a child without frame or caption. WS_VISIBLE is removed so that activate can
    // place the page before showing it, and DS_CONTROL lets the Tab key move between the sheet's
    // controls and the page's.
    child.style = (child.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                   DS_MODALFRAME | DS_CENTER | WS_VISIBLE)) |
                  WS_CHILD | DS_CONTROL;
    child.x = 0;
    child.y = 0;
    // Kept in a member because CreateIndirect is given a pointer to it.
    m_childTemplate = std::move(child);
    // Set before creation, so that the page's OnInitDialog can already reach the sheet.
    m_pSheet = sheet;
    return CreateIndirect(&*m_childTemplate, sheet);
}

// ---- CPropertySheet ----------------------------------------------------------------------------

CPropertySheet::CPropertySheet(LPCWSTR caption, CWnd* parent, UINT selectPage)
    : m_pParentWnd(parent), m_strCaption(caption != nullptr ? caption : u"") {
    // Stored unchecked, as the pages are added later; OnInitDialog compares it with the page
    // count.
    m_psh.nStartPage = selectPage;
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : m_pParentWnd(parent), m_strCaption(stringResource(captionId)) {
    m_psh.nStartPage = selectPage;
}

const CRuntimeClass* CPropertySheet::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CPropertySheet>("CPropertySheet", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CPropertySheet::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CPropertySheet::GetThisMessageMap() {
    static const MessageMap map{
        CWnd::GetThisMessageMap(),
        {
            ui::OnMessage(WM_INITDIALOG, &CPropertySheet::HandleInitDialog),
            ui::OnMessage(PSM_SETWIZBUTTONS, &CPropertySheet::HandleSetWizButtons),
            ui::OnMessage(PSM_SETCURSEL, &CPropertySheet::HandleSetCurSel),
            ui::OnMessage(PSM_CHANGED, &CPropertySheet::HandleChanged),
            ui::OnMessage(PSM_UNCHANGED, &CPropertySheet::HandleUnchanged),
            ui::OnMessage(PSM_PRESSBUTTON, &CPropertySheet::HandlePressButton),
            ui::OnMessage(PSM_GETTABCONTROL, &CPropertySheet::HandleGetTabControl),
            ui::OnMessage(PSM_GETCURRENTPAGEHWND, &CPropertySheet::HandleGetCurrentPage),
        }};
    return &map;
}

const MessageMap* CPropertySheet::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Pages -------------------------------------------------------------------------------------

void CPropertySheet::AddPage(CPropertyPage* page) {
    if (page == nullptr) {
        return;
    }
    // The sheet holds a plain pointer, so the page object must live as long as it is in the list.
    page->m_pSheet = this;
    m_pages.push_back(page);
    // A sheet not yet open gets its tabs in OnInitDialog instead. The page has already been
    // appended here, so the third page takes tab index 2.
    if (m_hWnd != nullptr && !IsWizard()) {
        GetTabControl()->InsertItem(GetPageCount() - 1, page->tabText().c_str());
    }
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
    const int index = GetPageIndex(page);
    if (index < 0) {
        return;
    }
    if (page->m_hWnd != nullptr) {
        page->DestroyWindow();
    }
    m_pages.erase(m_pages.begin() + index);
    if (m_hWnd != nullptr) {
        GetTabControl()->DeleteItem(index);
        // With the active page gone, m_active is cleared first so that activate doesn't take the
        // page that moved into its slot for the previous one. Removing active page 2 of three
        // activates min(2, 1) = 1.
        if (m_active == index) {
            m_active = -1;
            if (!m_pages.empty()) {
                activate(std::min(index, GetPageCount() - 1));
            }
        } else if (m_active > index) {
            // The active page itself stays, but its index moves down: removing page 0 while 2 is
            // active leaves 1.
            --m_active;
        }
    }
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    // An index out of range, -1 included, gives null. GetActivePage relies on this while no page
    // is active, and so does SetActivePage for a page that isn't in the sheet.
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)]
                                                : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    return GetPage(m_active);
}

BOOL CPropertySheet::SetActivePage(int index) {
    // Without a window the choice is just remembered as the start page; no page is asked for
    // permission.
    if (m_hWnd == nullptr) {
        if (GetPage(index) == nullptr) {
            return FALSE;
        }
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return changePage(index);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    return SetActivePage(GetPageIndex(page));
}

// ---- The window --------------------------------------------------------------------------------

res::DialogTemplate CPropertySheet::buildTemplate() const {
    res::DialogTemplate t;
    short width = 0;
    short height = 0;
    // The sheet must hold its largest page, so width and height are maxima taken separately. The
    // first page that names a font gives it to the sheet, as dialog units depend on the font.
    // Pages without a template are passed over.
    for (const CPropertyPage* page : m_pages) {
        if (const res::DialogTemplate* p = pageTemplate(page)) {
            width = std::max(width, p->cx);
            height = std::max(height, p->cy);
            if (t.fontFace.empty()) {
                t.fontFace = p->fontFace;
                t.pointSize = p->pointSize;
            }
        }
    }
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    t.caption = m_strCaption;
    const bool help = (m_psh.dwFlags & PSH_HASHELP) != 0;
    res::DialogItemTemplate tab;
    tab.className = u"SysTabControl32";
    tab.id = AFX_IDC_TAB_CONTROL;
    if (IsWizard()) {
        // For pages of 200 by 150 the wizard is 214 by 192: a margin of 7 around the page, the
        // line at 164, and buttons from 171 to 185 with 7 below.
        t.cx = static_cast<short>(width + 14);
        t.cy = static_cast<short>(height + 42);
        tab.x = 7;
        tab.y = 7;
        tab.cx = width;
        tab.cy = height;
        t.items.push_back(tab);  // hidden: a wizard shows no tabs
        res::DialogItemTemplate line;
        line.className = u"Static";
        line.id = -1;
        line.x = 0;
        line.y = static_cast<short>(height + 14);
        line.cx = t.cx;
        line.cy = 1;
        line.style = SS_ETCHEDHORZ | WS_VISIBLE;
        t.items.push_back(line);
        const auto y = static_cast<short>(height + 21);
        // Holds the right edge of the next button while the row is laid out from right to left;
        // each 57 is a button of 50 and a gap of 7. Without Help on a sheet 214 wide, Cancel
        // starts at 157, Next at 100 and Back at 50.
        auto right = static_cast<short>(t.cx - 7);
        // Collected apart because item order is also tab order: Back, Next and Finish come before
        // Cancel and Help.
        std::vector<res::DialogItemTemplate> buttons;
        if (help) {
            buttons.push_back(button(IDHELP, u"Help", static_cast<short>(right - 50), y));
            right = static_cast<short>(right - 57);
        }
        buttons.push_back(button(IDCANCEL, u"Cancel", static_cast<short>(right - 50), y));
        right = static_cast<short>(right - 57);
        res::DialogItemTemplate finish =
            button(ID_WIZFINISH, u"Finish", static_cast<short>(right - 50), y);
        // Finish lies exactly over Next, so it starts hidden; setWizardButtons shows one of the
        // two.
        finish.style &= ~WS_VISIBLE;
        t.items.push_back(button(ID_WIZBACK, u"< &Back", static_cast<short>(right - 100), y));
        t.items.push_back(
            button(ID_WIZNEXT, u"&Next >", static_cast<short>(right - 50), y, BS_DEFPUSHBUTTON));
        t.items.push_back(finish);
        for (auto& b : buttons) {
            t.items.push_back(b);
        }
        return t;
    }
    // For pages of 200 by 150 the sheet is 216 by 201 and the tab control 208 by 170, which leaves
    // room for the tabs and borders. The buttons run from 180 to 194.
    t.cx = static_cast<short>(width + 16);
    t.cy = static_cast<short>(height + 51);
    tab.x = 4;
    tab.y = 4;
    tab.cx = static_cast<short>(width + 8);
    tab.cy = static_cast<short>(height + 20);
    tab.style = WS_VISIBLE | WS_TABSTOP;
    t.items.push_back(tab);
    const auto y = static_cast<short>(height + 30);
    std::vector<std::pair<int, const char16_t*>> row{{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    if ((m_psh.dwFlags & PSH_NOAPPLYNOW) == 0) {
        row.emplace_back(ID_APPLY_NOW, u"&Apply");
    }
    if (help) {
        row.emplace_back(IDHELP, u"Help");
    }
    // Aligns the row to the right, 54 units for a button and its gap. With three buttons on a
    // width of 216 they start at 54, 108 and 162, and the last ends at 212.
    auto x = static_cast<short>(t.cx - 4 - 54 * static_cast<int>(row.size()) + 4);
    for (const auto& [id, text] : row) {
        t.items.push_back(button(id, text, x, y, id == IDOK ? BS_DEFPUSHBUTTON : 0));
        x = static_cast<short>(x + 54);
    }
    return t;
}

INT_PTR CPropertySheet::DoModal() {
    if (m_hWnd != nullptr || m_pages.empty()) {
        return -1;
    }
    m_template = buildTemplate();
    m_result = -1;
    // Cleared before creation, because WM_INITDIALOG activates the start page and must find no
    // previous page.
    m_active = -1;
    HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    // A parent whose window doesn't exist counts as no parent, and the main window becomes the
    // owner.
    if (owner == nullptr) {
        if (CWnd* main = AfxGetMainWnd(); main != nullptr && main != this) {
            owner = main->m_hWnd;
        }
    }
    AfxHookWindowCreate(this);
    const HWND hwnd =
        CreateDialogIndirectParam(AfxGetResourceHandle(), &m_template, owner, nullptr, 0);
    AfxUnhookWindowCreate();
    if (hwnd == nullptr) {
        return -1;
    }
    const INT_PTR result = RunDialogLoop(hwnd, [](MSG* msg) {
        return AfxGetApp() != nullptr ? CallPreTranslateHook(msg) : CWnd::WalkPreTranslateTree(msg);
    });
    // EndDialog has normally stored the result by now; the loop's value is used when it hasn't.
    if (m_result == -1) {
        m_result = result;
    }
    // The page windows are children of the sheet and are destroyed with it, while the page objects
    // remain in the list.
    DestroyWindow();
    m_active = -1;
    return m_result;
}

void CPropertySheet::SetTitle(LPCWSTR title) {
    m_strCaption = title != nullptr ? title : u"";
    if (m_hWnd != nullptr) {
        SetWindowText(m_strCaption.c_str());
    }
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
    // Posted, not sent: buttons a page chooses in OnSetActive are applied after OnInitDialog has
    // set its own defaults.
    PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

void CPropertySheet::PressButton(int which) {
    SendMessage(PSM_PRESSBUTTON, static_cast<WPARAM>(which));
}

void CPropertySheet::EndDialog(int result) {
    m_result = result;
    ui::EndDialog(m_hWnd, result);
}

CTabCtrl* CPropertySheet::GetTabControl() const {
    // The object adds no data to CWnd; a subclass that took the window answers itself.
    return static_cast<CTabCtrl*>(CWnd::FromHandle(ui::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL)));
}

LRESULT CPropertySheet::HandleInitDialog(WPARAM, LPARAM) {
    return OnInitDialog();
}

BOOL CPropertySheet::OnInitDialog() {
    if (!IsWizard()) {
        // The tabs must exist before activate below selects one of them.
        CTabCtrl* tab = GetTabControl();
        for (int i = 0; i < GetPageCount(); ++i) {
            tab->InsertItem(i, m_pages[static_cast<std::size_t>(i)]->tabText().c_str());
        }
        // Apply stays disabled until a page reports a change with PSM_CHANGED.
        enable(m_hWnd, ID_APPLY_NOW, false);
    } else {
        setWizardButtons(PSWIZB_NEXT);
    }
    // A start page past the end falls back to the first: 5 in a sheet of three pages gives 0.
    const int start = static_cast<int>(m_psh.nStartPage) < GetPageCount()
                          ? static_cast<int>(m_psh.nStartPage)
                          : 0;
    activate(start);
    return FALSE;  // the page's first control has the focus
}

BOOL CPropertySheet::PreTranslateMessage(MSG* msg) {
    if (CWnd::PreTranslateMessage(msg)) {
        return TRUE;
    }
    if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) {
        return FALSE;
    }
    return ui::IsDialogMessage(m_hWnd, msg);
}

// ---- Pages and buttons -------------------------------------------------------------------------

RECT CPropertySheet::pageArea(const CPropertyPage* page) const {
    RECT area{};
    const HWND tab = ui::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL);
    // A wizard has no visible tabs to measure, so the page gets its own template size at the
    // margin of 7, converted to pixels.
    if (IsWizard() || tab == nullptr) {
        const res::DialogTemplate* t = pageTemplate(page);
        area = RECT{7, 7, 7 + (t != nullptr ? t->cx : 0), 7 + (t != nullptr ? t->cy : 0)};
        ui::MapDialogRect(m_hWnd, &area);
        return area;
    }
    ui::GetWindowRect(tab, &area);
    // The window rectangle is in screen coordinates, while a child is placed in the sheet's client
    // coordinates. TCM_ADJUSTRECT with FALSE then cuts the tabs and borders off, leaving the area
    // for the page.
    ui::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&area), 2);
    ui::SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    return area;
}

BOOL CPropertySheet::activate(int index) {
    CPropertyPage* page = GetPage(index);
    if (page == nullptr || m_hWnd == nullptr) {
        return FALSE;
    }
    // The window is made on the first visit. If that fails, the current page is still shown and
    // m_active hasn't changed.
    if (page->m_hWnd == nullptr && !page->createIn(this)) {
        return FALSE;
    }
    const RECT area = pageArea(page);
    // Above the tab control, which covers the same area: clicks on the page reach its controls.
    ui::SetWindowPos(page->m_hWnd, HWND_TOP, area.left, area.top, area.right - area.left,
                     area.bottom - area.top, SWP_NOACTIVATE);
    // Must be read before m_active changes, or the old page would never be hidden.
    CPropertyPage* previous = GetActivePage();
    m_active = index;
    if (!IsWizard()) {
        // Selecting a tab from code sends no TCN_SELCHANGE, so this doesn't lead back into
        // activate.
        GetTabControl()->SetCurSel(index);
    }
    // Called while a newly made page is still hidden, so its controls can be filled before the
    // user sees them.
    page->OnSetActive();
    // The page may already be the active one, in which case it must not be hidden.
    if (previous != nullptr && previous != page && previous->m_hWnd != nullptr) {
        previous->ShowWindow(SW_HIDE);
    }
    page->ShowWindow(SW_SHOW);
    enable(m_hWnd, IDHELP, (page->m_psp.dwFlags & PSP_HASHELP) != 0);
    // The focus goes to the page's first tab stop. A page without one leaves it on the tabs, or
    // where it was in a wizard.
    if (const HWND first = GetNextDlgTabItem(page->m_hWnd, nullptr, FALSE)) {
        ui::SetFocus(first);
    } else if (const HWND tab = ui::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL); !IsWizard()) {
        ui::SetFocus(tab);
    }
    return TRUE;
}

BOOL CPropertySheet::changePage(int index) {
    // Checked before OnKillActive, so a bad index doesn't make the current page validate its data.
    // Asking for the active page succeeds without validating either.
    if (GetPage(index) == nullptr) {
        return FALSE;
    }
    if (index == m_active) {
        return TRUE;
    }
    if (CPropertyPage* current = GetActivePage(); current != nullptr && !current->OnKillActive()) {
        return FALSE;
    }
    return activate(index);
}

void CPropertySheet::apply(bool close) {
    // The active page's controls haven't been read yet; pages left earlier through changePage or a
    // tab click were read at that time.
    if (CPropertyPage* current = GetActivePage(); current != nullptr && !current->OnKillActive()) {
        return;
    }
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = m_pages[static_cast<std::size_t>(i)];
        if (page->m_hWnd == nullptr) {
            continue;  // never shown: nothing of it changed
        }
        // A refusing page is brought to the front and the sheet stays open. Pages before it in the
        // list have already applied their data by then.
        if (!page->OnApply()) {
            if (i != m_active) {
                // Uses activate and not changePage, as the active page has already passed
                // OnKillActive above.
                activate(i);
            }
            return;
        }
    }
    if (close) {
        EndDialog(IDOK);
    } else {
        m_applyEnabled = false;
        enable(m_hWnd, ID_APPLY_NOW, false);
    }
}

void CPropertySheet::cancel() {
    // The active page alone can refuse; after that, the pages that have a window are told and the
    // sheet closes.
    if (CPropertyPage* current = GetActivePage(); current != nullptr && !current->OnQueryCancel()) {
        return;
    }
    for (CPropertyPage* page : m_pages) {
        if (page->m_hWnd != nullptr) {
            page->OnCancel();
        }
    }
    EndDialog(IDCANCEL);
}

void CPropertySheet::wizardStep(bool forward) {
    CPropertyPage* current = GetActivePage();
    if (current == nullptr) {
        return;
    }
    const LRESULT answer = forward ? current->OnWizardNext() : current->OnWizardBack();
    if (answer == -1) {
        return;
    }
    // Stepping past an end needs no test here: Back on page 0 gives -1, which changePage rejects.
    int target = m_active + (forward ? 1 : -1);
    // A page's own answer replaces the neighbour. An id that matches no page leaves -1, so the
    // wizard stays where it is; if several pages share the id, the last one is taken.
    if (answer != 0) {
        target = -1;
        for (int i = 0; i < GetPageCount(); ++i) {
            if (m_pages[static_cast<std::size_t>(i)]->m_nIDTemplate == static_cast<UINT>(answer)) {
                target = i;
            }
        }
    }
    // The current page's OnKillActive runs in here, after OnWizardNext or OnWizardBack has
    // answered, and can still stop the step.
    changePage(target);
}

void CPropertySheet::finish() {
    CPropertyPage* current = GetActivePage();
    // OnKillActive isn't called on this path, so a page that needs its controls' values here reads
    // them in OnWizardFinish.
    if (current != nullptr && !current->OnWizardFinish()) {
        return;
    }
    EndDialog(ID_WIZFINISH);
}

void CPropertySheet::setWizardButtons(DWORD flags) {
    enable(m_hWnd, ID_WIZBACK, (flags & PSWIZB_BACK) != 0);
    // Either Finish flag puts Finish in the place of Next; PSWIZB_DISABLEDFINISH alone shows it
    // disabled. Back with PSWIZB_FINISH enables Back, hides Next and makes Finish the default.
    const bool finishing = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    showItem(m_hWnd, ID_WIZNEXT, !finishing);
    showItem(m_hWnd, ID_WIZFINISH, finishing);
    enable(m_hWnd, ID_WIZNEXT, !finishing && (flags & PSWIZB_NEXT) != 0);
    enable(m_hWnd, ID_WIZFINISH, (flags & PSWIZB_FINISH) != 0);
    // The default follows the visible button, so that Return doesn't go to the hidden one.
    ui::SendMessage(m_hWnd, DM_SETDEFID, static_cast<WPARAM>(finishing ? ID_WIZFINISH : ID_WIZNEXT),
                    0);
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDOK:
            if (IsWizard()) {
                return TRUE;  // a wizard's Return goes to its default button's id instead
            }
            apply(true);
            return TRUE;
        case IDCANCEL:
            cancel();
            return TRUE;
        case ID_APPLY_NOW:
            apply(false);
            return TRUE;
        case ID_WIZBACK:
        case ID_WIZNEXT:
            // The command can arrive without a click, from Return or from PSM_PRESSBUTTON, so a
            // disabled button has to be checked for here.
            if (const HWND b = ui::GetDlgItem(m_hWnd, LOWORD(wParam));
                b != nullptr && ui::IsWindowEnabled(b)) {
                wizardStep(LOWORD(wParam) == ID_WIZNEXT);
            }
            return TRUE;
        case ID_WIZFINISH:
            if (const HWND b = ui::GetDlgItem(m_hWnd, ID_WIZFINISH);
                b != nullptr && ui::IsWindowEnabled(b)) {
                finish();
            }
            return TRUE;
        default:
            return CWnd::OnCommand(wParam, lParam);
    }
}

BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header != nullptr && header->idFrom == AFX_IDC_TAB_CONTROL &&
        header->hwndFrom == ui::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL)) {
        // The tab control asks before it switches; TRUE as the result keeps the old tab when the
        // page's data fails.
        if (header->code == TCN_SELCHANGING) {
            CPropertyPage* current = GetActivePage();
            *result = current != nullptr && !current->OnKillActive() ? TRUE : FALSE;
            return TRUE;
        }
        if (header->code == TCN_SELCHANGE) {
            // The page being left agreed in TCN_SELCHANGING, so activate is called directly;
            // changePage would run OnKillActive a second time.
            activate(GetTabControl()->GetCurSel());
            *result = 0;
            return TRUE;
        }
    }
    return CWnd::OnNotify(wParam, lParam, result);
}

// ---- Messages ----------------------------------------------------------------------------------

LRESULT CPropertySheet::HandleSetWizButtons(WPARAM, LPARAM lParam) {
    setWizardButtons(static_cast<DWORD>(lParam));
    return 0;
}

LRESULT CPropertySheet::HandleSetCurSel(WPARAM wParam, LPARAM) {
    // Goes through changePage, so the current page may refuse and the sender gets FALSE.
    return changePage(static_cast<int>(wParam));
}

LRESULT CPropertySheet::HandleChanged(WPARAM, LPARAM) {
    m_applyEnabled = true;
    enable(m_hWnd, ID_APPLY_NOW, true);
    return 0;
}

LRESULT CPropertySheet::HandleUnchanged(WPARAM, LPARAM) {
    m_applyEnabled = false;
    enable(m_hWnd, ID_APPLY_NOW, false);
    return 0;
}

LRESULT CPropertySheet::HandlePressButton(WPARAM wParam, LPARAM) {
    // The order is that of the PSBTN_ values, which index the table: 0 is Back, 3 is OK.
    // Reordering it would press the wrong button.
    static constexpr int kIds[] = {ID_WIZBACK,   ID_WIZNEXT, ID_WIZFINISH, IDOK,
                                   ID_APPLY_NOW, IDCANCEL,   IDHELP};
    // wParam is unsigned, so a negative number passed to PressButton becomes very large and is
    // ignored too.
    if (wParam < std::size(kIds)) {
        // Posted, so the button acts after the caller has returned, not in the middle of a page's
        // handler.
        PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(kIds[wParam]), BN_CLICKED), 0);
    }
    return 0;
}

LRESULT CPropertySheet::HandleGetTabControl(WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>(ui::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL));
}

LRESULT CPropertySheet::HandleGetCurrentPage(WPARAM, LPARAM) {
    const CPropertyPage* page = GetActivePage();
    return reinterpret_cast<LRESULT>(page != nullptr ? page->m_hWnd : nullptr);
}

}  // namespace ui
