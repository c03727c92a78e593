// The folder browser: SHBrowseForFolderW shows a modal dialog with a tree of the file system's
// folders (the home folder and the root, each filled when it is first expanded) and answers an
// item list for the chosen folder, or null when the user cancelled. SHGetPathFromIDListW turns
// the list into the folder's absolute path; the caller frees it with CoTaskMemFree (or
// ILFree).
//
// Only folders are shown; a folder whose real location is one of the folders above it (a
// symbolic link looping back) is shown without anything inside, so no walk follows a loop.
// Paths cross to the file system as UTF-8 and come back as wide text, characters outside the
// Basic Multilingual Plane included. There is no "new folder" button.
//
// The callback hears BFFM_INITIALIZED once the dialog is made (it may answer with
// BFFM_SETSELECTION, wParam TRUE and lParam a path, to select and show a folder) and
// BFFM_SELCHANGED with the item list of each new selection (valid during the call only).
#pragma once

#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;

// Callback messages.
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
// Messages to the browser (block 0x0700): wParam TRUE and lParam a path (LPCWSTR), or wParam
// FALSE and lParam an item list.
inline constexpr UINT BFFM_SETSELECTION = 0x0700;
inline constexpr UINT BFFM_SETSELECTIONW = BFFM_SETSELECTION;
inline constexpr UINT BFFM_ENABLEOK = 0x0701;  // lParam TRUE to enable OK

// The browser dialog's caption and the id of its folder tree.
inline constexpr const char16_t* kFolderBrowserCaption = u"Browse For Folder";
inline constexpr int kFolderTreeId = 0x3741;
inline constexpr int kFolderTitleId = 0x3742;
inline constexpr int MAX_PATH = 260;

struct BROWSEINFOW {
    HWND hwndOwner = nullptr;
    LPCITEMIDLIST pidlRoot = nullptr;  // unused: the tree shows the home folder and the root
    WCHAR* pszDisplayName = nullptr;   // MAX_PATH characters: the chosen folder's name
    LPCWSTR lpszTitle = nullptr;       // the text above the tree
    UINT ulFlags = 0;
    BFFCALLBACK lpfn = nullptr;
    LPARAM lParam = 0;
    int iImage = 0;
};
using BROWSEINFO = BROWSEINFOW;
using LPBROWSEINFOW = BROWSEINFOW*;

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);
// The list's path into `path` (MAX_PATH characters); FALSE (and an empty path) for a null list
// or a path that does not fit.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, WCHAR* path);
// The list's path whatever its length; empty for a null list.
std::u16string PathFromIDList(LPCITEMIDLIST list);
// An item list for `path` (made absolute), to free with CoTaskMemFree.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);
void ILFree(LPITEMIDLIST list);
void CoTaskMemFree(void* memory);

}  // namespace ui
