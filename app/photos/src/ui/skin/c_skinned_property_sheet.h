// The skinned property sheet and its parts:
// - CSkinnedPropertySheet: a CPropertySheet wearing the skin (CSkinnedWindow) with the sheet's
//   caption as title; it keeps the system's client rectangle, and its tab control becomes a
//   CSkinnedTabCtrl. Base of the options sheet and the share wizard.
// - CSkinnedPropertyPage: a page with a background colour of its own for itself and its statics
//   (pages carry no frame); white until SetBkColor.
// - CSkinnedTabCtrl: paints white behind the tabs.
// UI thread only; every brush belongs to its object.
#pragma once

#include "platform/ui/controls/c_tab_ctrl.h"
#include "platform/ui/dialog/c_property_sheet.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/skin/c_skinned_window.h"

class CSkinnedTabCtrl : public ui::CTabCtrl {
  public:
    CSkinnedTabCtrl();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Fills the clip box from its top-left corner to (500, 500) with the colour.
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);

  private:
    ui::COLORREF m_colour;
    ui::CBrush m_brush;
};

class CSkinnedPropertySheet : public ui::CPropertySheet, public CSkinnedWindow {
  public:
    explicit CSkinnedPropertySheet(const std::u16string& caption = {});

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // CPropertySheet::OnInitDialog, the skin attaches, the tab control is subclassed.
    ui::BOOL OnInitDialog() override;
    // A screen point in the sheet's window coordinates (the sheet's client area does not start
    // where the skin's would).
    ui::CPoint ClientToFrame(ui::CPoint point) override;

    ui::HBRUSH OnCtlColor(ui::CDC* dc, ui::CWnd* control, ui::UINT type);

    CSkinnedTabCtrl& tabCtrl() { return m_tabCtrl; }

  private:
    CSkinnedTabCtrl m_tabCtrl;
};

class CSkinnedPropertyPage : public ui::CPropertyPage {
  public:
    explicit CSkinnedPropertyPage(ui::UINT templateId = 0);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void SetBkColor(ui::COLORREF colour);
    ui::HBRUSH OnCtlColor(ui::CDC* dc, ui::CWnd* control, ui::UINT type);

  private:
    ui::CBrush m_customBrush;
    ui::CBrush m_whiteBrush;
    bool m_bkSet = false;
    ui::COLORREF m_bkColour;
};
