/*
 * Builds the document, frame and view that belong together from the runtime classes a template
 * holds. OpenDocumentFile runs the sequence: the document comes first because the frame's creation
 * context names it, and the frame is shown last. The template and its document point at each
 * other; AddDocument and RemoveDocument keep both pointers in step. CSingleDocTemplate also relies
 * on its m_pOnlyDoc to learn whether a document survived a failed step.
 */
#include "platform/ui/mfc/c_doc_template.h"

#include "platform/ui/mfc/c_document.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/mfc/c_win_app.h"

namespace ui {

// ---- CDocTemplate ------------------------------------------------------------------------------

CDocTemplate::CDocTemplate(UINT id, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                           const CRuntimeClass* viewClass)
    : m_nIDResource(id),
      m_pDocClass(docClass),
      m_pFrameClass(frameClass),
      m_pViewClass(viewClass) {}

CDocTemplate::~CDocTemplate() = default;

const CRuntimeClass* CDocTemplate::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CDocTemplate", CCmdTarget::GetThisClass());
    return &c;
}

const CRuntimeClass* CDocTemplate::GetRuntimeClass() const {
    return GetThisClass();
}

CDocument* CDocTemplate::CreateNewDocument() {
    CObject* object = m_pDocClass == nullptr ? nullptr : m_pDocClass->CreateObject();
    auto* doc = dynamic_cast<CDocument*>(object);
    // The cast fails for a class that is not a document as well as for a null object; deleting the
    // object covers both.
    if (doc == nullptr) {
        delete object;
        return nullptr;
    }
    // The call is virtual, which is how CSingleDocTemplate comes to record the new document in
    // m_pOnlyDoc.
    AddDocument(doc);
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CFrameWnd* other) {
    CObject* object = m_pFrameClass == nullptr ? nullptr : m_pFrameClass->CreateObject();
    auto* frame = dynamic_cast<CFrameWnd*>(object);
    if (frame == nullptr) {
        delete object;
        return nullptr;
    }
    // The context lives on this stack frame, so views may use it while LoadFrame runs but must not
    // keep its address.
    CCreateContext context;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pCurrentDoc = doc;
    context.m_pNewDocTemplate = this;
    context.m_pCurrentFrame = other;
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW, nullptr, &context)) {
        return nullptr;  // the frame deleted itself
    }
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible) {
    frame->InitialUpdateFrame(doc, makeVisible);
}

// CDocument befriends CDocTemplate alone, and friendship is not inherited, so derived templates
// set the back pointer through this method.
void CDocTemplate::AddDocument(CDocument* doc) {
    doc->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* doc) {
    doc->m_pDocTemplate = nullptr;
}

// ---- CSingleDocTemplate ------------------------------------------------------------------------

CSingleDocTemplate::CSingleDocTemplate(UINT id, const CRuntimeClass* docClass,
                                       const CRuntimeClass* frameClass,
                                       const CRuntimeClass* viewClass)
    : CDocTemplate(id, docClass, frameClass, viewClass) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    // This has to happen in the derived destructor: RemoveDocument is virtual, and its override
    // here can no longer be reached once the base destructor runs.
    delete m_pOnlyDoc;  // removes itself from this template
}

const CRuntimeClass* CSingleDocTemplate::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CSingleDocTemplate", CDocTemplate::GetThisClass());
    return &c;
}

const CRuntimeClass* CSingleDocTemplate::GetRuntimeClass() const {
    return GetThisClass();
}

void CSingleDocTemplate::AddDocument(CDocument* doc) {
    CDocTemplate::AddDocument(doc);
    m_pOnlyDoc = doc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* doc) {
    CDocTemplate::RemoveDocument(doc);
    if (m_pOnlyDoc == doc) {
        m_pOnlyDoc = nullptr;
    }
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible) {
    if (path != nullptr) {
        return nullptr;
    }
    // The existing document is emptied in place: no frame is made or shown and makeVisible has no
    // effect. If OnNewDocument refuses, the answer is null but the document stays with the
    // template.
    if (m_pOnlyDoc != nullptr) {
        return m_pOnlyDoc->OnNewDocument() ? m_pOnlyDoc : nullptr;
    }
    CDocument* doc = CreateNewDocument();
    if (doc == nullptr) {
        return nullptr;
    }
    CFrameWnd* frame = CreateNewFrame(doc, nullptr);
    if (frame == nullptr) {
        // `doc` may already be deleted here, so it is compared and not dereferenced. Its
        // destructor resets m_pOnlyDoc through RemoveDocument, so equality means it still exists.
        if (m_pOnlyDoc == doc) {
            delete doc;  // unless a view made meanwhile took it along when it went
        }
        return nullptr;
    }
    if (!doc->OnNewDocument()) {
        frame->DestroyWindow();  // its views go, and with the last of them the document
        if (m_pOnlyDoc == doc) {
            delete doc;
        }
        return nullptr;
    }
    // The main window must be set before InitialUpdateFrame, which uses m_nCmdShow only for a
    // frame that is the main window.
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == nullptr) {
        app->m_pMainWnd = frame;
    }
    InitialUpdateFrame(frame, doc, makeVisible);
    return doc;
}

}  // namespace ui
