// CSliderCtrl: the object of a trackbar (common_controls.h, the "msctls_trackbar32" class).
#pragma once

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

// Keeps no range, position or size of its own; the accessors ask the attached window, so create it
// first.
class CSliderCtrl : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "msctls_trackbar32" child (WS_CHILD is added).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    // With redraw left FALSE the new range may not show until the next repaint; SetPos has no such
    // flag and always asks for one.
    void SetRange(int min, int max, BOOL redraw = FALSE);
    void GetRange(int& min, int& max) const;
    void SetRangeMin(int min, BOOL redraw = FALSE);
    void SetRangeMax(int max, BOOL redraw = FALSE);
    int GetRangeMin() const;
    int GetRangeMax() const;
    int GetPos() const;
    void SetPos(int pos);
    void SetTicFreq(int frequency);
    int GetNumTics() const;
    // The page and line setters answer the previous size.
    int SetPageSize(int size);
    int GetPageSize() const;
    int SetLineSize(int size);
    int GetLineSize() const;
    void GetThumbRect(LPRECT rect) const;
};

}  // namespace ui
