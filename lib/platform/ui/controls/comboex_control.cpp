// The "ComboBoxEx32" class: a drop-down list whose items have an image and a selected image
// from an image list, an indent (steps of kComboExIndentWidth pixels) and text.
//
// It owns an inner "ComboBox" (owner-drawn, with the ComboBoxEx's own id) that fills it; the
// inner control's items carry the index of their record here, and it asks the ComboBoxEx to
// measure and draw them. The inner control's WM_COMMAND notifications come to the ComboBoxEx
// first and then go on to its parent with the ComboBoxEx as their sender (CComboBoxEx lets its
// message map see them before passing them on). CB_* messages work on the items.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/image_list.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui::controls {
namespace comboex_control {
namespace {

// An image of -1 means none: drawItem draws no icon for a negative index, and a negative
// selectedImage falls back to image.
struct ExItem {
    std::u16string text;
    int image = -1;
    int selectedImage = -1;
    int indent = 0;
    LPARAM data = 0;
};

// Lives in window slot 0 from WM_NCCREATE to WM_NCDESTROY. The position of a record in items
// equals the position of its row in the inner combo, and the inner row's item data repeats that
// number. The image list is only borrowed: nothing here destroys it, not even when the window
// goes.
struct ExState {
    std::vector<ExItem> items;
    HIMAGELIST images = nullptr;
    HWND combo = nullptr;
};

ExState* stateOf(HWND hwnd) {
    return reinterpret_cast<ExState*>(GetWindowLongPtr(hwnd, 0));
}

// The index stays signed so that -1, which CB_GETCURSEL gives when nothing is selected, fails here
// instead of becoming a huge subscript.
bool valid(const ExState& s, LRESULT index) {
    return index >= 0 && index < static_cast<LRESULT>(s.items.size());
}

// Changes just the fields named in the mask, so a partial CBEM_SETITEM leaves the rest of the
// record as it was. The text is copied, and the caller's buffer is not needed afterwards.
void apply(ExItem& item, const COMBOBOXEXITEMW& from) {
    if ((from.mask & CBEIF_TEXT) != 0) {
        // A null text pointer with CBEIF_TEXT set clears the text.
        item.text = from.pszText == nullptr ? u"" : from.pszText;
    }
    if ((from.mask & CBEIF_IMAGE) != 0) {
        item.image = from.iImage;
    }
    if ((from.mask & CBEIF_SELECTEDIMAGE) != 0) {
        item.selectedImage = from.iSelectedImage;
    }
    if ((from.mask & CBEIF_INDENT) != 0) {
        // A negative indent becomes 0, so that drawing never starts left of the row.
        item.indent = std::max(0, from.iIndent);
    }
    if ((from.mask & CBEIF_LPARAM) != 0) {
        item.data = from.lParam;
    }
}

// The inner combo's items are the indexes of the records, in order.
void renumber(const ExState& s) {
    // Inserting or deleting in the middle shifts the later records. With three rows holding 0, 1,
    // 2, an insertion at 1 leaves 0, 1, 1, 2 in the inner combo, and this loop makes it 0, 1, 2,
    // 3.
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        SendMessage(s.combo, CB_SETITEMDATA, i, static_cast<LPARAM>(i));
    }
}

LRESULT insertItem(HWND hwnd, ExState& s, const COMBOBOXEXITEMW* from) {
    if (from == nullptr || s.combo == nullptr) {
        return CB_ERR;
    }
    ExItem item;
    apply(item, *from);
    LRESULT index = from->iItem;
    // A negative or too large position appends. With 3 items, -1 and 7 both become 3, while 3
    // itself is already a valid place at the end.
    if (index < 0 || index > static_cast<LRESULT>(s.items.size())) {
        index = static_cast<LRESULT>(s.items.size());
    }
    // The record goes in before the inner row: the inner combo may ask for a measure or a drawing
    // while it handles the insertion, and the index it passes must already have its record.
    s.items.insert(s.items.begin() + index, std::move(item));
    SendMessage(s.combo, CB_INSERTSTRING, static_cast<WPARAM>(index), index);
    renumber(s);
    InvalidateRect(hwnd, nullptr, TRUE);
    return index;
}

// Both sizes stay 0 without an image list, so callers can use the result without a check of their
// own.
int imageSize(const ExState& s, bool width) {
    int cx = 0;
    int cy = 0;
    if (s.images != nullptr) {
        ImageList_GetIconSize(s.images, &cx, &cy);
    }
    return width ? cx : cy;
}

// Paints one row of the list, or the closed field when ODS_COMBOBOXEDIT is set. The record is
// found through itemData, not itemID.
void drawItem(HWND hwnd, const ExState& s, const DRAWITEMSTRUCT& d) {
    const auto index = static_cast<LRESULT>(d.itemData);
    HDC dc = d.hDC;
    RECT r = d.rcItem;
    const bool field = (d.itemState & ODS_COMBOBOXEDIT) != 0;
    const bool selected = (d.itemState & ODS_SELECTED) != 0;
    HBRUSH back = nullptr;
    // The parent is asked for its colours with the ComboBoxEx as the control, not the inner combo.
    // A selected field skips the question and gets the plain window background.
    if (!field || !selected) {
        back = ControlColour(hwnd, dc, WM_CTLCOLOREDIT);
    }
    FillRect(dc, &r, back != nullptr ? back : GetSysColorBrush(COLOR_WINDOW));
    // An empty field comes with itemID -1, which is unsigned in the record and hence cast. The
    // background is already filled by now, so leaving here still erases old content.
    if (static_cast<int>(d.itemID) < 0 || !valid(s, index)) {
        return;
    }
    const ExItem& item = s.items[static_cast<std::size_t>(index)];
    // The field shows its item without indent, as the platform's does.
    int x = r.left + 2 + (field ? 0 : item.indent * kComboExIndentWidth);
    const int image = selected && item.selectedImage >= 0 ? item.selectedImage : item.image;
    if (s.images != nullptr && image >= 0) {
        const int cy = imageSize(s, false);
        // Centred vertically: a 16-pixel image in a 20-pixel row starts 2 pixels below its top.
        ImageList_Draw(s.images, image, dc, x, r.top + (r.bottom - r.top - cy) / 2, ILD_NORMAL);
    }
    // The image column is reserved even for an item without an image, so texts of equal indent
    // line up. With 16-pixel images and no indent, x goes from left + 2 to left + 22.
    if (s.images != nullptr) {
        x += imageSize(s, true) + 4;
    }
    RECT text{x, r.top, r.right, r.bottom};
    if (selected) {
        RECT band = text;
        SIZE extent = GetTextExtent(dc, item.text);
        // The highlight covers just the text with 2 pixels on each side, not the whole row or the
        // image, and is cut at the row's right edge.
        band.right = std::min(static_cast<LONG>(band.right), static_cast<LONG>(x + extent.cx + 4));
        FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, ControlFont(hwnd));
    text.left += 2;
    DrawText(dc, item.text, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
}

}  // namespace
}  // namespace comboex_control

