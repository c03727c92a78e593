// The album set's photo clipboard and what the user does with photos and albums: cut, copy and
// paste, drag-and-drop with the conversions between group and regular albums, drops of files
// and folders on tree items, and the album chooser.
#include <algorithm>

#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "ports/album_combo_sink.h"
#include "ports/user_prompt.h"

namespace {

// String-table texts of the warnings and questions.
constexpr int kCannotPasteText = 760;
constexpr int kToRegularText = 792;
constexpr int kToRegularCaption = 793;
constexpr int kToGroupText = 794;
constexpr int kToGroupCaption = 795;

}  // namespace

// ---- Clipboard ----------------------------------------------------------------------------------

void CAlbumSet::copySelectionToClipboard() {
    clearClipboard();
    m_clipboard = m_selection;
    if (m_currentAlbum != nullptr && !m_currentAlbum->isReadOnly() && m_currentAlbum->isMine())
        m_clipboardAlbum = m_currentAlbum;
}

void CAlbumSet::clearClipboard() {
    m_clipboardAlbum = nullptr;
    m_clipboard.clear();
    m_cut = false;
}

void CAlbumSet::forgetClipboardPhoto(const CPhoto* photo) {
    std::erase_if(m_clipboard, [photo](const Entry& entry) { return entry.photo == photo; });
}

void CAlbumSet::forgetClipboardAlbum(const CAlbum* node) {
    std::erase_if(m_clipboard, [node](const Entry& entry) { return entry.album == node; });
    if (m_clipboardAlbum == node)
        m_clipboardAlbum = nullptr;
}

bool CAlbumSet::canPaste() const {
    if (!m_clipboard.empty())
        return m_currentAlbum != nullptr && m_currentAlbum->canAddPhotos();
    if (m_clipboardAlbum == nullptr || m_currentAlbum == nullptr)
        return false;
    const CAlbum* from = m_clipboardAlbum;
    const CAlbum* to = m_currentAlbum;
    const int kind = to->getKind();
    const bool targetTakesAlbums =
        kind == CAlbumCommon::kKindOrdinary || kind == CAlbumCommon::kKindRootAlbum ||
        kind == CAlbumCommon::kKindGroupRoot || kind == CAlbumCommon::kKindOwnGroups ||
        kind == CAlbumCommon::kKindReceivedGroups;
    return from->isOrdinaryAlbum() && from->isMine() && to->isMine() && targetTakesAlbums &&
           from != to && !from->contains(to);
}

bool CAlbumSet::paste() {
    if (!canPaste()) {
        if (m_prompt != nullptr)
            m_prompt->message(loadResString(kCannotPasteText),
                              loadResString(res_id::kWarningCaption), UserPrompt::Icon::kWarning);
        return false;
    }
    if (m_clipboard.empty())
        return m_clipboardAlbum != nullptr && moveAlbumTo(m_clipboardAlbum, m_currentAlbum);
    CAlbum* target = m_currentAlbum;
    CPhoto* lastPick = m_selection.empty() ? nullptr : m_selection.back().photo;
    // The transfers change the store, not the list walked here: the tiles follow later.
    const std::vector<Entry> entries = m_clipboard;
    for (const Entry& entry : entries) {
        const bool copy = !m_cut || !entry.photo->canModify();
        CPhoto* before = nextInsertionPoint(entries, lastPick, target);
        // A store that refused one (a full disk) refuses the next: the clipboard stays for a
        // paste once there is room; what moved already is where the store has it.
        if (!transferPhoto(entry.album, before, target, entry.photo, copy))
            return false;
    }
    if (m_cut)
        clearClipboard();
    return true;
}

bool CAlbumSet::isCutPhoto(const CAlbum* album, const CPhoto* photo) const {
    if (!m_cut || photo == nullptr)
        return false;
    const bool listed = std::any_of(
        m_clipboard.begin(), m_clipboard.end(),
        [&](const Entry& entry) { return entry.album == album && entry.photo == photo; });
    return listed && photo->canModify();
}

