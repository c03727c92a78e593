// CObject and CRuntimeClass: run-time class information (class names, IsKindOf) and dynamic
// creation by class.
//
// A class with run-time information gives itself a static GetThisClass() answering its
// CRuntimeClass and overrides GetRuntimeClass() to answer the same; a dynamically creatable
// class makes its record with DynamicClass<T>, which adds a factory (T needs a public default
// constructor):
//
//   const CRuntimeClass* CNavFrame::GetThisClass() {
//       static const CRuntimeClass c = DynamicClass<CNavFrame>("CNavFrame",
//                                                              CFrameWnd::GetThisClass());
//       return &c;
//   }
//   const CRuntimeClass* CNavFrame::GetRuntimeClass() const { return GetThisClass(); }
//
// RUNTIME_CLASS(X) is written X::GetThisClass(). Records live for the process.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;
    // Null for classes that cannot be created by class.
    CObject* (*m_pfnCreateObject)();

    // A new object of the class (the caller owns it), or null when the class is not
    // dynamically creatable.
    CObject* CreateObject() const;
    // This class or one of its bases is `base`.
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

// The record of a class with run-time information only.
inline CRuntimeClass RuntimeClass(const char* name, const CRuntimeClass* base) {
    return CRuntimeClass{name, base, nullptr};
}

// The record of a dynamically creatable class.
template <class T>
CRuntimeClass DynamicClass(const char* name, const CRuntimeClass* base) {
    return CRuntimeClass{name, base, []() -> CObject* { return new T(); }};
}

class CObject {
  public:
    virtual ~CObject() = default;

    static const CRuntimeClass* GetThisClass();
    virtual const CRuntimeClass* GetRuntimeClass() const;
    // The object's class is `cls` or derives from it.
    BOOL IsKindOf(const CRuntimeClass* cls) const;

  protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

}  // namespace ui
