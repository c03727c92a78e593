// CTabCtrlEx: a strip of owner-drawn tabs, each the same picture of an image list in one of four
// states (0 selected, 1 normal, 2 hot, 3 hot with the left button down) with its text centred.
// Tab i starts at x = i · (image width − overlap); the selected tab lies on top of its
// neighbours. A change of the selection is told to the owner as WM_NOTIFY TCN_SELCHANGE, as a
// common tab control does.
//
// The owner sets the image list (not owned; it must outlive the control), font, colours,
// overlap, text offset and toggle flag after creation, and may write the selected and hot
// indexes directly (then it calls NotifySelChange or repaints itself). UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/gdi/c_image_list.h"
#include "platform/ui/mfc/c_wnd.h"

class CTabCtrlEx : public ui::CWnd {
  public:
    CTabCtrlEx() = default;

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // A child window of a class of its own (double clicks are told apart, and ignored).
    ui::BOOL Create(ui::DWORD style, const ui::RECT& rect, ui::CWnd* parent, ui::UINT id);

    // Appends a tab showing `text`; its index.
    int AddTab(const std::u16string& text);
    // Every tab showing `oldText` shows `newText` instead.
    void SetTabText(const std::u16string& oldText, const std::u16string& newText);
    int GetTabCount() const { return static_cast<int>(m_texts.size()); }
    const std::u16string& GetTabText(int index) const {
        return m_texts.at(static_cast<size_t>(index));
    }

    // The tab under the client point (x, y), the selected one first; −1 for none.
    int HitTest(int x, int y) const;
    // Sends WM_NOTIFY TCN_SELCHANGE (id and window of this control) to the owner.
    void NotifySelChange();

    ui::CImageList* m_pImageList = nullptr;
    ui::CFont* m_pFont = nullptr;   // null: the window's font
    ui::COLORREF m_crText[4] = {};  // by image state
    int m_nOverlap = 0;
    int m_nTextOffset = 0;   // horizontal
    bool m_bToggle = false;  // a click on the selected tab deselects it
    int m_nSelected = -1;
    int m_nHot = -1;
    bool m_bButtonDown = false;

  protected:
    void OnPaint();
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnLButtonDblClk(ui::UINT flags, ui::CPoint point);

  private:
    ui::CSize tabSize() const;
    void drawTab(ui::CDC& dc, int index, ui::CSize size);

    std::vector<std::u16string> m_texts;
};
