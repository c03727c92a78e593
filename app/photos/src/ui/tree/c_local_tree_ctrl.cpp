/*
 * Runs a tree of local folders and devices whose contents are found by tasks on a pool. The tasks
 * do not touch the rows: they post batches of names, stamped with a generation number, and the
 * tree's message handlers turn these into rows, dropping a batch whose generation is not the
 * tree's own. Each filled row owns a heap record with its path and kind, and a map leads from a
 * path back to its row. A busy message has to come before the single idle message that each task
 * posts, since painting stays off while the count between them is above zero.
 */
#include "ui/tree/c_local_tree_ctrl.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "device/wia_device.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "platform/c_dir_processor.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/mfc/message_map.h"
#include "startup/registered_messages.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"

using namespace ui;

namespace {

// Called from pool threads too; the static local is initialised once even when two threads arrive
// together.
VlLogger* localTreeLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.CLocalTreeCtrl");
    return s_log;
}

// Pixels a whole wheel notch moves the view.
constexpr int kLocalTreeWheelStep = 10;

}  // namespace

// The separator is added only when the parent does not end in one, so "/" and "home" give "/home",
// not "//home". The results are keys of the path map, where a doubled slash would miss the row.
std::u16string JoinLocalPath(const std::u16string& parent, const std::u16string& name) {
    if (!parent.empty() && parent.back() == u'/') {
        return parent + name;
    }
    return parent + u"/" + name;
}

// Cuts at the last slash: "/media/card" gives "/media", and "/media", whose only slash is at 0,
// gives "/". The root and a string without a slash, such as a bare id, come back unchanged, so a
// caller climbing upwards must stop when the result equals its input.
std::u16string ParentLocalPath(const std::u16string& path) {
    const std::size_t cut = path.rfind(u'/');
    if (cut == std::u16string::npos || path == u"/") {
        return path;
    }
    return cut == 0 ? std::u16string(u"/") : path.substr(0, cut);
}

// ---- The tree ----------------------------------------------------------------------------------

CLocalTreeCtrl::CLocalTreeCtrl() = default;

CLocalTreeCtrl::~CLocalTreeCtrl() = default;

const CRuntimeClass* CLocalTreeCtrl::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CLocalTreeCtrl>("CLocalTreeCtrl", CTreeCtrl::GetThisClass());
    return &c;
}

const CRuntimeClass* CLocalTreeCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CLocalTreeCtrl::GetThisMessageMap() {
    static const MessageMap map{
        CTreeCtrl::GetThisMessageMap(),
        {
            OnMessage(WM_APP_LOCAL_TREE_BUSY, &CLocalTreeCtrl::OnBusy),
            OnMessage(WM_APP_LOCAL_TREE_IDLE, &CLocalTreeCtrl::OnIdle),
            OnMessage(WM_APP_LOCAL_TREE_FOUND, &CLocalTreeCtrl::OnFolderBatch),
            OnMessage(WM_APP_LOCAL_TREE_DEVICES, &CLocalTreeCtrl::OnDeviceBatch),
            OnWmMouseWheel(&CLocalTreeCtrl::OnMouseWheel),
            OnWmDestroy(&CLocalTreeCtrl::OnDestroy),
        }};
    return &map;
}

const MessageMap* CLocalTreeCtrl::GetMessageMap() const {
    return GetThisMessageMap();
}

