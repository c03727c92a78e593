// CNavFrame: the left column of the main window. A child frame holding the album tree above a
// 60-pixel tool bar (id 111) with the big buttons Import Photos, Share albums and Start
// Slideshow, and the Cancel import button that takes their place in import mode.
//
// The album tree view (CAlbumTree) is the frame's client pane and its active view. The buttons'
// commands go up through the command routing of the frame holding
// this one to the document.
//
// One navigation frame exists at a time; instance() answers it until its window goes. UI
// thread only. Made with new (the frame deletes itself when its window goes).
#pragma once

#include <string>

#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "ui/controls/c_tool_bar_ex.h"

class CNavFrame : public ui::CFrameWnd {
  public:
    // The tool bar and its commands.
    static constexpr ui::UINT kToolBarId = 111;
    static constexpr int kToolBarHeight = 60;
    static constexpr ui::UINT kImportPhotosId = 32772;
    static constexpr ui::UINT kShareAlbumsId = 1008;
    static constexpr ui::UINT kStartSlideshowId = 1297;
    static constexpr ui::UINT kCancelImportId = 1217;

    CNavFrame();
    ~CNavFrame() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The navigation frame, or null when none exists.
    static CNavFrame* instance();

    // In import mode only Cancel import shows; otherwise the other three.
    void ShowImportButtons(bool importMode);
    // Greys the Start Slideshow button (it then takes no clicks) or makes it usable again.
    void SetSlideshowButtonDisabled(bool disabled);
    // Whether the album tree's current local folder is `path`, character for character. False
    // while no local folder tree exists.
    bool IsCurrentLocalPath(const std::u16string& path) const;

    CToolBarEx& toolBar() { return m_wndToolBar; }
    ui::CButtonST& importButton() { return m_btnImport; }
    ui::CButtonST& shareButton() { return m_btnShare; }
    ui::CButtonST& slideshowButton() { return m_btnSlideshow; }
    ui::CButtonST& cancelImportButton() { return m_btnCancelImport; }

    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;
    ui::BOOL OnCreateClient(ui::CREATESTRUCT* cs, ui::CCreateContext* context) override;
    // What neither this frame nor its active view handles goes on to the frame that holds it,
    // whose view passes it to the document: the tool bar's buttons reach their commands.
    ui::BOOL OnCmdMsg(ui::UINT id, int code, void* extra,
                      ui::AFX_CMDHANDLERINFO* handlerInfo) override;
    void PostNcDestroy() override;

  private:
    bool createToolBar();
    bool createButtons();

    CToolBarEx m_wndToolBar;
    ui::CButtonST m_btnImport;
    ui::CButtonST m_btnShare;
    ui::CButtonST m_btnSlideshow;
    ui::CButtonST m_btnCancelImport;
    // The buttons' pictures, owned here because the buttons only borrow them.
    ui::CBitmap m_bitmaps[15];
};
