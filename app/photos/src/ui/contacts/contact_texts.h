// The string-table ids and colours the address book's dialogs share.
#pragma once

#include "platform/ui/base/win_types.h"

namespace contact_texts {

// The dialogs' skin background.
inline constexpr ui::COLORREF kBackground = ui::RGB(234, 239, 242);

// The dialogs load these with loadResWString, so each number has to match its string-table entry;
// a wrong one still compiles and shows the wrong text.
inline constexpr ui::UINT kNewContact = 238;
inline constexpr ui::UINT kEditContact = 239;
inline constexpr ui::UINT kNewContactList = 240;
inline constexpr ui::UINT kEditContactList = 241;
inline constexpr ui::UINT kListNameHint = 261;
inline constexpr ui::UINT kAddressBook = 297;
inline constexpr ui::UINT kNewListTip = 739;
inline constexpr ui::UINT kBlockTip = 740;
inline constexpr ui::UINT kAddTip = 741;
inline constexpr ui::UINT kRemoveTip = 742;
inline constexpr ui::UINT kEmailRequired = 762;
inline constexpr ui::UINT kEmailInvalid = 763;
inline constexpr ui::UINT kEmailIsSelf = 764;
// CManageContactsDialog::OnDelete chooses between this, kDeleteLists and kDeleteBoth by what is
// selected.
inline constexpr ui::UINT kDeleteContacts = 766;
inline constexpr ui::UINT kBlockContacts = 776;
inline constexpr ui::UINT kDeleteLists = 777;
inline constexpr ui::UINT kDeleteBoth = 778;
inline constexpr ui::UINT kListNameRequired = 810;
inline constexpr ui::UINT kListNameTaken = 811;
inline constexpr ui::UINT kListMembersRequired = 812;
// The title of the Yes/No box in CManageContactsDialog::confirm, whichever question it asks.
inline constexpr ui::UINT kPleaseConfirm = 3060;

}  // namespace contact_texts