CPhoto* CAlbumSet::nextInsertionPoint(const std::vector<Entry>& entries, CPhoto* photo,
                                      CAlbum* album) {
    if (photo == nullptr || album == nullptr)
        return nullptr;
    // A drop point outside the album puts the photos at its end.
    int index = album->indexOfPhoto(photo);
    if (index < 0)
        return nullptr;
    for (; index < album->getPhotoCount(); ++index) {
        CPhoto* candidate = album->getPhoto(index);
        const bool moving =
            std::any_of(entries.begin(), entries.end(), [candidate](const Entry& entry) {
                return entry.photo->getStoredPhoto() == candidate->getStoredPhoto();
            });
        if (!moving)
            return candidate;
    }
    return nullptr;
}

// ---- Photos dropped or pasted -------------------------------------------------------------------

bool CAlbumSet::moveSelectionTo(CAlbum* target, bool copy, CPhoto* before) {
    if (target == nullptr)
        return false;
    const std::vector<Entry> entries = m_selection;
    for (const Entry& entry : entries)
        if (!transferPhoto(entry.album, nextInsertionPoint(entries, before, target), target,
                           entry.photo, copy))
            return false;
    return true;
}

bool CAlbumSet::transferPhoto(CAlbum* source, CPhoto* before, CAlbum* target, CPhoto* photo,
                              bool copy) {
    if (source == nullptr || target == nullptr || photo == nullptr)
        return false;
    VlPhoto* stored = photo->getStoredPhoto();
    VlAlbum* to = target->getStoredAlbum();
    if (stored == nullptr || to == nullptr)
        return false;
    VlPhoto* beforeStored = before != nullptr ? before->getStoredPhoto() : nullptr;
    if (source == target) {
        return target->isMine() && to->moveFile(stored, nullptr, beforeStored);
    }
    DsCache* mirror = DsCache::instance();
    VlAlbum* from = source->getStoredAlbum();
    if (target->isMine()) {
        if (source->isMine() && from != nullptr) {
            const bool saved = copy ? to->insertFile(stored, beforeStored)
                                    : from->moveFile(stored, to, beforeStored);
            if (!saved)
                return false;
        } else if (mirror != nullptr) {
            mirror->copyPhotoToAlbum(*stored, *to, beforeStored);
        } else {
            return false;
        }
    } else {
        if (!target->membersCanAddPhotos() || mirror == nullptr)
            return false;
        mirror->replicatePhoto(*to, *stored, beforeStored);
    }
    target->markUnannounced();
    return true;
}

// ---- Albums dropped or pasted -------------------------------------------------------------------

bool CAlbumSet::ask(int textId, int captionId) const {
    if (m_prompt == nullptr)
        return false;
    return m_prompt->ask(loadResString(static_cast<ui::UINT>(textId)),
                         loadResString(static_cast<ui::UINT>(captionId)));
}

bool CAlbumSet::moveStoredAlbum(CAlbum* node, CAlbum* from, CAlbum* to) {
    if (node == nullptr || from == nullptr || to == nullptr)
        return false;
    if (from == to)
        return true;  // where it goes already
    VlAlbum* member = node->getStoredAlbum();
    VlAlbum* fromAlbum = from->getStoredAlbum();
    VlAlbum* toAlbum = to->getStoredAlbum();
    if (member == nullptr || fromAlbum == nullptr || toAlbum == nullptr)
        return false;
    return fromAlbum->moveCollection(member, toAlbum);
}

