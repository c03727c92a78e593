// COptionsSheet: the program's settings window, a skinned property sheet without Apply and
// Help buttons. The page selector picks one page (0 General, 1 Slideshow, 2 Blocked
// Contacts, 3 Connection) or, for any other value, all of them in that order. The sign-in
// dialog runs it with the Connection page alone.
//
// A page joins the sheet through pageAt: give the sheet a member for it and answer it there.
#pragma once

#include <string>

#include "ui/options/c_options_connection_page.h"
#include "ui/options/c_options_contacts_page.h"
#include "ui/options/c_options_general_page.h"
#include "ui/options/c_options_slideshow_page.h"
#include "ui/skin/c_skinned_property_sheet.h"

class COptionsSheet : public CSkinnedPropertySheet {
  public:
    enum PageIndex {
        kGeneralPage = 0,
        kSlideshowPage,
        kBlockedContactsPage,
        kConnectionPage,
        kPageSlots,
        kAllPages = kPageSlots
    };

    COptionsSheet(const std::u16string& caption, int pageSelector, ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    COptionsConnectionPage& connectionPage() { return m_connectionPage; }
    COptionsGeneralPage& generalPage() { return m_generalPage; }
    COptionsSlideshowPage& slideshowPage() { return m_slideshowPage; }
    COptionsContactsPage& contactsPage() { return m_contactsPage; }

    // The main content view whose cache limit and backup choice the General page shows.
    void setMainView(OptionsMainView* view) { m_generalPage.setMainView(view); }

  protected:
    // The page at `index` of the sheet's order; null for a page the program does not have.
    CSkinnedPropertyPage* pageAt(int index);

  private:
    COptionsGeneralPage m_generalPage;
    COptionsSlideshowPage m_slideshowPage;
    COptionsContactsPage m_contactsPage;
    COptionsConnectionPage m_connectionPage;
};
