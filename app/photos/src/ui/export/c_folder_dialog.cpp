/*
 * Runs the shell's folder browser modally and keeps the path of the folder picked. DoModal passes
 * `this` through lParam, so the static BrowseCallback can reach the dialog's start folder while
 * SHBrowseForFolderW is still running.
 */
#include "ui/export/c_folder_dialog.h"

#include "platform/ui/core/message_loop.h"
#include "platform/ui/dialog/folder_browser.h"

using namespace ui;

CFolderDialog::CFolderDialog(std::u16string title, std::u16string startFolder, CWnd* parent)
    : CCommonDialog(parent), m_title(std::move(title)), m_startFolder(std::move(startFolder)) {}

const CRuntimeClass* CFolderDialog::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CFolderDialog", CCommonDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CFolderDialog::GetRuntimeClass() const {
    return GetThisClass();
}

int CFolderDialog::BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM data) {
    auto* self = reinterpret_cast<CFolderDialog*>(data);
    self->m_browser = hwnd;
    // The browser can take a selection only once it reports that it is initialised. TRUE says that
    // the LPARAM is a path string, not an item list.
    if (message == BFFM_INITIALIZED && !self->m_startFolder.empty()) {
        ui::SendMessage(hwnd, BFFM_SETSELECTION, TRUE,
                        reinterpret_cast<LPARAM>(self->m_startFolder.c_str()));
    }
    return 0;
}

INT_PTR CFolderDialog::DoModal() {
    WCHAR displayName[MAX_PATH] = {};
    BROWSEINFOW info;
    info.hwndOwner = PreModal();
    info.pszDisplayName = displayName;
    info.lpszTitle = m_title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = &CFolderDialog::BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(this);
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    m_browser = nullptr;
    PostModal();
    if (list == nullptr)
        return IDCANCEL;
    m_folder = PathFromIDList(list);
    // The shell allocated the item list and the caller must free it, but not before the path has
    // been read from it.
    CoTaskMemFree(list);
    return m_folder.empty() ? -1 : IDOK;
}
