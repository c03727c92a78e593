/*
 * Builds the settings window from page objects it holds as members, so the pages live as long as
 * the sheet. The constructor reaches them through pageAt, first to clear each page's help flag and
 * then to add the chosen ones.
 */
#include "ui/options/c_options_sheet.h"

#include "platform/ui/base/metrics.h"

using namespace ui;

COptionsSheet::COptionsSheet(const std::u16string& caption, int pageSelector, CWnd* parent)
    : CSkinnedPropertySheet(caption) {
    m_pParentWnd = parent;
    SetBkColor(GetSysColor(COLOR_BTNFACE));
    for (int index = 0; index < kPageSlots; ++index) {
        if (CSkinnedPropertyPage* page = pageAt(index)) {
            page->m_psp.dwFlags &= ~PSP_HASHELP;
        }
    }
    // A selector from 0 to 3 adds that slot alone, so 3 gives just the Connection page. Anything
    // outside, such as -1 or kAllPages (4), leaves onePage false and adds the pages in slot order.
    const bool onePage = pageSelector >= 0 && pageSelector < kPageSlots;
    for (int index = 0; index < kPageSlots; ++index) {
        CSkinnedPropertyPage* page = pageAt(index);
        if (page != nullptr && (!onePage || index == pageSelector)) {
            AddPage(page);
        }
    }
    m_psh.dwFlags &= ~PSH_HASHELP;
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
}

const CRuntimeClass* COptionsSheet::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("COptionsSheet", CSkinnedPropertySheet::GetThisClass());
    return &c;
}

const CRuntimeClass* COptionsSheet::GetRuntimeClass() const {
    return GetThisClass();
}

CSkinnedPropertyPage* COptionsSheet::pageAt(int index) {
    switch (index) {
        case kGeneralPage:
            return &m_generalPage;
        case kSlideshowPage:
            return &m_slideshowPage;
        case kBlockedContactsPage:
            return &m_contactsPage;
        case kConnectionPage:
            return &m_connectionPage;
        default:
            return nullptr;
    }
}
