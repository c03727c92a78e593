// CDocument: the data a set of views shows; commands a view does not handle are offered to its
// document (CView::OnCmdMsg), then to the document's template.
//
// Views join when they are created with the document in their creation context and leave when
// they are destroyed. When the last view leaves, a document with m_bAutoDelete (the default)
// closes and deletes itself; a document deleted earlier leaves its views without one.
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/c_cmd_target.h"

namespace ui {

class CDocTemplate;
class CView;

class CDocument : public CCmdTarget {
  public:
    CDocument() = default;
    ~CDocument() override;
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    const std::u16string& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(const std::u16string& title) { m_strTitle = title; }
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    virtual BOOL IsModified() { return m_bModified; }
    virtual void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }

    // A new, empty document: DeleteContents, not modified; TRUE.
    virtual BOOL OnNewDocument();
    virtual void DeleteContents() {}
    // Destroys the frames of its views, then deletes itself when m_bAutoDelete.
    virtual void OnCloseDocument();

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& GetViews() const { return m_viewList; }
    // OnUpdate of every view but `sender`.
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    // Called when a view joined or left: with no view left, OnCloseDocument (m_bAutoDelete).
    virtual void OnChangedViewList();

    // Itself, then its template.
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;

    BOOL m_bAutoDelete = TRUE;

  private:
    friend class CDocTemplate;

    CDocTemplate* m_pDocTemplate = nullptr;
    std::vector<CView*> m_viewList;
    std::u16string m_strTitle;
    BOOL m_bModified = FALSE;
};

}  // namespace ui
