/*
 * Shows a modal dialog with a tree of folders, returns the chosen one as an item list, and
 * converts between paths and item lists. SHBrowseForFolderW builds the dialog template in memory
 * and keeps the dialog's state in a Browser on its own stack, which the dialog procedure finds
 * through DWLP_USER. Each tree item carries an index into Browser::folders, so that vector may
 * grow but must not be reordered or shrunk while the dialog is open. Sub-folders are read when an
 * item is first expanded, or when a path selected by the caller leads through it. The caller's
 * callback hears of the start and of selection changes, and can answer with BFFM messages.
 */
#include "platform/ui/dialog/folder_browser.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"

namespace ui {

// An item list: one allocation holding the absolute path as zero-terminated UTF-16, freed with
// free() (CoTaskMemFree).
struct ITEMIDLIST {
    std::uint32_t length;  // in UTF-16 units, without the terminator
    char16_t path[1];
};

namespace {

namespace fs = std::filesystem;

// The struct already has room for one character, so the size is counted from the offset of `path`:
// "/tmp" takes 4 + (4 + 1) * 2 = 14 bytes. Returns null when the allocation fails; otherwise the
// caller owns the list.
PIDLIST_ABSOLUTE makeList(const std::u16string& path) {
    const std::size_t bytes = offsetof(ITEMIDLIST, path) + (path.size() + 1) * sizeof(char16_t);
    auto* list = static_cast<ITEMIDLIST*>(std::malloc(bytes));
    if (list == nullptr) {
        return nullptr;
    }
    list->length = static_cast<std::uint32_t>(path.size());
    std::memcpy(list->path, path.data(), path.size() * sizeof(char16_t));
    list->path[path.size()] = 0;
    return list;
}

// Without a trailing separator, so the last part is the folder's name.
fs::path clean(fs::path path) {
    path = path.lexically_normal();
    // "/tmp/" has an empty file name and becomes "/tmp". The root also has an empty file name but
    // no relative part, so it stays "/".
    if (path.filename().empty() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

fs::path toFs(std::u16string_view wide) {
    return fs::path(wideToOsUtf8(wide));
}

std::u16string fromFs(const fs::path& path) {
    return osUtf8ToWide(path.string());
}

// The real location of a folder, for telling loops; the path itself when it cannot be had.
fs::path realLocation(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    return error ? path.lexically_normal() : real;
}

struct Folder {
    fs::path path;
    HTREEITEM item = nullptr;
    // Set once the sub-folders have been asked for, and from the start for a folder that must not
    // be expanded.
    bool filled = false;
};

struct Browser {
    BROWSEINFOW* info = nullptr;
    HWND dialog = nullptr;
    HWND tree = nullptr;
    std::vector<Folder> folders;  // item data is the index
    // Valid when hasChoice is set, which happens when OK is pressed with a folder selected.
    std::u16string chosen;
    bool hasChoice = false;
};

// Null until WM_INITDIALOG has stored the pointer, so handlers for messages that can come earlier
// must test it.
Browser* browserOf(HWND dialog) {
    return reinterpret_cast<Browser*>(GetWindowLongPtr(dialog, DWLP_USER));
}

HTREEITEM addFolder(Browser& b, HTREEITEM parent, const fs::path& path, const std::u16string& label,
                    bool mayHaveChildren) {
    TVINSERTSTRUCTW insert;
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    insert.item.pszText = const_cast<WCHAR*>(label.c_str());
    // The size before push_back is the index the new entry is about to get, so this must be read
    // first.
    insert.item.lParam = static_cast<LPARAM>(b.folders.size());
    insert.item.cChildren = mayHaveChildren ? 1 : 0;
    // The entry goes in before the tree is told, so the index is already valid if the insertion
    // causes a notification. A folder without children starts as filled, which makes fill pass
    // over it.
    b.folders.push_back(Folder{path, nullptr, !mayHaveChildren});
    const auto item = reinterpret_cast<HTREEITEM>(
        SendMessage(b.tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&insert)));
    b.folders.back().item = item;
    return item;
}

// Returns the size of `folders`, an index out of range, when the tree cannot supply the item;
// callers test for that.
std::size_t folderIndex(Browser& b, HTREEITEM item) {
    TVITEMW tv;
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    if (!SendMessage(b.tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv))) {
        return b.folders.size();
    }
    return static_cast<std::size_t>(tv.lParam);
}

// Whether `path` leads back to one of the folders above `item` (or to the folder itself).
bool loopsBack(Browser& b, HTREEITEM item, const fs::path& path) {
    // Real locations are compared because a symbolic link gives the same folder another path. With
    // /a/b/up linking to /a, listing /a/b resolves `up` to /a, which matches an item above, so it
    // gets no expand button and the tree cannot grow without end.
    const fs::path real = realLocation(path);
    for (HTREEITEM up = item; up != nullptr;
         up = reinterpret_cast<HTREEITEM>(
             SendMessage(b.tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(up)))) {
        const std::size_t index = folderIndex(b, up);
        if (index < b.folders.size() && realLocation(b.folders[index].path) == real) {
            return true;
        }
    }
    return false;
}

// Folds the ASCII letters and compares other characters by their UTF-16 value: "B" becomes "b"
// (98) and sorts after "a" (97).
bool lessNoCase(const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
            auto low = [](char16_t c) {
                return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
            };
            return low(x) < low(y);
        });
}

