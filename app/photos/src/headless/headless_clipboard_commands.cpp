// The headless host's commands for the selection, the clipboard and album moves. Each runs on
// the UI thread and answers with one line; the conversion questions of an album move are asked
// through the host's prompt, which reads the answer from the input.
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "headless/headless_host.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/storage_trouble.h"

namespace {

// The node named by a path or by one of the fixed roots' names.
CAlbum* findNode(CAlbumSet& set, const std::string& name) {
    if (name == "root")
        return set.getRootAlbum();
    if (name == "groups")
        return set.getGroupRoot();
    if (name == "own-groups")
        return set.getOwnGroupsRoot();
    if (name == "received-groups")
        return set.getReceivedGroupsRoot();
    return set.findAlbumByPath(VlPath(osUtf8ToWide(name)));
}

}  // namespace

CAlbum* HeadlessHost::commandNode(const HeadlessCommandLine& line, size_t word) {
    std::string name = line.word(word);
    if (!resolveAlbum(name))
        return nullptr;
    CAlbum* node = findNode(*m_mainDialog.albumSet(), name);
    if (node == nullptr)
        m_console.writeLine("no album " + name);
    return node;
}

void HeadlessHost::selectPhotos(const HeadlessCommandLine& line) {
    // select <album> <index>...: the photos at those places become the selection.
    CAlbumSet* set = m_mainDialog.albumSet();
    CAlbum* album = commandNode(line, 1);
    if (album == nullptr)
        return;
    std::vector<CPhoto*> photos;
    for (const std::string& index : line.wordsFrom(2)) {
        char* end = nullptr;
        const long at = std::strtol(index.c_str(), &end, 10);
        CPhoto* photo =
            end != index.c_str() && *end == '\0' && at >= 0 && at < album->getPhotoCount()
                ? album->getPhoto(static_cast<int>(at))
                : nullptr;
        if (photo == nullptr) {
            m_console.writeLine("no photo " + index);
            return;
        }
        photos.push_back(photo);
    }
    set->selectPhoto(nullptr, album, false, false);
    for (CPhoto* photo : photos)
        set->appendSelection(photo, album);
    set->refreshSelection();
    m_console.writeLine("selected " + std::to_string(set->getSelectionCount()));
}

void HeadlessHost::copyOrCut(const HeadlessCommandLine& line) {
    CAlbumSet* set = m_mainDialog.albumSet();
    const std::string& command = line.word(0);
    set->copySelectionToClipboard();
    set->setCut(command == "cut");
    m_console.writeLine(command + " " + std::to_string(set->getClipboard().size()));
}

void HeadlessHost::paste(const HeadlessCommandLine& line) {
    // paste <album>: into that album, which becomes current with the selection kept.
    CAlbumSet* set = m_mainDialog.albumSet();
    CAlbum* album = commandNode(line, 1);
    if (album == nullptr)
        return;
    set->setCurrentAlbum(album, true);
    // A refused paste shows its warning and changes nothing; the answer says so. "pasted" is
    // said once the store holds every photo's new place, and a paste it refused says why.
    const bool allowed = set->canPaste();
    if (set->paste())
        m_console.writeLine("pasted");
    else
        m_console.writeLine(allowed ? "not pasted" + storage_trouble::suffix() : "not pasted");
}

void HeadlessHost::moveAlbum(const HeadlessCommandLine& line) {
    CAlbumSet* set = m_mainDialog.albumSet();
    CAlbum* album = commandNode(line, 1);
    CAlbum* target = album != nullptr ? commandNode(line, 2) : nullptr;
    if (target == nullptr)
        return;
    // Only the user's own albums move, and only into her own.
    if (!album->isMine() || (target->getStoredAlbum() != nullptr && !target->isMine())) {
        m_console.writeLine("album not moved: you cannot change that album");
        return;
    }
    // A move the person declined, or one to where the album cannot go, moved nothing; one the
    // store refused says why. "moved" is said once the store holds the album's new place.
    m_console.writeLine(
        set->moveAlbumTo(album, target) ? "moved" : "album not moved" + storage_trouble::suffix());
}
