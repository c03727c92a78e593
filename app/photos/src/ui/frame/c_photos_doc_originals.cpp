// File > Find Moved Originals: the person says where the originals that cannot be backed up
// went, and the mirror links those it finds there again.
#include <string>

#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/win_types.h"
#include "ports/user_prompt.h"
#include "ui/export/c_folder_dialog.h"
#include "ui/frame/c_main_frame.h"
#include "ui/frame/c_photos_doc.h"

namespace {

constexpr ui::UINT kChooseFolderId = 3978;
constexpr ui::UINT kFoundId = 3979;
constexpr ui::UINT kNoneFoundId = 3980;
constexpr ui::UINT kNoneMissingId = 3981;
constexpr ui::UINT kNotSavedId = 3440;
constexpr ui::UINT kNotSavedWhyId = 3441;
constexpr ui::UINT kNotSavedRetriedId = 3442;

// Those found whose new place the store refused for the moment: named, with the cause.
std::u16string notSavedText(const DsCache::FoundOriginals& outcome) {
    if (outcome.notSaved.empty())
        return {};
    std::u16string text;
    for (const DsCache::UnavailableOriginal& original : outcome.notSaved)
        text += loadResStringFilled(kNotSavedId, original.file.getText()) + u"\n";
    return text + u"\n" +
           (outcome.why.empty() ? loadResString(kNotSavedRetriedId)
                                : loadResStringFilled(kNotSavedWhyId, outcome.why));
}

void tellFoundOriginals(DsCache& mirror, const std::u16string& text) {
    if (UserPrompt* prompt = mirror.importInterface().prompt)
        prompt->message(text, loadResString(res_id::kAppTitle), UserPrompt::Icon::kInformation);
}

}  // namespace

void CPhotosDoc::OnFindMovedOriginals() {
    DsCache* mirror = DsCache::instance();
    CMainFrame* frame = CMainFrame::instance();
    if (mirror == nullptr || frame == nullptr || !mirror->readyPosted())
        return;
    const std::vector<DsCache::UnavailableOriginal> missing = mirror->unavailableOriginals();
    if (missing.empty()) {
        tellFoundOriginals(*mirror, loadResString(kNoneMissingId));
        return;
    }
    // The browser opens where the first of them was, or above it when that folder went too.
    CFolderDialog browser(loadResString(kChooseFolderId),
                          missing.front().file.getParent().getParent().getText(), frame);
    if (browser.DoModal() != ui::IDOK || browser.GetFolderPath().empty())
        return;
    const std::u16string folder = browser.GetFolderPath();
    mirror->findMovedOriginals(VlPath(folder), [mirror,
                                                folder](const DsCache::FoundOriginals& outcome) {
        std::u16string text =
            !outcome.found.empty()
                ? loadResStringFilled(kFoundId, osUtf8ToWide(std::to_string(outcome.found.size())))
            : outcome.notSaved.empty() ? loadResStringFilled(kNoneFoundId, folder)
                                       : std::u16string();
        // Why the others were not found: a place that cannot be read, or a folder above the
        // one to select.
        if (const std::u16string hint = DsCache::foundOriginalsHint(outcome); !hint.empty())
            text += (text.empty() ? u"" : u"\n\n") + hint;
        if (const std::u16string notSaved = notSavedText(outcome); !notSaved.empty())
            text += (text.empty() ? u"" : u"\n\n") + notSaved;
        tellFoundOriginals(*mirror, text);
    });
}