// Lists the sub-folders of folder `index` under its item, once.
void fill(Browser& b, std::size_t index) {
    if (index >= b.folders.size() || b.folders[index].filled) {
        return;
    }
    // Marked before reading, so a folder that cannot be read is not tried again on the next
    // expansion.
    b.folders[index].filled = true;
    // Copied rather than referenced: addFolder appends to `folders`, which may move its elements.
    const fs::path parentPath = b.folders[index].path;
    const HTREEITEM parentItem = b.folders[index].item;
    struct Entry {
        std::u16string name;
        fs::path path;
        bool loops;
    };
    std::vector<Entry> entries;
    std::error_code error;
    // An error while stepping ends the listing, and the entries gathered so far are still shown.
    for (fs::directory_iterator it(parentPath, fs::directory_options::skip_permission_denied,
                                   error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code kindError;
        // is_directory follows symbolic links, so a link to a folder is listed, while a broken
        // link is skipped.
        if (!it->is_directory(kindError) || kindError) {
            continue;
        }
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') {
            continue;  // hidden folders
        }
        entries.push_back({osUtf8ToWide(name), it->path(), loopsBack(b, parentItem, it->path())});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& x, const Entry& y) { return lessNoCase(x.name, y.name); });
    for (const Entry& e : entries) {
        addFolder(b, parentItem, e.path, e.name, !e.loops);
    }
    // The item was inserted with an expand button before its contents were known; this takes the
    // button away.
    if (entries.empty()) {
        TVITEMW tv;
        tv.mask = TVIF_CHILDREN;
        tv.hItem = parentItem;
        tv.cChildren = 0;
        SendMessage(b.tree, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    }
}

// Selects and shows the folder at `path` (made absolute), making the items on the way.
bool selectPath(Browser& b, const std::u16string& wide) {
    std::error_code error;
    const fs::path path = clean(fs::absolute(toFs(wide), error));
    if (error || !fs::is_directory(path, error)) {
        return false;
    }
    // The home folder's branch when the path is inside it, else the root's.
    std::size_t rootIndex = b.folders.size();
    std::size_t best = 0;
    for (std::size_t i = 0; i < b.folders.size(); ++i) {
        const HTREEITEM parent = reinterpret_cast<HTREEITEM>(SendMessage(
            b.tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(b.folders[i].item)));
        // Items without a parent are the top-level branches; the rest cannot serve as a starting
        // point.
        if (parent != nullptr) {
            continue;
        }
        const auto root = b.folders[i].path.lexically_normal();
        const auto relative = path.lexically_relative(root);
        const std::size_t depth = std::distance(root.begin(), root.end());
        // A relative path starting with ".." lies outside this branch. Among those that contain
        // the path the deepest wins: for /home/x/docs, "/home/x" has 3 parts and "/" has 1, so the
        // home branch is used.
        if (!relative.empty() && *relative.begin() != ".." && depth >= best) {
            best = depth;
            rootIndex = i;
        }
    }
    if (rootIndex >= b.folders.size()) {
        return false;
    }
    std::size_t current = rootIndex;
    const fs::path relative = path.lexically_relative(b.folders[rootIndex].path.lexically_normal());
    for (const fs::path& part : relative) {
        // The relative path is "." when the target is the branch's own folder, which is then
        // selected as it is.
        if (part == ".") {
            continue;
        }
        // The children must be listed before the search below, or an ordinary folder would be
        // added by hand and then miss its sorted place.
        fill(b, current);
        const fs::path next = b.folders[current].path / part;
        std::size_t found = b.folders.size();
        for (std::size_t i = 0; i < b.folders.size(); ++i) {
            // Full paths can be compared because fill takes them from an iterator over the
            // parent's path, which joins the parts the same way as `next`.
            if (b.folders[i].path == next) {
                found = i;
            }
        }
        if (found == b.folders.size()) {
            // Not listed (hidden): it still takes its place on the way.
            addFolder(b, b.folders[current].item, next, osUtf8ToWide(part.string()), true);
            found = b.folders.size() - 1;
        }
        current = found;
    }
    SendMessage(b.tree, TVM_SELECTITEM, TVGN_CARET,
                reinterpret_cast<LPARAM>(b.folders[current].item));
    SendMessage(b.tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(b.folders[current].item));
    return true;
}