// The record lives in the row's item data, which can be read only while the window exists. Null
// also means a row that has no record yet or whose record was freed.
CLocalTreeCtrl::ItemInfo* CLocalTreeCtrl::info(HTREEITEM item) const {
    if (item == nullptr || m_hWnd == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<ItemInfo*>(GetItemData(item));
}

// Gives the row a new record, freeing the one it had, and points the path at this row. If two rows
// are given the same path, the later one is what FindItem answers.
void CLocalTreeCtrl::SetItemInfo(HTREEITEM item, const std::u16string& path, int kind) {
    if (item == nullptr) {
        return;
    }
    delete info(item);
    SetItemData(item, reinterpret_cast<DWORD_PTR>(new ItemInfo{path, kind}));
    m_pathItems[path] = item;
}

std::u16string CLocalTreeCtrl::GetItemPath(HTREEITEM item) const {
    const ItemInfo* record = info(item);
    return record != nullptr ? record->path : std::u16string();
}

int CLocalTreeCtrl::GetItemKind(HTREEITEM item) const {
    const ItemInfo* record = info(item);
    return record != nullptr ? record->kind : -1;
}

ImportSourceRecord CLocalTreeCtrl::MakeSourceRecord(HTREEITEM item) const {
    ImportSourceRecord record;
    record.path = GetItemPath(item);
    record.kind = GetItemKind(item);
    // A device row's path holds its id, so the readable name has to come from the row's text.
    if (record.kind == kLocalDeviceItem) {
        record.deviceName = GetItemText(item);
    }
    return record;
}

HTREEITEM CLocalTreeCtrl::FindItem(const std::u16string& path) const {
    const auto found = m_pathItems.find(path);
    return found != m_pathItems.end() ? found->second : nullptr;
}

void CLocalTreeCtrl::DeleteItemAndInfo(HTREEITEM item) {
    if (item == nullptr) {
        return;
    }
    // Records go first, while the child rows can still be walked; deleting the row takes its whole
    // branch with it.
    freeAllInfo(item);
    DeleteItem(item);
}

void CLocalTreeCtrl::freeAllInfo(HTREEITEM item) {
    for (HTREEITEM child = GetChildItem(item); child != nullptr;
         child = GetNextSiblingItem(child)) {
        freeAllInfo(child);
    }
    delete info(item);
    // Zeroing the item data makes info() answer null, so a second pass over the same row deletes
    // nothing.
    SetItemData(item, 0);
}

void CLocalTreeCtrl::ClearPathMap() {
    m_pathItems.clear();
}

void CLocalTreeCtrl::OnDestroy() {
    // The records are reachable only through the control's rows, so they are freed before default
    // handling of the message.
    for (HTREEITEM item = GetRootItem(); item != nullptr; item = GetNextSiblingItem(item)) {
        freeAllInfo(item);
    }
    m_pathItems.clear();
    Default();
}

LRESULT CLocalTreeCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return TreeProcTellingSize(*this, message, wParam, lParam);
}

// Only the step from 0 to 1 turns painting off. With two scans queued the count reaches 2, the
// first idle lowers it to 1 with painting still off, and the second turns it on and repaints.
LRESULT CLocalTreeCtrl::OnBusy(WPARAM, LPARAM) {
    if (m_nBusy == 0) {
        SendMessage(WM_SETREDRAW, FALSE, 0);
    }
    ++m_nBusy;
    return 0;
}

LRESULT CLocalTreeCtrl::OnIdle(WPARAM, LPARAM) {
    if (m_nBusy == 1) {
        SendMessage(WM_SETREDRAW, TRUE, 0);
        Invalidate();
    }
    // An idle without a matching busy leaves the count at 0, never negative.
    if (m_nBusy > 0) {
        --m_nBusy;
    }
    return 0;
}