LRESULT ComboBoxExProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace comboex_control;
    ExState* state = stateOf(hwnd);
    // Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find no state and get default
    // handling, so the cases below can rely on s.
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new ExState));
            // As for a combo box, the scroll-bar styles are the list's, not the field's.
            SetWindowLongPtr(
                hwnd, GWL_STYLE,
                GetWindowLongPtr(hwnd, GWL_STYLE) & ~LONG_PTR(WS_VSCROLL | WS_HSCROLL));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    ExState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // The slot is cleared before the delete, so a later message takes the stateless path
            // above instead of reaching freed memory.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            // Of the caller's style only the two combo kind bits are passed on, and kind 0 becomes
            // a drop-down list. Other flags, such as CBS_SORT, stay out; a sorted inner list would
            // no longer match the order of the records.
            const DWORD kind = static_cast<DWORD>(create->style) & 0x3;
            // While this call runs s.combo is still null, so WM_MEASUREITEM must work without it.
            // The shared control id lets WM_COMMAND be forwarded with its wParam unchanged.
            s.combo =
                CreateWindowEx(0, u"ComboBox", u"",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_OWNERDRAWFIXED |
                                   (kind == 0 ? CBS_DROPDOWNLIST : kind),
                               0, 0, create->cx, create->cy, hwnd,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(GetDlgCtrlID(hwnd))),
                               nullptr, nullptr);
            if (s.combo == nullptr) {
                // An answer of -1 to WM_CREATE makes the window's creation fail.
                return -1;
            }
            RECT inner{};
            GetWindowRect(s.combo, &inner);
            // The ComboBoxEx takes its inner field's height.
            SetWindowPos(hwnd, nullptr, 0, 0, create->cx, inner.bottom - inner.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETFONT:
            if (s.combo != nullptr) {
                // Both windows get the font: rows are measured and drawn with the one that
                // ControlFont finds for the outer window.
                SendMessage(s.combo, WM_SETFONT, wParam, lParam);
            }
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_SETFOCUS:
            if (s.combo != nullptr) {
                SetFocus(s.combo);
            }
            return 0;
        case WM_GETDLGCODE:
            return s.combo != nullptr ? SendMessage(s.combo, WM_GETDLGCODE, wParam, lParam) : 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_MEASUREITEM: {
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // A memory DC is enough, as only the font's metrics are wanted.
            HDC dc = CreateCompatibleDC(nullptr);
            SelectObject(dc, ControlFont(hwnd));
            TEXTMETRICW metrics{};
            GetTextMetrics(dc, &metrics);
            DeleteDC(dc);
            // The taller of text and image plus 2 pixels: a 13-pixel font with 16-pixel images
            // gives 18.
            m->itemHeight = static_cast<UINT>(
                std::max(static_cast<int>(metrics.tmHeight), imageSize(s, false)) + 2);
            return TRUE;
        }
        case WM_DRAWITEM:
            drawItem(hwnd, s, *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_COMMAND:
            // The second test matters when there is no inner combo: a menu command has a null
            // lParam, which would otherwise match the null handle.
            if (reinterpret_cast<HWND>(lParam) == s.combo && s.combo != nullptr) {
                if (const HWND parent = GetParent(hwnd)) {
                    return SendMessage(parent, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(hwnd));
                }
                return 0;
            }
            return DefWindowProc(hwnd, message, wParam, lParam);
        case CBEM_INSERTITEM:
            return insertItem(hwnd, s, reinterpret_cast<const COMBOBOXEXITEMW*>(lParam));
        case CBEM_SETITEM: {
            const auto* from = reinterpret_cast<const COMBOBOXEXITEMW*>(lParam);
            if (from == nullptr) {
                return FALSE;
            }
            // An iItem of -1 means the selected item; without a selection the index is -1 and the
            // call answers FALSE.
            const LRESULT index =
                from->iItem == -1 ? SendMessage(s.combo, CB_GETCURSEL, 0, 0) : from->iItem;
            if (!valid(s, index)) {
                return FALSE;
            }
            apply(s.items[static_cast<std::size_t>(index)], *from);
            // The text and images live here, so the inner combo can't notice the change and has to
            // be told to repaint.
            InvalidateRect(s.combo, nullptr, TRUE);
            return TRUE;
        }
        case CBEM_GETITEM: {
            auto* to = reinterpret_cast<COMBOBOXEXITEMW*>(lParam);
            if (to == nullptr) {
                return FALSE;
            }
            const LRESULT index =
                to->iItem == -1 ? SendMessage(s.combo, CB_GETCURSEL, 0, 0) : to->iItem;
            if (!valid(s, index)) {
                return FALSE;
            }
            const ExItem& item = s.items[static_cast<std::size_t>(index)];
            if ((to->mask & CBEIF_TEXT) != 0 && to->pszText != nullptr && to->cchTextMax > 0) {
                // Leaves room for the terminator: with cchTextMax 5, "Budget" is cut to "Budg" and
                // a zero.
                const std::size_t n =
                    std::min(item.text.size(), static_cast<std::size_t>(to->cchTextMax - 1));
                std::copy_n(item.text.begin(), n, to->pszText);
                to->pszText[n] = 0;
            }
            to->iImage = item.image;
            to->iSelectedImage = item.selectedImage;
            to->iIndent = item.indent;
            to->lParam = item.data;
            return TRUE;
        }
        case CBEM_DELETEITEM: {
            const auto index = static_cast<LRESULT>(wParam);
            if (!valid(s, index)) {
                return CB_ERR;
            }
            // The record goes first, then the inner row. Until renumber runs, later rows carry a
            // number one too high, and the bounds check in drawItem catches the last of them.
            s.items.erase(s.items.begin() + index);
            SendMessage(s.combo, CB_DELETESTRING, wParam, 0);
            renumber(s);
            return static_cast<LRESULT>(s.items.size());
        }
        case CBEM_SETIMAGELIST: {
            const HIMAGELIST previous = s.images;
            // Stored before measuring, so that the new image height counts. The previous list goes
            // back to the caller.
            s.images = reinterpret_cast<HIMAGELIST>(lParam);
            if (s.combo != nullptr) {
                MEASUREITEMSTRUCT m{};
                // Sends itself the measure message so that the height formula stays in one place.
                SendMessage(hwnd, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&m));
                // Index -1 sets the height of the closed field, index 0 below that of the list's
                // rows.
                SendMessage(s.combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                            static_cast<LPARAM>(m.itemHeight));
                SendMessage(s.combo, CB_SETITEMHEIGHT, 0, static_cast<LPARAM>(m.itemHeight));
                RECT inner{};
                GetWindowRect(s.combo, &inner);
                RECT outer{};
                GetWindowRect(hwnd, &outer);
                // The inner field may now be taller or shorter, so the outer window takes its
                // height again and keeps its own width.
                SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left,
                             inner.bottom - inner.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return reinterpret_cast<LRESULT>(previous);
        }
        case CBEM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(s.images);
        case CBEM_GETCOMBOCONTROL:
            return reinterpret_cast<LRESULT>(s.combo);
        case CB_RESETCONTENT:
            // Cleared first, so a row drawn during the reset fails the bounds check and shows only
            // background.
            s.items.clear();
            return SendMessage(s.combo, CB_RESETCONTENT, 0, 0);
        case CB_DELETESTRING:
            return SendMessage(hwnd, CBEM_DELETEITEM, wParam, 0);
        case CB_GETITEMDATA:
            // Reads the caller's value from the record, as the inner combo's item data is taken by
            // the record index.
            return valid(s, static_cast<LRESULT>(wParam)) ? s.items[wParam].data : CB_ERR;
        case CB_SETITEMDATA:
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return CB_ERR;
            }
            s.items[wParam].data = lParam;
            return 0;
        case CB_GETLBTEXT:
        case CB_GETLBTEXTLEN: {
            if (!valid(s, static_cast<LRESULT>(wParam))) {
                return CB_ERR;
            }
            const std::u16string& text = s.items[wParam].text;
            if (message == CB_GETLBTEXT) {
                // The buffer must hold the length plus one: "abc" answers 3 but writes 4
                // characters. CB_GETLBTEXTLEN gives the length alone.
                if (auto* out = reinterpret_cast<WCHAR*>(lParam)) {
                    std::copy(text.begin(), text.end(), out);
                    out[text.size()] = 0;
                }
            }
            return static_cast<LRESULT>(text.size());
        }
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            COMBOBOXEXITEMW item;
            item.mask = CBEIF_TEXT;
            // CB_ADDSTRING passes -1, which insertItem turns into the end of the list.
            item.iItem = message == CB_ADDSTRING ? -1 : static_cast<INT_PTR>(wParam);
            item.pszText = const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(lParam));
            return insertItem(hwnd, s, &item);
        }
        // These go through untranslated because rows and records share the same order and count.
        case CB_SETCURSEL:
        case CB_GETCURSEL:
        case CB_GETCOUNT:
        case CB_SHOWDROPDOWN:
        case CB_GETDROPPEDSTATE:
        case CB_GETDROPPEDCONTROLRECT:
        case CB_SETITEMHEIGHT:
        case CB_GETITEMHEIGHT:
            return s.combo != nullptr ? SendMessage(s.combo, message, wParam, lParam) : CB_ERR;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
