// CCaptionEdit: the photo caption editor of the preview pane, a multi-line edit that grows its
// caption box as the text wraps onto more lines. Enter ends the editing (the pane takes the
// focus back); Ctrl+Enter is a line break; losing the focus or being hidden commits the text.
//
// The pane reaches the edit's parent only through CCaptionEditHost, which the preview pane
// implements; without a host the edit is a plain multi-line edit that moves nothing.
#pragma once

#include "platform/ui/controls/c_edit.h"
#include "platform/ui/gdi/c_gdi_object.h"

// What the caption edit asks of the pane it edits in (the edit's parent window).
class CCaptionEditHost {
  public:
    virtual ~CCaptionEditHost() = default;
    // Stores the edit's text as the photo's caption.
    virtual void CommitCaption() = 0;
    // Fills the edit with the current photo's caption.
    virtual void RefreshCaption() = 0;
    // The user ended the editing with Enter.
    virtual void EndCaptionEdit() = 0;
    // The caption box in a client area `client` of the pane, counting the edit's `lines`.
    virtual ui::CRect GetCaptionRect(const ui::CRect& client, int lines) = 0;
    // Whether the pane shows captions.
    virtual bool ShowCaptions() const = 0;
    virtual double Zoom() const = 0;
    virtual void ResetZoom() = 0;
    virtual void UpdateZoomSlider() = 0;
};

class CCaptionEdit : public ui::CEdit {
  public:
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Set by the pane before the edit is shown; not owned.
    CCaptionEditHost* m_pHost = nullptr;
    int m_lineCount = 0;
    // The first change after creation, and the one following an Enter, move nothing.
    bool m_skipNextUpdate = true;
    ui::COLORREF m_bkColour = ui::RGB(255, 255, 255);
    ui::CBrush m_bkBrush;

  private:
    // The Enter that ended the editing: its character must not become a line break.
    bool m_dropReturnChar = false;

  public:
    void OnKillFocus(ui::CWnd* next);
    void OnUpdate();
    ui::HBRUSH CtlColor(ui::CDC* dc, ui::UINT type);
    void OnKeyDown(ui::UINT key, ui::UINT repeats, ui::UINT flags);
    void OnChar(ui::UINT ch, ui::UINT repeats, ui::UINT flags);
    void OnShowWindow(ui::BOOL show, ui::UINT status);
};
