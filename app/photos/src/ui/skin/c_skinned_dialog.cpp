/*
 * Joins the CDialog and CSkinnedWindow bases: the message map adds the skin's entries to the
 * dialog's own, OnInitDialog attaches the skin, and colour requests go to the skin before the
 * default handling.
 */
#include "ui/skin/c_skinned_dialog.h"

#include "ui/skin/skin_message_map.h"

using namespace ui;

CSkinnedDialog::CSkinnedDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}

const CRuntimeClass* CSkinnedDialog::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CSkinnedDialog>("CSkinnedDialog", CDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CSkinnedDialog::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CSkinnedDialog::GetThisMessageMap() {
    static const MessageMap map = [] {
        MessageMap m{CDialog::GetThisMessageMap(), {}};
        AppendSkinEntries<CSkinnedDialog>(m.entries, true);
        return m;
    }();
    return &map;
}

const MessageMap* CSkinnedDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CSkinnedDialog::OnInitDialog() {
    const BOOL result = CDialog::OnInitDialog();
    // Needs the window handle, so it runs once the dialog window exists.
    CSkinnedWindow::Attach(m_hWnd);
    return result;
}

CPoint CSkinnedDialog::ClientToFrame(CPoint point) {
    // Changes only the local copy. With the client origin at screen (300, 200), the point (310,
    // 205) becomes (10, 5), which the skin then maps to the frame.
    CWnd::ScreenToClient(&point);
    return CSkinnedWindow::ClientToFrame(point);
}

HBRUSH CSkinnedDialog::OnCtlColor(CDC* dc, CWnd* control, UINT type) {
    if (HBRUSH brush = GetCtlBrush(dc, control, type)) {
        return brush;
    }
    return CWnd::OnCtlColor(dc, control, type);
}
