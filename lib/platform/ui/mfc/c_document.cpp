/*
 * Keeps the list of views on a document and ties the document's life to it. AddView and RemoveView
 * set the view's back pointer together with the list and then call OnChangedViewList, which closes
 * an auto-deleting document once the list is empty. OnCloseDocument works the other way round,
 * destroying the windows until no view is left. Both paths can end in `delete this`, so callers
 * must not count on the document afterwards.
 */
#include "platform/ui/mfc/c_document.h"

#include <algorithm>

#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/mfc/c_view.h"

namespace ui {

// Views are detached, not destroyed, so none keeps a pointer to the dead document; the template
// then forgets it too.
CDocument::~CDocument() {
    for (CView* view : m_viewList) {
        view->m_pDocument = nullptr;
    }
    if (m_pDocTemplate != nullptr) {
        m_pDocTemplate->RemoveDocument(this);
    }
}

const CRuntimeClass* CDocument::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CDocument>("CDocument", CCmdTarget::GetThisClass());
    return &c;
}

const CRuntimeClass* CDocument::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument() {
    // Its views leave while their frames go; that must not delete it half way.
    const BOOL autoDelete = m_bAutoDelete;
    // With the flag off, the last RemoveView does not make OnChangedViewList start a second close
    // inside this one.
    m_bAutoDelete = FALSE;
    // One frame can hold several views, so the front of the list is read afresh on each pass.
    while (!m_viewList.empty()) {
        CView* view = m_viewList.front();
        CWnd* frame = view->GetParentFrame();
        CWnd* doomed = frame != nullptr ? frame : view;
        doomed->DestroyWindow();
        // `view` may be deleted by now; it is only compared until the list shows it is still
        // there. Removing it then also makes sure that each pass shortens the list.
        if (!m_viewList.empty() && m_viewList.front() == view) {
            RemoveView(view);  // a view that outlived its window
        }
    }
    DeleteContents();
    m_bAutoDelete = autoDelete;
    if (m_bAutoDelete) {
        delete this;
    }
}

void CDocument::AddView(CView* view) {
    if (view == nullptr ||
        std::find(m_viewList.begin(), m_viewList.end(), view) != m_viewList.end()) {
        return;
    }
    m_viewList.push_back(view);
    view->m_pDocument = this;
    OnChangedViewList();
}

void CDocument::RemoveView(CView* view) {
    auto it = std::find(m_viewList.begin(), m_viewList.end(), view);
    if (it == m_viewList.end()) {
        return;
    }
    m_viewList.erase(it);
    view->m_pDocument = nullptr;
    // This must stay the last statement, since it may delete the document.
    OnChangedViewList();
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
    // Walking a copy keeps the loop valid when an OnUpdate adds a view; the newcomer is not called
    // in this round.
    const std::vector<CView*> views = m_viewList;
    for (CView* view : views) {
        if (view != sender) {
            view->OnUpdate(sender, hint, hintObject);
        }
    }
}

void CDocument::OnChangedViewList() {
    if (m_viewList.empty() && m_bAutoDelete) {
        OnCloseDocument();
    }
}

BOOL CDocument::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) {
    if (CCmdTarget::OnCmdMsg(id, code, extra, handlerInfo)) {
        return TRUE;
    }
    return m_pDocTemplate != nullptr && m_pDocTemplate->OnCmdMsg(id, code, extra, handlerInfo);
}

}  // namespace ui
