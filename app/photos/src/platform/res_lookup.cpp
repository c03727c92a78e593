/*
 * Looks up strings, bitmaps and icons by id in two modules in turn, and fills the blanks of the
 * strings it finds. The one piece of state is the branding handle: loadBrandingModule sets it,
 * unloadBrandingModule clears it, and the lookups read it without a lock. The other text helpers
 * start from loadResString and so share its fallback.
 */
#include "platform/res_lookup.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/res/resource_module.h"
#include "platform/win32_helpers.h"

namespace {

ui::HINSTANCE g_branding = nullptr;

}  // namespace

std::u16string loadResString(ui::UINT id) {
    std::u16string text;
    if (ui::LoadString(ui::res::CurrentResourceHandle(), id, text))
        return text;
    ui::LoadString(g_branding, id, text);
    return text;
}

std::u16string loadResStringFilled(ui::UINT id, const std::u16string& value) {
    std::u16string text = loadResString(id);
    const size_t string = text.find(u"%s");
    const size_t number = text.find(u"%d");
    const size_t at = std::min(string, number);
    // npos is the largest size_t, so the minimum is the blank that exists, or npos when there is
    // none: "%d of %s" gives 0 and 6, and the "%d" is filled.
    if (at != std::u16string::npos)
        text.replace(at, 2, value);
    return text;
}

std::u16string filledText(ui::UINT id, std::initializer_list<std::u16string> values) {
    std::u16string text = loadResString(id);
    size_t from = 0;
    for (const std::u16string& value : values) {
        size_t at = from;
        // A percent sign without s or d after it is plain text: in "100% of %s" the one at 3 is
        // passed over and the blank at 8 is taken.
        while (at < text.size() && (at = text.find(u'%', at)) != std::u16string::npos &&
               !(at + 1 < text.size() && (text[at + 1] == u's' || text[at + 1] == u'd'))) {
            ++at;
        }
        if (at == std::u16string::npos || at >= text.size()) {
            break;
        }
        text.replace(at, 2, value);
        // Going on behind the inserted value keeps a "%s" inside it from being filled by the next
        // value: "%s (%d)" with "a%s" and "3" gives "a%s (3)".
        from = at + value.size();
    }
    return text;
}

std::u16string loadResWString(ui::UINT id) {
    return loadResString(id);
}

bool loadResBitmap(ui::UINT id, ui::CBitmap& bitmap) {
    if (ui::HBITMAP own = ui::LoadBitmap(ui::res::CurrentResourceHandle(), id)) {
        // The old image goes only once a new one is found, so an id that neither module has leaves
        // `bitmap` untouched.
        bitmap.DeleteObject();
        return bitmap.Attach(own);
    }
    ui::HBITMAP branded = ui::LoadBitmap(g_branding, id);
    if (branded == nullptr)
        return false;
    // The copy owns its own handle, whatever becomes of the module's image.
    ui::BITMAP info{};
    bool copied = false;
    if (ui::GetObject(branded, sizeof info, &info) == static_cast<int>(sizeof info)) {
        // Row bytes include padding: one plane with 4 rows of 32 bytes needs 128 bytes.
        std::vector<unsigned char> bits(static_cast<std::size_t>(info.bmPlanes) *
                                        static_cast<std::size_t>(info.bmWidthBytes) *
                                        static_cast<std::size_t>(info.bmHeight));
        const ui::LONG read =
            ui::GetBitmapBits(branded, static_cast<ui::LONG>(bits.size()), bits.data());
        if (read == static_cast<ui::LONG>(bits.size())) {
            bitmap.DeleteObject();
            copied = bitmap.CreateBitmap(info.bmWidth, info.bmHeight, info.bmPlanes,
                                         info.bmBitsPixel, bits.data());
        }
    }
    ui::DeleteObject(branded);
    return copied;
}

ui::HICON loadResIcon(ui::UINT id) {
    if (ui::HICON icon = ui::LoadIcon(ui::res::CurrentResourceHandle(), id))
        return icon;
    return ui::LoadIcon(g_branding, id);
}

ui::HINSTANCE brandingModule() {
    return g_branding;
}

bool loadBrandingModule(const std::filesystem::path& folder) {
    // Freeing first means that a failed load leaves no branding at all, not the previous one.
    unloadBrandingModule();
    g_branding = ui::res::LoadResourceFolder(folder);
    return g_branding != nullptr;
}

void unloadBrandingModule() {
    if (g_branding != nullptr) {
        ui::res::FreeResourceModule(g_branding);
        g_branding = nullptr;
    }
}

std::filesystem::path defaultBrandingFolder() {
    const std::filesystem::path folder = programFolder();
    // Joining to an empty path would give a relative "branding", searched for in the working
    // folder.
    if (folder.empty())
        return {};
    return folder / "branding";
}
