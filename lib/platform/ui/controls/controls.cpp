/*
 * Describes twelve window classes and registers them with the layer, so that windows created by
 * these class names run the procedures declared in control_paint.h. Each description pairs a
 * procedure with the extra bytes its windows reserve, one pointer-sized slot in every class, and a
 * cursor. Descriptions that differ little are copied from an earlier one, so their order in the
 * function matters. A static flag remembers success and turns later calls into a plain return; it
 * has no lock, which fits calls from the UI thread.
 */
#include "platform/ui/controls/controls.h"

#include "platform/ui/base/styles.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"

namespace ui {

void EnsureStandardControls() {
    static bool s_registered = false;
    if (s_registered) {
        return;
    }
    WNDCLASSEXW statik{};
    statik.cbSize = sizeof statik;
    statik.style = CS_DBLCLKS;
    statik.lpfnWndProc = controls::StaticProc;
    statik.cbWndExtra = controls::kStaticExtraBytes;
    statik.hCursor = LoadCursor(nullptr, IDC_ARROW);
    statik.lpszClassName = u"Static";
    WNDCLASSEXW button{};
    button.cbSize = sizeof button;
    button.style = CS_DBLCLKS;
    button.lpfnWndProc = controls::ButtonProc;
    button.cbWndExtra = controls::kButtonExtraBytes;
    button.hCursor = LoadCursor(nullptr, IDC_ARROW);
    button.lpszClassName = u"Button";
    WNDCLASSEXW edit{};
    edit.cbSize = sizeof edit;
    edit.style = CS_DBLCLKS;
    edit.lpfnWndProc = controls::EditProc;
    edit.cbWndExtra = controls::kEditExtraBytes;
    edit.hCursor = LoadCursor(nullptr, IDC_IBEAM);
    edit.lpszClassName = u"Edit";
    WNDCLASSEXW list{};
    list.cbSize = sizeof list;
    list.style = CS_DBLCLKS;
    list.lpfnWndProc = controls::ListBoxProc;
    list.cbWndExtra = controls::kListBoxExtraBytes;
    list.hCursor = LoadCursor(nullptr, IDC_ARROW);
    list.lpszClassName = u"ListBox";
    WNDCLASSEXW progress{};
    progress.cbSize = sizeof progress;
    progress.lpfnWndProc = controls::ProgressProc;
    progress.cbWndExtra = controls::kProgressExtraBytes;
    progress.hCursor = LoadCursor(nullptr, IDC_ARROW);
    progress.lpszClassName = u"msctls_progress32";
    WNDCLASSEXW combo{};
    combo.cbSize = sizeof combo;
    combo.style = CS_DBLCLKS;
    combo.lpfnWndProc = controls::ComboBoxProc;
    combo.cbWndExtra = controls::kComboExtraBytes;
    combo.hCursor = LoadCursor(nullptr, IDC_ARROW);
    combo.lpszClassName = u"ComboBox";
    WNDCLASSEXW comboEx = combo;
    // The copy keeps the combo's arrow cursor and extra bytes. Without CS_DBLCLKS a quick second
    // press reaches this class as another WM_LBUTTONDOWN instead of WM_LBUTTONDBLCLK.
    comboEx.style = 0;
    comboEx.lpfnWndProc = controls::ComboBoxExProc;
    comboEx.lpszClassName = u"ComboBoxEx32";
    WNDCLASSEXW listView = combo;
    listView.lpfnWndProc = controls::ListViewProc;
    listView.lpszClassName = u"SysListView32";
    WNDCLASSEXW tree = combo;
    tree.lpfnWndProc = controls::TreeViewProc;
    tree.lpszClassName = u"SysTreeView32";
    // Copied from progress, which sets no style, so fast repeated clicks on a trackbar or up-down
    // arrive as plain presses.
    WNDCLASSEXW trackbar = progress;
    trackbar.lpfnWndProc = controls::TrackbarProc;
    trackbar.lpszClassName = u"msctls_trackbar32";
    WNDCLASSEXW upDown = progress;
    upDown.lpfnWndProc = controls::UpDownProc;
    upDown.lpszClassName = u"msctls_updown32";
    WNDCLASSEXW tabs = combo;
    tabs.lpfnWndProc = controls::TabControlProc;
    tabs.lpszClassName = u"SysTabControl32";
    // The chain stops at the first class that fails and leaves the flag false, so a later call
    // registers again from the trackbar on.
    s_registered = RegisterLayerClass(&trackbar) != 0 && RegisterLayerClass(&upDown) != 0 &&
                   RegisterLayerClass(&tabs) != 0 && RegisterLayerClass(&tree) != 0 &&
                   RegisterLayerClass(&listView) != 0 && RegisterLayerClass(&statik) != 0 &&
                   RegisterLayerClass(&button) != 0 && RegisterLayerClass(&edit) != 0 &&
                   RegisterLayerClass(&list) != 0 && RegisterLayerClass(&progress) != 0 &&
                   RegisterLayerClass(&combo) != 0 && RegisterLayerClass(&comboEx) != 0;
}

}  // namespace ui