LRESULT CLocalTreeCtrl::OnFolderBatch(WPARAM, LPARAM) {
    const auto payload = TakeMessagePayload<ValuePayload<LocalFolderBatch>>();
    if (!payload || payload->value().generation != m_generation) {
        return 0;
    }
    const LocalFolderBatch* batch = &payload->value();
    // The parent is looked up by path rather than by a handle kept from the time of queueing; a
    // batch whose parent has no row is dropped.
    const HTREEITEM parent = FindItem(batch->parentPath);
    if (parent == nullptr) {
        return 0;
    }
    bool inserted = false;
    for (const std::u16string& name : batch->names) {
        const std::u16string path = JoinLocalPath(batch->parentPath, name);
        // Scanning a folder again reports names that already have rows; these are kept, along with
        // their children.
        if (FindItem(path) != nullptr) {
            continue;
        }
        const HTREEITEM item =
            InsertItem(name.c_str(), kLocalFolderImage, kLocalFolderImage, parent, TVI_LAST);
        if (item != nullptr) {
            SetItemInfo(item, path, batch->kind);
            inserted = true;
        }
    }
    // Rows are appended at the end, so one sort after the loop puts them in order.
    if (inserted) {
        SortChildren(parent);
    }
    return 0;
}

LRESULT CLocalTreeCtrl::OnDeviceBatch(WPARAM, LPARAM) {
    const auto payload = TakeMessagePayload<ValuePayload<LocalDeviceBatch>>();
    if (!payload || payload->value().generation != m_generation) {
        return 0;
    }
    // Devices lead the tree, in name order.
    HTREEITEM after = TVI_FIRST;
    // Each new row goes after the previous new one, which keeps the batch's order; inserting every
    // row at TVI_FIRST would reverse it.
    for (const auto& [name, id] : payload->value().devices) {
        if (FindItem(id) != nullptr) {
            continue;
        }
        const HTREEITEM item =
            InsertItem(name.c_str(), kLocalDeviceImage, kLocalDeviceImage, TVI_ROOT, after);
        if (item != nullptr) {
            SetItemInfo(item, id, kLocalDeviceItem);
            after = item;
        }
    }
    return 0;
}

BOOL CLocalTreeCtrl::OnMouseWheel(UINT flags, short delta, CPoint point) {
    auto* view = dynamic_cast<CAlbumTree*>(GetParent());
    if (view != nullptr) {
        CRect client;
        view->GetClientRect(&client);
        view->ClientToScreen(&client);
        // The wheel position is in screen coordinates, hence the conversion of the view's
        // rectangle above. The test uses the view, not the tree, because the tree can be taller
        // than what is visible.
        if (client.PtInRect(point)) {
            // The integer division counts whole notches: a delta of 240 gives 20 pixels, and 60
            // gives 0.
            view->ScrollBy(0, delta / 120 * kLocalTreeWheelStep);
            return TRUE;
        }
    }
    if (CVelmorantDlg* content = CVelmorantDlg::instance()) {
        content->RouteMouseWheel(flags, delta, point.x, point.y);
        return TRUE;
    }
    return FALSE;
}

// ---- The scan ----------------------------------------------------------------------------------

CLocalDirectoryTask::CLocalDirectoryTask(std::u16string path, HTREEITEM item, int depth, int kind,
                                         CDirProcessor* processor, HWND tree,
                                         std::uint64_t generation)
    : m_path(std::move(path)),
      m_item(item),
      m_depth(depth),
      m_kind(kind),
      m_processor(processor),
      m_tree(tree),
      m_generation(generation) {}

CLocalDirectoryTask::~CLocalDirectoryTask() {
    // A task cancelled before it ran still owes the tree its idle message.
    postIdleOnce();
}

// Both execute() and the destructor come here. A second idle would use up another task's busy and
// turn painting on too early.
void CLocalDirectoryTask::postIdleOnce() {
    if (!m_idlePosted) {
        m_idlePosted = true;
        ui::PostMessage(m_tree, WM_APP_LOCAL_TREE_IDLE, 0, 0);
    }
}

void CLocalDirectoryTask::execute() {
    // An exception ends the rest of this scan, but batches already posted still arrive and the
    // idle message still follows.
    try {
        listFolder(m_path, m_depth);
    } catch (const std::exception& e) {
        VL_LOG_AT(localTreeLog(), 5, u"Listing a folder failed: " << e.what());
    } catch (...) {
        VL_LOG_AT(localTreeLog(), 5, u"Listing a folder failed");
    }
    postIdleOnce();
}

