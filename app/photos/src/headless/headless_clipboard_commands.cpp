// The headless host's commands for the selection, the clipboard and album moves. Each runs on
// the UI thread and answers with one line; the conversion questions of an album move are asked
// through the host's prompt, which reads the answer from the input.
#include <sstream>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "headless/headless_host.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"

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

bool HeadlessHost::handleClipboardCommand(const std::string& line) {
    CAlbumSet* set = m_mainDialog.albumSet();
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command != "select" && command != "cut" && command != "copy" && command != "paste" &&
        command != "movealbum")
        return false;
    if (set == nullptr) {
        m_console.writeLine("no albums");
        return true;
    }
    if (command == "select") {
        // select <album> <index>...: the photos at those places become the selection.
        std::string albumName;
        words >> albumName;
        CAlbum* album = findNode(*set, albumName);
        if (album == nullptr) {
            m_console.writeLine("no album " + albumName);
            return true;
        }
        std::vector<CPhoto*> photos;
        for (std::string index; words >> index;) {
            char* end = nullptr;
            const long at = std::strtol(index.c_str(), &end, 10);
            CPhoto* photo = *end == '\0' && at >= 0 && at < album->getPhotoCount()
                                ? album->getPhoto(static_cast<int>(at))
                                : nullptr;
            if (photo == nullptr) {
                m_console.writeLine("no photo " + index);
                return true;
            }
            photos.push_back(photo);
        }
        set->selectPhoto(nullptr, album, false, false);
        for (CPhoto* photo : photos)
            set->appendSelection(photo, album);
        set->refreshSelection();
        m_console.writeLine("selected " + std::to_string(set->getSelectionCount()));
    } else if (command == "cut" || command == "copy") {
        set->copySelectionToClipboard();
        set->setCut(command == "cut");
        m_console.writeLine(command + " " + std::to_string(set->getClipboard().size()));
    } else if (command == "paste") {
        // paste <album>: into that album, which becomes current with the selection kept.
        std::string albumName;
        words >> albumName;
        CAlbum* album = findNode(*set, albumName);
        if (album == nullptr) {
            m_console.writeLine("no album " + albumName);
            return true;
        }
        set->setCurrentAlbum(album, true);
        // A refused paste shows its warning and changes nothing; the answer says so.
        const bool allowed = set->canPaste();
        set->paste();
        m_console.writeLine(allowed ? "pasted" : "not pasted");
    } else {
        // movealbum <album> <target>
        std::string albumName;
        std::string targetName;
        words >> albumName >> targetName;
        CAlbum* album = findNode(*set, albumName);
        CAlbum* target = findNode(*set, targetName);
        if (album == nullptr || target == nullptr) {
            m_console.writeLine("no album " + (album == nullptr ? albumName : targetName));
            return true;
        }
        set->moveAlbumTo(album, target);
        m_console.writeLine("moved");
    }
    return true;
}
