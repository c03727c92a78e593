// CCommentsView: the pane of comments mode. For the one selected photo of an album whose
// comments are allowed it shows the photo's comments (oldest first) as markup in an HTML-subset
// static, with a delete link on the comments the user may delete, and below them an entry and
// a post button. Posting and deleting go to the store; the pane is rebuilt from the store's
// notifications. Showing a photo's comments marks them read.
//
// Every text from the store or from another user enters the markup escaped, so that a name or
// a comment can never bring markup (links included) of its own. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/controls/c_pp_html_static.h"
#include "ui/panes/c_comment_edit.h"
#include "ui/panes/c_right_wnd_view.h"

class CCommentInfo;
class VlComment;

class CCommentsView : public CRightWndView {
  public:
    static constexpr ui::UINT kViewId = 483;
    static constexpr ui::UINT kEditId = 1202;
    static constexpr ui::UINT kPostId = 1203;
    static constexpr ui::UINT kDeleteCommentMessage = 0x8468;  // WM_APP_DELETE_COMMENT
    // m_nState.
    enum State { kInitial = 0, kShowingPhoto = 1, kNoSinglePhoto = 2, kCommentsDisabled = 3 };

    // One comment as the markup shows it.
    struct MarkupComment {
        std::u16string author;
        std::u16string text;
        std::u16string date;
        bool deletable = false;
    };
    // The markup of a photo's comments, in list order; texts are escaped here.
    static std::u16string BuildMarkup(const std::vector<MarkupComment>& comments);
    // `&`, `<`, `>` and `"` as entities.
    static std::u16string EscapeMarkup(const std::u16string& text);

    // Test hook: the next panes fail to create their post button.
    static void setFailPostButtonForTesting(bool fail);

    CCommentsView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Posts the entry's trimmed text as a new comment of the shown photo (nothing for blanks);
    // the entry is emptied and takes the focus in every case. True when a comment was posted.
    bool PostComment();

    void OnShowPane() override;
    void RefreshPane(bool force) override;
    void OnAlbumUpdated(CAlbum* album) override;
    ui::CSize GetContentExtent() override;

    CPhoto* GetPhoto() const { return m_pPhoto; }
    int GetState() const { return m_nState; }
    int GetHtmlHeight() const { return m_nHtmlHeight; }
    ui::CPPHtmlStatic& html() { return m_html; }
    CCommentEdit& entry() { return m_editComment; }
    ui::CButtonST& postButton() { return m_btnPost; }

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    // The "add a comment" line below the comments.
    void PaintContent(ui::CDC& dc) override;
    void OnPostClicked();
    ui::LRESULT OnDeleteComment(ui::WPARAM wParam, ui::LPARAM index);

  private:
    // Step 1 of a refresh: the album the pane speaks of and whether one photo is selected.
    std::u16string markupFor(CPhoto* photo);
    void placeControls(int htmlHeight);
    bool mayDelete(const VlComment& comment) const;

    ui::CPPHtmlStatic m_html;
    CCommentEdit m_editComment;
    ui::CButtonST m_btnPost;
    ui::CBitmap m_bmpAddComment;
    ui::CBitmap m_postBitmaps[3];
    CPhoto* m_pPhoto = nullptr;
    int m_nState = kInitial;
    int m_nHtmlHeight = 0;
};
