// What the small dialogs' tests share: reading controls of a running dialog and the stored
// desktop preferences as the outside record reader decodes them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/tests/volume_test_support.h"
#include "framework/record/vl_record.h"
#include "mirror/ds_cache.h"
#include "photo/tests/photo_test_support.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/c_dialog.h"
#include "ui/skin/c_skinned_dialog.h"

namespace photos_ui_test {

inline std::u16string textOf(ui::HWND hwnd) {
    std::u16string text(static_cast<std::size_t>(ui::GetWindowTextLength(hwnd)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(
        ui::GetWindowText(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The interface fixture with a modal runner.
class DialogsFixture : public UiFixture {
  protected:
    // Runs `dialog` modally with `script` on its window; answers the result.
    ui::INT_PTR run(ui::CDialog& dialog, const std::function<void(ui::HWND)>& script) {
        desktop.onModal(ui::test::AnyWindow(), script);
        return dialog.DoModal();
    }
    // The skinned caption of a running dialog.
    static std::u16string caption(ui::HWND w) {
        auto* skinned = dynamic_cast<CSkinnedDialog*>(ui::CWnd::FromHandlePermanent(w));
        return skinned != nullptr ? skinned->m_title : u"<not skinned>";
    }
};

inline std::u16string itemText(ui::HWND dialog, int id) {
    return textOf(ui::GetDlgItem(dialog, id));
}

// An item of a ComboBoxEx.
struct ComboExItem {
    std::u16string text;
    int image = -1;
    int indent = 0;
};

inline std::vector<ComboExItem> comboExItems(ui::HWND combo) {
    std::vector<ComboExItem> items;
    const auto count = static_cast<int>(ui::SendMessage(combo, ui::CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::u16string buffer(256, u'\0');
        ui::COMBOBOXEXITEM item;
        item.mask = ui::CBEIF_TEXT | ui::CBEIF_IMAGE | ui::CBEIF_INDENT;
        item.iItem = i;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        ui::SendMessage(combo, ui::CBEM_GETITEM, 0, reinterpret_cast<ui::LPARAM>(&item));
        items.push_back({std::u16string(buffer.c_str()), item.iImage, item.iIndent});
    }
    return items;
}

// The fields of the stored record at `path` of the fixture's store, decoded by the outside
// reader ("PREF_SHOW_REMOVE_PHOTO_DLG" -> "<flags> <kind> <payload>"); empty when none.
inline std::map<std::string, std::string> storedFields(photos_test::MirrorStore& store,
                                                       const VlPath& path) {
    std::unique_ptr<VlRecord> record;
    if (store.volume.getRecord(vl_volume_test::superuserToken(), path, record) != 0 || !record) {
        return {};
    }
    return vl_photo_test::decodeRecord(*record);
}

inline std::map<std::string, std::string> storedDesktopPreferences(
    photos_test::MirrorStore& store) {
    return storedFields(store, DsCache::desktopPreferencesDsId(3, 2));
}

}  // namespace photos_ui_test
