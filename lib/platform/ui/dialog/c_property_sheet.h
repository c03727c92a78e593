// CPropertySheet and CPropertyPage: a dialog of pages from templates, chosen with a tab control
// (a property sheet) or walked with Back and Next (a wizard, PSH_WIZARD).
//
// A page's window is made from its template, as a child of the sheet, the first time the page
// becomes active (its OnInitDialog runs then, once); later activations only show it again. A
// page becoming active hears OnSetActive; the page it replaces hears OnKillActive first and
// keeps the sheet on itself by answering FALSE.
//
// The sheet's buttons carry the platform's ids, so pages and subclasses reach them with
// GetDlgItem: IDOK, IDCANCEL, ID_APPLY_NOW (left out with PSH_NOAPPLYNOW) and IDHELP (only with
// PSH_HASHELP; enabled while the current page has PSP_HASHELP) on a property sheet; ID_WIZBACK,
// ID_WIZNEXT, ID_WIZFINISH (in Next's place, shown only while PSWIZB_FINISH is set), IDCANCEL
// and IDHELP on a wizard, whose tab control exists but stays hidden. Both flags start set, as the
// platform's do; the application clears them.
//
// OK: the current page's OnKillActive, then OnApply of every page made so far, in page order;
// a page answering FALSE becomes the current page and the sheet stays open (the pages before it
// have applied). Apply does the same without closing. Cancel asks the current page's
// OnQueryCancel, then calls OnCancel of every page made and applies nothing. A wizard's Next
// and Back ask OnWizardNext/OnWizardBack: 0 goes to the following (preceding) page, -1 stays,
// another value is the template id of the page to go to; Finish asks OnWizardFinish and ends
// the modal loop with ID_WIZFINISH. PSM_SETWIZBUTTONS (lParam PSWIZB_* flags; the pages post
// it) enables Back, Next and Finish.
//
// DoModal runs the sheet's own modal loop, without the application's idle processing; keys
// pass the windows' PreTranslateMessage from the focused control up to the sheet, whose default
// gives them to the dialog manager (Return presses the default button: OK, Next or Finish). A
// sheet that answers FALSE for a key keeps it from the dialog manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls/c_tab_ctrl.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/res/resource_types.h"

namespace ui {

inline constexpr DWORD PSH_PROPTITLE = 0x00000001;
inline constexpr DWORD PSH_WIZARD = 0x00000020;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
inline constexpr DWORD PSH_HASHELP = 0x00000200;
inline constexpr DWORD PSP_HASHELP = 0x00000020;
inline constexpr DWORD PSWIZB_DISABLEDFINISH = 0x00000008;

// The buttons' ids.
inline constexpr int ID_APPLY_NOW = 0x3021;
inline constexpr int ID_WIZBACK = 0x3023;
inline constexpr int ID_WIZNEXT = 0x3024;
inline constexpr int ID_WIZFINISH = 0x3025;
inline constexpr int AFX_IDC_TAB_CONTROL = 0x3020;

// Messages to a sheet (block 0x06C0).
inline constexpr UINT PSM_SETCURSEL = 0x06C0;  // wParam the page index
inline constexpr UINT PSM_CHANGED = 0x06C1;    // wParam the page's window: enables Apply
inline constexpr UINT PSM_UNCHANGED = 0x06C2;
inline constexpr UINT PSM_SETWIZBUTTONS = 0x06C3;  // lParam PSWIZB_* flags
inline constexpr UINT PSM_PRESSBUTTON = 0x06C4;    // wParam PSBTN_*
inline constexpr UINT PSM_GETTABCONTROL = 0x06C5;
inline constexpr UINT PSM_GETCURRENTPAGEHWND = 0x06C6;
inline constexpr WPARAM PSBTN_BACK = 0;
inline constexpr WPARAM PSBTN_NEXT = 1;
inline constexpr WPARAM PSBTN_FINISH = 2;
inline constexpr WPARAM PSBTN_OK = 3;
inline constexpr WPARAM PSBTN_APPLYNOW = 4;
inline constexpr WPARAM PSBTN_CANCEL = 5;
inline constexpr WPARAM PSBTN_HELP = 6;

struct PROPSHEETHEADER {
    DWORD dwFlags = PSH_HASHELP;
    UINT nStartPage = 0;
};

struct PROPSHEETPAGE {
    DWORD dwFlags = PSP_HASHELP;
};

class CPropertySheet;

class CPropertyPage : public CDialog {
  public:
    CPropertyPage() = default;
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // ---- Overridables ----
    virtual BOOL OnSetActive();
    // UpdateData(TRUE): FALSE keeps the page.
    virtual BOOL OnKillActive();
    // Calls OnOK and answers TRUE.
    virtual BOOL OnApply();
    virtual BOOL OnQueryCancel();
    // OK and Cancel of the sheet reach the page through OnApply and OnCancel, never EndDialog.
    void OnOK() override;
    void OnCancel() override;
    virtual void OnReset();
    virtual LRESULT OnWizardNext();
    virtual LRESULT OnWizardBack();
    virtual BOOL OnWizardFinish();

