// CFolderDialog: the folder browser, started at a given folder, as a common dialog.
#pragma once

#include <string>

#include "platform/ui/dialog/c_common_dialog.h"

class CFolderDialog : public ui::CCommonDialog {
  public:
    // `title` is shown above the tree; `startFolder` (may be empty) is selected when the browser
    // opens.
    CFolderDialog(std::u16string title, std::u16string startFolder, ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    // IDOK with the chosen folder, IDCANCEL when the browser was cancelled, -1 when the chosen
    // item has no path.
    ui::INT_PTR DoModal() override;
    const std::u16string& GetFolderPath() const { return m_folder; }

  private:
    static int BrowseCallback(ui::HWND hwnd, ui::UINT message, ui::LPARAM lParam, ui::LPARAM data);

    std::u16string m_title;
    std::u16string m_startFolder;
    std::u16string m_folder;
    ui::HWND m_browser = nullptr;  // while the browser runs
};
