// CLocalTreeCtrl: the tree of import sources the album tree view shows in import mode: the
// cameras and card readers the device layer reports, the Desktop, the My Pictures folder and
// every mounted drive. Folders are listed lazily, one or two levels ahead of what the user has
// opened, by CLocalDirectoryTasks on the album tree view's private pool of one thread.
//
// Threads. The tree itself is touched on the UI thread only. A scan never reads the tree: it
// lists folders on disk and posts what it found to the tree as one batch per listed folder
// (WM_APP_LOCAL_TREE_FOUND), then WM_APP_LOCAL_TREE_IDLE, which every scan posts once on every
// way out (finished, thrown or cancelled). Each rebuild starts a new generation; batches of an
// older generation insert nothing, so a scan queued before a rebuild cannot add rows under a row
// the rebuild removed. No worker ever waits for the UI thread.
//
// Every row's data is a record owned by the row (its path and kind); the tree also maps each
// path to its row. Rows are deleted only by the rebuild, which empties the map first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/task/vl_task.h"
#include "platform/ui/base/payload.h"
#include "platform/ui/controls/c_tree_ctrl.h"

class CDirProcessor;

// Kind of an import source and of every folder below it.
enum LocalItemKind : int {
    // An ordinary folder: the Desktop, My Pictures, a fixed drive and every folder below them.
    kLocalFolderItem = 0,
    // A removable medium without a "DCIM" folder at its root, and every folder below it.
    kLocalRemovableItem = 1,
    // A camera or card reader of the device layer (its path is the device's id).
    kLocalDeviceItem = 2,
    // A removable medium whose root holds a folder named exactly "DCIM" (a camera card).
    kLocalCardItem = 3,
};

// Images of the local image list.
enum LocalItemImage : int {
    kLocalDeviceImage = 0,
    kLocalDriveImage = 1,
    kLocalFolderImage = 2,
    kLocalDesktopImage = 3,
};

// The source chosen in the tree, posted to the main content view with
// WM_APP_IMPORT_SOURCE_SELECTED as the message's payload (the receiver owns it).
struct ImportSourceRecord {
    std::u16string path;
    // The row's text for a device; empty otherwise.
    std::u16string deviceName;
    int kind = kLocalFolderItem;
};

// Messages of the tree and the one it sends.
inline constexpr ui::UINT WM_APP_IMPORT_SOURCE_SELECTED = 0x8016;
inline constexpr ui::UINT WM_APP_LOCAL_TREE_BUSY = 0x801A;
inline constexpr ui::UINT WM_APP_LOCAL_TREE_IDLE = 0x801B;
// A scan's batch of found folders (payload LocalFolderBatch).
inline constexpr ui::UINT WM_APP_LOCAL_TREE_FOUND = 0x801C;

// The devices a listing found (name, id), in name order (payload LocalDeviceBatch).
inline constexpr ui::UINT WM_APP_LOCAL_TREE_DEVICES = 0x801D;

struct LocalDeviceBatch {
    std::uint64_t generation = 0;
    std::vector<std::pair<std::u16string, std::u16string>> devices;
};

// Folders one scan found in one folder: their names and full paths, in listing order.
struct LocalFolderBatch {
    std::uint64_t generation = 0;
    std::u16string parentPath;
    int kind = kLocalFolderItem;
    std::vector<std::u16string> names;
};

// "/" + name for the root, else parent + "/" + name.
std::u16string JoinLocalPath(const std::u16string& parent, const std::u16string& name);
// The path cut before its last "/": a first-level folder gives "/", "/" itself and a path
// without "/" stay as they are.
std::u16string ParentLocalPath(const std::u16string& path);

class CLocalTreeCtrl : public ui::CTreeCtrl {
  public:
    // The text of the placeholder row of a rebuild; selecting it means nothing.
    static constexpr const char16_t* kDummyItemText = u"dummy_item";

    CLocalTreeCtrl();
    ~CLocalTreeCtrl() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Attaches a new record to the item and maps the path to it.
    void SetItemInfo(ui::HTREEITEM item, const std::u16string& path, int kind);
    // The record's path (empty without one) and kind (-1 without one).
    std::u16string GetItemPath(ui::HTREEITEM item) const;
    int GetItemKind(ui::HTREEITEM item) const;
    // The row of the path, or null.
    ui::HTREEITEM FindItem(const std::u16string& path) const;
    // The source a selected row stands for: its path and kind, and for a device its text as
    // the device's name.
    ImportSourceRecord MakeSourceRecord(ui::HTREEITEM item) const;
    // Frees the item's record and deletes the item; the map is left as it is.
    void DeleteItemAndInfo(ui::HTREEITEM item);
    // Empties the path map (the rebuild, before it deletes every row).
    void ClearPathMap();

    // The generation of the rows now shown; batches of another one are dropped.
    std::uint64_t generation() const { return m_generation; }
    std::uint64_t NewGeneration() { return ++m_generation; }
    // Scans posted busy and not yet idle.
    int busyCount() const { return m_nBusy; }

  protected:
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    ui::LRESULT OnBusy(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnIdle(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnFolderBatch(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnDeviceBatch(ui::WPARAM, ui::LPARAM);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    void OnDestroy();

  private:
    struct ItemInfo {
        std::u16string path;
        int kind = kLocalFolderItem;
    };
    ItemInfo* info(ui::HTREEITEM item) const;
    void freeAllInfo(ui::HTREEITEM parent);

    std::map<std::u16string, ui::HTREEITEM> m_pathItems;
    int m_nBusy = 0;
    std::uint64_t m_generation = 0;
};

// One folder listing of the local tree, run on the album tree view's pool. Lists `path` (depth
// 1) or `path` and its sub-folders (depth 2) and posts each listing's folders to `tree` as a
// batch of `generation`; posts WM_APP_LOCAL_TREE_IDLE exactly once, when it ends or when it is
// deleted without having run.
class CLocalDirectoryTask : public VlTask {
  public:
    CLocalDirectoryTask(std::u16string path, ui::HTREEITEM item, int depth, int kind,
                        CDirProcessor* processor, ui::HWND tree, std::uint64_t generation);
    ~CLocalDirectoryTask() override;
    void execute() override;

  private:
    void listFolder(const std::u16string& path, int depth);
    void postIdleOnce();

    std::u16string m_path;
    ui::HTREEITEM m_item;
    int m_depth;
    int m_kind;
    CDirProcessor* m_processor;
    ui::HWND m_tree;
    std::uint64_t m_generation;
    bool m_idlePosted = false;
};

// Lists the cameras and card readers of the device layer on the album tree view's pool (finding
// them may take seconds) and posts them to `tree` as one batch of `generation`; a card the
// folder provider reports at one of `drivePaths` is left out, as the tree shows it as a drive.
// Posts WM_APP_LOCAL_TREE_IDLE exactly once, as the folder scans do.
class CLocalDeviceListTask : public VlTask {
  public:
    CLocalDeviceListTask(ui::HWND tree, std::uint64_t generation,
                         std::vector<std::u16string> drivePaths);
    ~CLocalDeviceListTask() override;
    void execute() override;

  private:
    void postIdleOnce();

    ui::HWND m_tree;
    std::uint64_t m_generation;
    std::vector<std::u16string> m_drivePaths;
    bool m_idlePosted = false;
};
