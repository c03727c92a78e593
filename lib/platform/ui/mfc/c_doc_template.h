// Document templates: the classes of a document, its frame and its view, and the resource id
// of the frame (title string and icon). CSingleDocTemplate keeps one document at a time.
//
// Opening a new document makes the document, then the frame (LoadFrame with the template's id
// and a creation context naming the document and the view class, from which the frame's
// OnCreateClient makes the view), calls OnNewDocument, makes the frame the application's main
// window when there is none, and sends every view of the frame WM_INITIALUPDATE before showing
// the frame with the application's m_nCmdShow. UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/c_cmd_target.h"

namespace ui {

class CDocTemplate;
class CDocument;
class CFrameWnd;
class CView;

// What a frame's creation hands on to the views it makes.
struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CView* m_pLastView = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};

class CDocTemplate : public CCmdTarget {
  public:
    ~CDocTemplate() override;
    CDocTemplate(const CDocTemplate&) = delete;
    CDocTemplate& operator=(const CDocTemplate&) = delete;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A null path opens a new document (documents from files are not supported: null).
    virtual CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) = 0;
    virtual CDocument* CreateNewDocument();
    // Null when the frame could not be made (it has deleted itself).
    virtual CFrameWnd* CreateNewFrame(CDocument* doc, CFrameWnd* other);
    virtual void InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible = TRUE);
    virtual void AddDocument(CDocument* doc);
    virtual void RemoveDocument(CDocument* doc);

    UINT m_nIDResource;
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;

  protected:
    CDocTemplate(UINT id, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                 const CRuntimeClass* viewClass);
};

class CSingleDocTemplate : public CDocTemplate {
  public:
    CSingleDocTemplate(UINT id, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                       const CRuntimeClass* viewClass);
    // Deletes the document it still has (its views are left without one).
    ~CSingleDocTemplate() override;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // When a document exists already it is made new again (OnNewDocument) in its frame.
    CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) override;
    void AddDocument(CDocument* doc) override;
    void RemoveDocument(CDocument* doc) override;
    CDocument* GetOnlyDocument() const { return m_pOnlyDoc; }

  private:
    CDocument* m_pOnlyDoc = nullptr;
};

}  // namespace ui
