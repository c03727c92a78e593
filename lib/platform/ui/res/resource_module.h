// Resource modules: where strings, bitmaps, icons, cursors, dialog and menu templates and
// accelerator tables are found by id.
//
// Two kinds exist. The program module is compiled in: ui-rescomp turns the program's resource
// files into tables that InstallProgramResources makes the program module's content; its handle
// never changes. A folder module is read at run time from a folder holding "branding.txt"
// (UTF-8 lines "id=text"; "\n", "\t" and "\\" stand for a line break, a tab and a backslash)
// and "<id>.png" images, which serve as bitmaps, icons and cursors (hot spot 0, 0); an absent
// folder gives no module (a null handle).
//
// Every lookup taking an HINSTANCE treats the null handle as the program module, as the
// platform does; so a caller whose second module could not be loaded simply looks in the
// program again and gets the same "not found". A missing resource is never an error: "",
// false or null.
//
// Modules are loaded, freed and used on the UI thread; installing the program's tables may
// also happen during static initialisation.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/res/compiled_module.h"
#include "platform/ui/res/resource_types.h"

namespace ui {

namespace res {

// The program module's handle (never null).
HINSTANCE ProgramModule();
// Makes `tables` the program module's content (they must live as long as the process).
void InstallProgramResources(const CompiledModule& tables);
// A module read from `folder`, or null when the folder does not exist.
HINSTANCE LoadResourceFolder(const std::filesystem::path& folder);
// Frees a folder module and the icons and cursors it handed out; FALSE for the program module
// or a dead handle.
BOOL FreeResourceModule(HINSTANCE module);

// The module MFC-shaped code loads from by default (AfxGetResourceHandle): the program module
// unless changed.
HINSTANCE CurrentResourceHandle();
void SetCurrentResourceHandle(HINSTANCE module);

// Test hook: while it lives, the folder's resources are found first in every lookup of the
// program module (a test's fixture strings and images reach the code under test).
class ScopedTestResources {
  public:
    explicit ScopedTestResources(const std::filesystem::path& folder);
    ~ScopedTestResources();
    ScopedTestResources(const ScopedTestResources&) = delete;
    ScopedTestResources& operator=(const ScopedTestResources&) = delete;
    // False when the folder does not exist (nothing was installed).
    bool installed() const { return m_module != nullptr; }

  private:
    HINSTANCE m_module = nullptr;
};

}  // namespace res

// String `id`: true and the text, or false and "" when the module has none.
bool LoadString(HINSTANCE module, UINT id, std::u16string& text);
// A new bitmap (the caller deletes it): 32 bits with straight alpha for a PNG with alpha, else
// 24 bits. Null when the module has none or its image cannot be decoded.
HBITMAP LoadBitmap(HINSTANCE module, UINT id);
// Icons and cursors are shared: loading the same one again answers the same handle, which
// stays valid until its module is freed (DestroyIcon leaves it alone).
HICON LoadIcon(HINSTANCE module, UINT id);
HCURSOR LoadCursor(HINSTANCE module, UINT id);
// Templates owned by the module; null when it has none.
const res::DialogTemplate* FindDialogTemplate(HINSTANCE module, UINT id);
const res::MenuTemplate* FindMenuTemplate(HINSTANCE module, UINT id);
const res::AcceleratorTable* FindAcceleratorTable(HINSTANCE module, UINT id);

}  // namespace ui