HTREEITEM selected(const Browser& b) {
    return reinterpret_cast<HTREEITEM>(SendMessage(b.tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

INT_PTR CALLBACK_browserProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Browser* b = browserOf(dialog);
    switch (message) {
        case WM_INITDIALOG: {
            b = reinterpret_cast<Browser*>(lParam);
            // Stored before any item is added, since notifications from the tree need it.
            SetWindowLongPtr(dialog, DWLP_USER, lParam);
            b->dialog = dialog;
            b->tree = GetDlgItem(dialog, kFolderTreeId);
            const char* home = std::getenv("HOME");
            std::error_code error;
            // The home branch is offered when HOME is an absolute path to an existing folder;
            // otherwise the file system is the sole branch.
            if (home != nullptr && home[0] == '/' && fs::is_directory(home, error)) {
                const fs::path homePath = clean(fs::path(home));
                const std::u16string name = osUtf8ToWide(homePath.filename().string());
                addFolder(*b, TVI_ROOT, homePath, u"Home (" + name + u")", true);
            }
            addFolder(*b, TVI_ROOT, fs::path("/"), u"File System", true);
            // Nothing is selected yet; TVN_SELCHANGED or the callback's BFFM_ENABLEOK turns the
            // button on.
            EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
            // Called last, when both the tree and its top-level items exist, so the callback can
            // send BFFM_SETSELECTION at once.
            if (b->info->lpfn != nullptr) {
                b->info->lpfn(dialog, BFFM_INITIALIZED, 0, b->info->lParam);
            }
            return TRUE;
        }
        case BFFM_SETSELECTION: {
            if (b == nullptr) {
                return FALSE;
            }
            // A nonzero wParam says that lParam is a string, zero that it is an item list.
            const std::u16string path =
                wParam != 0 ? std::u16string(reinterpret_cast<LPCWSTR>(lParam) != nullptr
                                                 ? reinterpret_cast<LPCWSTR>(lParam)
                                                 : u"")
                            : PathFromIDList(reinterpret_cast<LPCITEMIDLIST>(lParam));
            // A dialog procedure's return value says just that the message was handled; the sender
            // gets the outcome through DWLP_MSGRESULT.
            SetWindowLongPtr(dialog, DWLP_MSGRESULT, selectPath(*b, path) ? TRUE : FALSE);
            return TRUE;
        }
        case BFFM_ENABLEOK:
            EnableWindow(GetDlgItem(dialog, IDOK), lParam != 0 ? TRUE : FALSE);
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (b == nullptr || header == nullptr || header->hwndFrom != b->tree) {
                return FALSE;
            }
            const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
            // This notification comes before the item opens, so its children are in place when it
            // does. Collapsing needs no work.
            if (header->code == TVN_ITEMEXPANDING && nm->action == TVE_EXPAND) {
                fill(*b, static_cast<std::size_t>(nm->itemNew.lParam));
            } else if (header->code == TVN_SELCHANGED) {
                const bool any = nm->itemNew.hItem != nullptr;
                // Set before the callback runs, so that a BFFM_ENABLEOK sent from inside it has
                // the last word.
                EnableWindow(GetDlgItem(dialog, IDOK), any ? TRUE : FALSE);
                if (any && b->info->lpfn != nullptr) {
                    const std::size_t index = static_cast<std::size_t>(nm->itemNew.lParam);
                    if (index < b->folders.size()) {
                        // The list is lent to the callback for the length of the call; a callback
                        // that wants to keep it must copy it.
                        PIDLIST_ABSOLUTE list = makeList(fromFs(b->folders[index].path));
                        b->info->lpfn(dialog, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list),
                                      b->info->lParam);
                        CoTaskMemFree(list);
                    }
                }
            }
            // Zero lets the expansion go ahead; a nonzero result would forbid it.
            SetWindowLongPtr(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (b == nullptr) {
                return FALSE;
            }
            if (LOWORD(wParam) == IDOK) {
                const HTREEITEM item = selected(*b);
                const std::size_t index =
                    item != nullptr ? folderIndex(*b, item) : b->folders.size();
                // Without a valid selection the dialog stays open and the command still counts as
                // handled.
                if (index < b->folders.size()) {
                    b->chosen = fromFs(b->folders[index].path);
                    b->hasChoice = true;
                    EndDialog(dialog, IDOK);
                }
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// Sizes are in dialog units with a margin of 7: the tree spans 7 + 213 = 220 of the width of 227,
// and the buttons end at 229 + 14 = 243 of the height of 250. A change to one size needs the
// others adjusted.
res::DialogTemplate browserTemplate(const BROWSEINFOW& info) {
    res::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    t.cx = 227;
    t.cy = 250;
    t.caption = kFolderBrowserCaption;
    t.fontFace = u"MS Shell Dlg";
    t.pointSize = 8;
    res::DialogItemTemplate title;
    title.className = u"Static";
    title.id = kFolderTitleId;
    title.text = info.lpszTitle != nullptr ? info.lpszTitle : u"";
    title.x = 7;
    title.y = 7;
    title.cx = 213;
    title.cy = 20;
    // SS_NOPREFIX shows an ampersand in the caller's title as it is instead of underlining the
    // next letter.
    title.style = SS_LEFT | SS_NOPREFIX | WS_VISIBLE;
    t.items.push_back(title);
    res::DialogItemTemplate tree;
    tree.className = u"SysTreeView32";
    tree.id = kFolderTreeId;
    tree.x = 7;
    tree.y = 30;
    tree.cx = 213;
    tree.cy = 190;
    // TVS_SHOWSELALWAYS keeps the chosen folder marked while the focus is on a button.
    tree.style = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_VISIBLE |
                 WS_TABSTOP | WS_BORDER;
    t.items.push_back(tree);
    // Cancel's right edge meets the tree's: 170 + 50 = 220. OK ends at 166, leaving a gap of 4.
    for (const auto& [id, text, x] :
         {std::tuple{IDOK, u"OK", short{116}}, std::tuple{IDCANCEL, u"Cancel", short{170}}}) {
        res::DialogItemTemplate b;
        b.className = u"Button";
        b.id = id;
        b.text = text;
        b.x = x;
        b.y = 229;
        b.cx = 50;
        b.cy = 14;
        b.style = (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_VISIBLE | WS_TABSTOP;
        t.items.push_back(b);
    }
    return t;
}

}  // namespace

// Returns null when the dialog is cancelled or cannot be shown, else a list the caller must free
// with ILFree or CoTaskMemFree. `browser` can live on the stack because the dialog is modal and
// has ended before this function returns.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
    if (info == nullptr) {
        return nullptr;
    }
    Browser browser;
    browser.info = info;
    const res::DialogTemplate t = browserTemplate(*info);
    // The owner may be given as a child control; its top-level window is the one to be blocked
    // while the dialog is open.
    const HWND owner = info->hwndOwner != nullptr ? GetAncestor(info->hwndOwner, GA_ROOT) : nullptr;
    const INT_PTR result = DialogBoxIndirectParam(nullptr, &t, owner, CALLBACK_browserProc,
                                                  reinterpret_cast<LPARAM>(&browser));
    if (result != IDOK || !browser.hasChoice) {
        return nullptr;
    }
    if (info->pszDisplayName != nullptr) {
        const std::u16string name = fromFs(toFs(browser.chosen).filename());
        // The caller's buffer must hold MAX_PATH characters; a longer name is cut to leave room
        // for the terminator.
        const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
        std::copy_n(name.begin(), n, info->pszDisplayName);
        info->pszDisplayName[n] = 0;
    }
    return makeList(browser.chosen);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, WCHAR* path) {
    if (path == nullptr) {
        return FALSE;
    }
    // Emptied first, so the caller has a terminated string even when the call fails.
    path[0] = 0;
    // A path too long for a buffer of MAX_PATH characters is refused, not cut. A length of
    // MAX_PATH - 1 still fits together with its terminator.
    if (list == nullptr || list->length >= static_cast<std::uint32_t>(MAX_PATH)) {
        return FALSE;
    }
    std::memcpy(path, list->path, (list->length + 1) * sizeof(char16_t));
    return TRUE;
}

// Has no length limit, unlike SHGetPathFromIDListW; a null list gives an empty string.
std::u16string PathFromIDList(LPCITEMIDLIST list) {
    return list == nullptr ? std::u16string() : std::u16string(list->path, list->length);
}

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::error_code error;
    // A relative path is resolved against the current directory. The folder need not exist, since
    // nothing here looks for it.
    const fs::path absolute = fs::absolute(toFs(path), error);
    return error ? nullptr : makeList(fromFs(clean(absolute)));
}

// Does the same as CoTaskMemFree, so a list may be released with either; null is allowed.
void ILFree(LPITEMIDLIST list) {
    std::free(list);
}

void CoTaskMemFree(void* memory) {
    std::free(memory);
}

}  // namespace ui
