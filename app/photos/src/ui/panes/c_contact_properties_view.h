// CContactPropertiesView: the properties pane's face for a contact of the album tree. It shows
// the contact's first and last name in edits that store a changed name when the focus leaves
// them, the nickname and e-mail address, and the names of the user's own albums shared with the
// contact (pending shares included), one a line. The pane's content ends just below that list.
//
// The properties pane creates it by class (hidden, control id kViewId) and hands it the contact
// to show; the pane never owns the contact. UI thread only.
#pragma once

#include <string>

#include "platform/ui/controls/c_edit.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/panes/c_right_wnd_view.h"

class VlContact;

class CContactPropertiesView : public CRightWndView {
  public:
    static constexpr ui::UINT kViewId = 407;
    static constexpr ui::UINT kFirstNameEditId = 1122;
    static constexpr ui::UINT kLastNameEditId = 1123;
    static constexpr ui::COLORREF kPaneBackground = 0xF2EFEA;
    static constexpr ui::COLORREF kHeadingText = 0xC79B65;
    static constexpr ui::COLORREF kListText = 0x000000;
    // A shared album's name wider than this many pixels is cut short.
    static constexpr int kListNameWidth = 174;
    static constexpr size_t kCutNameLength = 25;

    CContactPropertiesView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Shows the contact (null: only forgets the one shown; the controls keep their text).
    void SetContact(VlContact* contact);
    VlContact* GetContact() const { return m_pContact; }

    // The right and bottom edges of the shared-albums list, client coordinates.
    ui::CSize GetContentExtent() override;

    // A name as the shared-albums list shows it: whole when it fits the list's width in the
    // pane's font, else its first 25 characters and "...". `measure` answers a text's width.
    template <class Measure>
    static std::u16string FitListName(const std::u16string& name, Measure&& measure) {
        if (measure(name) <= kListNameWidth) {
            return name;
        }
        return name.substr(0, kCutNameLength) + u"...";
    }

    ui::CEdit& firstNameEdit() { return m_editFirstName; }
    ui::CEdit& lastNameEdit() { return m_editLastName; }
    CXColorStatic& nicknameValue() { return m_stNickname; }
    CXColorStatic& emailValue() { return m_stEmail; }
    CXColorStatic& sharedAlbumsList() { return m_stSharedAlbums; }
    int GetSharedAlbumCount() const { return m_nSharedAlbums; }
    int GetListLineHeight() const { return m_nLineHeight; }

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnPaint();
    void OnFirstNameKillFocus();
    void OnLastNameKillFocus();

  private:
    bool createLabel(CXColorStatic& label, ui::UINT textId, const ui::CRect& rect,
                     ui::COLORREF text);
    void rebuildSharedAlbums();
    // Stores the edit's text as the contact's first or last name when it differs.
    void storeName(ui::CEdit& edit, bool first);

    VlContact* m_pContact = nullptr;
    CXColorStatic m_stFirstNameLabel;
    CXColorStatic m_stLastNameLabel;
    CXColorStatic m_stNicknameLabel;
    CXColorStatic m_stEmailLabel;
    CXColorStatic m_stSharedAlbumsLabel;
    ui::CEdit m_editFirstName;
    ui::CEdit m_editLastName;
    CXColorStatic m_stNickname;
    CXColorStatic m_stEmail;
    CXColorStatic m_stSharedAlbums;
    int m_nSharedAlbums = 0;
    int m_nLineHeight = 0;
};
