/*
 * Gives skinned dialogs a common look, appends album rows to a combo box, and runs dialogs that a
 * desktop preference can switch off. For the last, runUnlessDismissed asks dialogWanted first,
 * runs the dialog modally, then clears the flag and hands the record to savePreferencesNow. The
 * album chooser passes itself to fillAlbumCombo as the sink whose AppendItem adds rows.
 */
#include "ui/dialogs/dialog_support.h"

#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/gdi/c_image_list.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/skin/c_skinned_dialog.h"

using namespace ui;

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.dialogs");
constexpr UINT kPreferencesNotSaved = 3085;

}  // namespace

void dressDialog(CSkinnedDialog& dialog, UINT captionId) {
    dressDialog(dialog, loadResString(captionId));
}

void dressDialog(CSkinnedDialog& dialog, const std::u16string& caption) {
    dialog.SetBkColor(kDialogBackground);
    dialog.m_title = caption;
    // Before the window exists only m_title carries the caption.
    if (dialog.m_hWnd != nullptr) {
        dialog.SetWindowText(caption.c_str());
    }
}

int appendAlbumComboItem(CComboBoxEx& combo, const std::u16string& text, int image,
                         int selectedImage, int indent) {
    // pszText takes a writable pointer, so the const text is copied into a buffer that outlives
    // InsertItem.
    std::u16string copy = text;
    COMBOBOXEXITEM item;
    item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_INDENT;
    // An index of -1 adds the row at the end.
    item.iItem = -1;
    item.pszText = copy.data();
    item.iImage = image;
    item.iSelectedImage = selectedImage;
    item.iIndent = indent;
    const int index = combo.InsertItem(&item);
    return index < 0 ? -1 : index;
}

int CAlbumComboBoxEx::AppendItem(const std::u16string& text, int image, int selectedImage,
                                 int indent) {
    return appendAlbumComboItem(*this, text, image, selectedImage, indent);
}

void CAlbumComboBoxEx::fill(CAlbumSetCommon& albums, CAlbum* root, CImageList* images,
                            bool includeRoot) {
    if (images != nullptr) {
        SetImageList(images);
    }
    albums.resetItemIndexes();
    fillAlbumCombo(*this, root, 0, includeRoot);
}

bool dialogWanted(DesktopDialogFlag flag, DsCache* mirror) {
    VlPhotosDesktopPreferences* prefs =
        mirror != nullptr ? mirror->getDesktopPreferences() : nullptr;
    return prefs == nullptr || prefs->*flag;
}

std::optional<INT_PTR> runUnlessDismissed(CDialog& dialog, const int& checked,
                                          DesktopDialogFlag flag, bool onlyOk, DsCache* mirror) {
    if (!dialogWanted(flag, mirror)) {
        return std::nullopt;
    }
    const INT_PTR result = dialog.DoModal();
    // `checked` is a reference, so it is read here with the value the dialog left in it. With
    // onlyOk set, a ticked box and IDCANCEL leave the preference on.
    if (checked == 0 || (onlyOk && result != IDOK) || mirror == nullptr) {
        return result;
    }
    VlPhotosDesktopPreferences* prefs = mirror->getDesktopPreferences();
    if (prefs == nullptr) {
        return result;
    }
    // Cleared before the save so that the saved record carries it; a failed save does not change
    // the returned result.
    prefs->*flag = false;
    savePreferencesNow(*mirror, *prefs);
    return result;
}

bool savePreferencesNow(DsCache& mirror, VlDatastoreObject& record) {
    VlDatastoreSession* session = mirror.applicationSession();
    // saveObject answers 0 for success; a missing session takes the same failure path.
    if (session != nullptr && session->saveObject(record) == 0) {
        return true;
    }
    VL_LOG(s_log, kLogError, u"Could not save the preferences");
    mirror.tellUser(loadResString(kPreferencesNotSaved));
    return false;
}
