// The tool panes of the photo-edit mode (crop, red eye, straighten) join the mode here.
#include "ui/panes/c_crop_view.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/panes/c_red_eye_view.h"
#include "ui/panes/c_straighten_view.h"

using namespace ui;

bool CPhotoEditMode::CreateToolViews(CWnd* parent) {
    if (parent == nullptr) {
        return false;
    }
    CRect client;
    parent->GetClientRect(&client);
    const struct {
        int subView;
        CSecondaryEditView* pane;
    } panes[] = {
        {kCropView, new CCropView()},
        {kRedEyeView, new CRedEyeView()},
        {kStraightenView, new CStraightenView()},
    };
    bool all = true;
    for (const auto& entry : panes) {
        entry.pane->SetEditMode(this);
        // A pane whose creation fails has deleted itself; its slot stays empty.
        if (entry.pane->Create(nullptr, u"", WS_CHILD | WS_CLIPCHILDREN, client, parent, kViewId,
                               nullptr)) {
            m_pSubViews[entry.subView] = entry.pane;
        } else {
            all = false;
        }
    }
    return all;
}