bool CAlbumSet::moveAlbumTo(CAlbum* node, CAlbum* target) {
    // Only the user's own albums move; the root album never does.
    if (node == nullptr || target == nullptr || node->getStoredAlbum() == nullptr ||
        !node->isOrdinaryAlbum() || !node->isMine() || m_rootAlbum == nullptr)
        return false;
    DsCache* mirror = DsCache::instance();
    VlDatastoreSession* session = mirror != nullptr ? mirror->applicationSession() : nullptr;
    if (session == nullptr)
        return false;
    VlAlbum* stored = node->getStoredAlbum();
    CAlbum* root = m_rootAlbum;
    if (node->isGroupAlbum()) {
        if (target->isGroupNode())
            return false;
        // Only the user's own albums (or its root album) take an album.
        if (target != root && (target->getStoredAlbum() == nullptr || !target->isMine()))
            return false;
        if (!ask(kToRegularText, kToRegularCaption))
            return false;
        if (!stored->setGroupAlbum(false, false, *session))
            return false;
        return target == root || moveStoredAlbum(node, root, target);
    }
    CAlbum* parent = node->parentAlbum();
    if (target->isGroupNode()) {
        if (!ask(kToGroupText, kToGroupCaption))
            return false;
        // The flag goes first: the moves save the album from copies of its record, and a copy
        // taken before the flag would overwrite it.
        if (!stored->setGroupAlbum(true, true, *session))
            return false;
        // A group album has no sub-albums and sits in the root album's collections.
        const std::vector<CAlbumCommon*> children = node->getChildren();
        for (CAlbumCommon* child : children)
            if (!moveStoredAlbum(static_cast<CAlbum*>(child), node, parent))
                return false;
        return moveStoredAlbum(node, parent, root);
    }
    // An album cannot go below itself, nor into another user's album.
    if (target == node || node->contains(target) || target == parent)
        return false;
    if (target->getStoredAlbum() == nullptr || !target->isMine())
        return false;
    return moveStoredAlbum(node, parent, target);
}

// ---- Files and folders dropped on tree items ----------------------------------------------------

CAlbum* CAlbumSet::findAlbumByTreeItem(std::uintptr_t item) const {
    if (item == 0)
        return nullptr;
    for (CAlbum* node : m_albums)
        if (node->getTreeItem() == item)
            return node;
    return nullptr;
}

void CAlbumSet::dropFileOnItem(std::uintptr_t item, const VlPath& file) {
    DsCache* mirror = DsCache::instance();
    if (m_rootAlbum == nullptr || mirror == nullptr)
        return;
    CAlbum* node = findAlbumByTreeItem(item);
    VlPath album;
    if (node != nullptr && node != m_rootAlbum) {
        // Only albums take files.
        if (node->getStoredAlbum() == nullptr)
            return;
        album = node->getStoredAlbum()->getPath();
    }
    mirror->queueStoreNewPhoto(file, album, VlPath());
}

void CAlbumSet::dropFolderOnItem(std::uintptr_t item, const VlPath& folder) {
    DsCache* mirror = DsCache::instance();
    if (m_rootAlbum == nullptr || mirror == nullptr)
        return;
    CAlbum* node = findAlbumByTreeItem(item);
    if (node == nullptr)
        node = m_rootAlbum;
    if (node->getStoredAlbum() == nullptr)
        return;
    mirror->startFolderImport(folder, true, node->isMineNotGroup(),
                              node->getStoredAlbum()->getPath());
}

// ---- The album chooser --------------------------------------------------------------------------

void fillAlbumCombo(AlbumComboSink& combo, CAlbum* node, int indent, bool includeOther) {
    if (node == nullptr)
        return;
    node->setItemIndex(-1);
    const bool listed = node->isOrdinaryAlbum() ? node->canAddPhotos() : includeOther;
    int childIndent = indent;
    if (listed) {
        // The tree shows every node with its icon as both images.
        const int image = getAlbumIconIndex(node);
        node->setItemIndex(combo.AppendItem(node->getDisplayName(), image, image, indent));
        childIndent = indent + 1;
    }
    for (CAlbumCommon* child : node->getChildren())
        fillAlbumCombo(combo, static_cast<CAlbum*>(child), childIndent, false);
}