    // Marks the page changed (enables the sheet's Apply) or unchanged.
    void SetModified(BOOL changed = TRUE);
    CPropertySheet* GetSheet() const { return m_pSheet; }
    BOOL PreTranslateMessage(MSG* msg) override;

    PROPSHEETPAGE m_psp;
    std::u16string m_strCaption;  // the tab's text; the template's caption when empty

  private:
    friend class CPropertySheet;
    // Makes the page's window inside `sheet`; FALSE without a template.
    BOOL createIn(CPropertySheet* sheet);
    std::u16string tabText() const;

    CPropertySheet* m_pSheet = nullptr;
    std::optional<res::DialogTemplate> m_childTemplate;
};

class CPropertySheet : public CWnd {
  public:
    CPropertySheet() = default;
    explicit CPropertySheet(LPCWSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    // ---- Pages ----
    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_active; }
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);

    // ---- The window ----
    // IDOK, IDCANCEL or ID_WIZFINISH; -1 when it could not be made.
    virtual INT_PTR DoModal();
    void SetTitle(LPCWSTR title);
    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    BOOL IsWizard() const { return (m_psh.dwFlags & PSH_WIZARD) != 0; }
    // Posts PSM_SETWIZBUTTONS.
    void SetWizardButtons(DWORD flags);
    void PressButton(int button);
    void EndDialog(int result);
    // The sheet's tab control (a temporary object over it, so a subclass may take the window).
    CTabCtrl* GetTabControl() const;

    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    PROPSHEETHEADER m_psh;
    CWnd* m_pParentWnd = nullptr;
    std::u16string m_strCaption;

  protected:
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    LRESULT HandleSetWizButtons(WPARAM wParam, LPARAM lParam);
    LRESULT HandleSetCurSel(WPARAM wParam, LPARAM lParam);
    LRESULT HandleChanged(WPARAM wParam, LPARAM lParam);
    LRESULT HandleUnchanged(WPARAM wParam, LPARAM lParam);
    LRESULT HandlePressButton(WPARAM wParam, LPARAM lParam);
    LRESULT HandleGetTabControl(WPARAM wParam, LPARAM lParam);
    LRESULT HandleGetCurrentPage(WPARAM wParam, LPARAM lParam);

  private:
    res::DialogTemplate buildTemplate() const;
    RECT pageArea(const CPropertyPage* page) const;
    // Shows page `index`, making it on its first activation; FALSE when it could not be made.
    BOOL activate(int index);
    // The current page's OnKillActive and a move to `index`; FALSE when the page refused.
    BOOL changePage(int index);
    void apply(bool close);
    void cancel();
    void wizardStep(bool forward);
    void finish();
    void setWizardButtons(DWORD flags);

    std::vector<CPropertyPage*> m_pages;
    int m_active = -1;
    bool m_applyEnabled = false;
    res::DialogTemplate m_template;
    INT_PTR m_result = -1;
};

}  // namespace ui