void CLocalDirectoryTask::listFolder(const std::u16string& path, int depth) {
    if (depth == 0 || m_processor == nullptr) {
        return;
    }
    auto batch = std::make_unique<LocalFolderBatch>();
    batch->generation = m_generation;
    batch->parentPath = path;
    batch->kind = m_kind;
    // Only the scanner gets the trailing slash; the batch keeps the path as given, since the tree
    // looks the parent up by it.
    const std::u16string folder = !path.empty() && path.back() == u'/' ? path : path + u"/";
    processDirectory(m_processor, VlPath(folder), 0, batch.get(), false,
                     static_cast<std::uintptr_t>(m_kind));
    // The sub-folders found here are the rows the tree will have below this one.
    const std::vector<std::u16string> children = batch->names;
    // The names were copied above because the batch is moved away here. Posting before descending
    // lets this folder's rows exist by the time the batches of its sub-folders look for their
    // parent.
    if (!children.empty()) {
        ui::PostMessage(m_tree, WM_APP_LOCAL_TREE_FOUND, 0, 0, ui::MakePayload(std::move(*batch)));
    }
    for (const std::u16string& name : children) {
        // With depth 2 the folder and its direct sub-folders are listed; their own sub-folders
        // arrive with depth 0 and stop.
        listFolder(JoinLocalPath(path, name), depth - 1);
    }
}

// ---- The device listing ------------------------------------------------------------------------

namespace {

constexpr const char16_t* kFolderDevicePrefix = u"folder:";

}  // namespace

CLocalDeviceListTask::CLocalDeviceListTask(HWND tree, std::uint64_t generation,
                                           std::vector<std::u16string> drivePaths)
    : m_tree(tree), m_generation(generation), m_drivePaths(std::move(drivePaths)) {}

CLocalDeviceListTask::~CLocalDeviceListTask() {
    postIdleOnce();
}

void CLocalDeviceListTask::postIdleOnce() {
    if (!m_idlePosted) {
        m_idlePosted = true;
        ui::PostMessage(m_tree, WM_APP_LOCAL_TREE_IDLE, 0, 0);
    }
}

void CLocalDeviceListTask::execute() {
    try {
        std::unique_ptr<WiaDeviceManager> manager;
        std::map<std::u16string, std::u16string> devices;
        // Both calls report success as 0, and the listing runs only once the manager exists. On
        // failure no batch is sent, just the idle message.
        if (createWiaDeviceManager(&manager) == 0 && listWiaDevices(manager.get(), devices) == 0) {
            LocalDeviceBatch batch;
            batch.generation = m_generation;
            const std::u16string prefix = kFolderDevicePrefix;
            for (const auto& [name, id] : devices) {
                // A card the folder provider reports is also a mounted drive: it shows once,
                // as the drive, whose folders can be browsed.
                const bool mountedCard = id.rfind(prefix, 0) == 0 &&
                                         std::find(m_drivePaths.begin(), m_drivePaths.end(),
                                                   id.substr(prefix.size())) != m_drivePaths.end();
                // For the id "folder:/media/card" the part after the prefix, "/media/card", is
                // compared with the drive paths. An id without the prefix is always listed.
                if (!mountedCard) {
                    batch.devices.emplace_back(name, id);
                }
            }
            if (!batch.devices.empty()) {
                ui::PostMessage(m_tree, WM_APP_LOCAL_TREE_DEVICES, 0, 0,
                                ui::MakePayload(std::move(batch)));
            }
        }
    } catch (const std::exception& e) {
        VL_LOG_AT(localTreeLog(), 5, u"Listing the devices failed: " << e.what());
    } catch (...) {
        VL_LOG_AT(localTreeLog(), 5, u"Listing the devices failed");
    }
    // Posted after the batch, so the device rows are inserted before painting can resume.
    postIdleOnce();
}
