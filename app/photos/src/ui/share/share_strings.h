// The string ids of the share wizard and the share dialogs.
#pragma once

namespace share_strings {

// Each value is a resource id and has to match its entry in the string resources. The ids of this
// first block ascend with gaps (251 is followed by 254), so refer to them by name and don't
// compute one from another.
inline constexpr unsigned kRestrictedCaption = 154;  // branding
inline constexpr unsigned kDropCaption = 156;
inline constexpr unsigned kDefaultMessage = 245;
inline constexpr unsigned kMessageLabel = 247;
inline constexpr unsigned kAddressHint = 248;
inline constexpr unsigned kSelectContacts = 249;
inline constexpr unsigned kInvalidEntriesCaption = 250;
inline constexpr unsigned kNoContactsCaption = 251;
inline constexpr unsigned kRemoveFrom = 254;
inline constexpr unsigned kRemoveExplanation = 255;
inline constexpr unsigned kSummaryTitle = 256;
inline constexpr unsigned kShareAlbum = 257;
inline constexpr unsigned kAlbumsShared = 258;
inline constexpr unsigned kEmailSent = 259;
inline constexpr unsigned kSummaryClosing = 260;  // branding
inline constexpr unsigned kRemoveSelected = 262;
inline constexpr unsigned kSendMeCopy = 263;
inline constexpr unsigned kNoContacts = 288;
inline constexpr unsigned kNoContactsHint = 289;
inline constexpr unsigned kOwnerRecipient = 290;
inline constexpr unsigned kSendNote = 310;
inline constexpr unsigned kGroupAlbumMessage = 732;
inline constexpr unsigned kGroupAlbumsMessage = 733;
inline constexpr unsigned kAddressBookTip = 744;
inline constexpr unsigned kRestrictedTip = 745;
inline constexpr unsigned kSendMeCopyTip = 746;
inline constexpr unsigned kInvalidAddresses = 823;
inline constexpr unsigned kNoAddresses = 824;
// Above 32767, so it needs an unsigned type: held in a signed 16-bit integer, 32975 would turn
// into -32561.
inline constexpr unsigned kCannotUnshare = 32975;

// A second run of string ids, 3070 to 3077 without a gap.
inline constexpr unsigned kAlbumsUpdated = 3070;
inline constexpr unsigned kContactsAlbums = 3071;
inline constexpr unsigned kRequestsExplanation = 3072;
inline constexpr unsigned kNoRequests = 3073;
inline constexpr unsigned kOneRequest = 3074;
inline constexpr unsigned kRequestCount = 3075;
inline constexpr unsigned kSentBy = 3076;
inline constexpr unsigned kNameColumn = 3077;

// Bitmaps.
inline constexpr unsigned kContactImages = 532;
// The three button pictures are not numbered in a row: 535 is missing, so the normal id plus one
// is not the hover picture.
inline constexpr unsigned kAddressBookNormal = 534;
inline constexpr unsigned kAddressBookHover = 536;
inline constexpr unsigned kAddressBookDisabled = 537;
// Windows numbers bitmaps and strings separately, so 463 may lie between the string ids 310 and
// 732 without clashing.
inline constexpr unsigned kAlbumsPicture = 463;

}  // namespace share_strings
