// The headless host's commands for contacts and comments. Each runs on the UI thread, where the
// store mirror and the contact set live, and answers with one line or a list ended by a line of
// its own.
#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/text/vl_text_utils.h"
#include "headless/headless_host.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "model/c_comment_info.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "photo/image/vl_img.h"

namespace {

// The first word and the rest of the text after one blank.
bool splitFirst(const std::string& text, std::string& first, std::string& rest) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos || blank == 0)
        return false;
    first = text.substr(0, blank);
    rest = text.substr(blank + 1);
    return true;
}

// The address as contacts are stored: without blanks around it, in lower case.
std::u16string normalisedAddress(const std::string& text) {
    std::u16string address = osUtf8ToWide(text);
    trimWhitespace(address);
    toLowerInPlace(address);
    return address;
}

std::vector<VlContact*> membersOf(VlRefVector* vector) {
    std::vector<VlContact*> contacts;
    if (vector == nullptr)
        return contacts;
    for (auto it = vector->begin(); it != vector->end(); ++it)
        if (auto* contact = dynamic_cast<VlContact*>(*it))
            contacts.push_back(contact);
    return contacts;
}

}  // namespace

bool HeadlessHost::handleSocialCommand(const std::string& line) {
    std::string arguments;
    if (argumentsOf(line, "addcontact", arguments)) {
        addContact(arguments);
    } else if (argumentsOf(line, "acceptcontact", arguments)) {
        changeContact("accept", arguments);
    } else if (argumentsOf(line, "blockcontact", arguments)) {
        changeContact("block", arguments);
    } else if (argumentsOf(line, "deletecontact", arguments)) {
        changeContact("delete", arguments);
    } else if (line == "contacts") {
        printContacts();
    } else if (argumentsOf(line, "comment", arguments)) {
        postComment(arguments);
    } else if (argumentsOf(line, "comments", arguments)) {
        printComments(arguments);
    } else if (argumentsOf(line, "markread", arguments)) {
        markRead(arguments);
    } else if (argumentsOf(line, "photos", arguments)) {
        printPhotos(arguments);
    } else if (argumentsOf(line, "share", arguments)) {
        shareAlbum(true, arguments);
    } else if (argumentsOf(line, "unshare", arguments)) {
        shareAlbum(false, arguments);
    } else {
        return false;
    }
    return true;
}

void HeadlessHost::addContact(const std::string& address) {
    VlContact* contact =
        m_mirror != nullptr ? m_mirror->addContact(u"", u"", osUtf8ToWide(address)) : nullptr;
    m_console.writeLine(contact == nullptr ? std::string("contact not added")
                                           : "contact " + wideToOsUtf8(contact->getEmailAddr()) +
                                                 " " + wideToOsUtf8(contact->getPath().getText()));
}

void HeadlessHost::changeContact(const std::string& verb, const std::string& address) {
    VlContact* contact = CContactSet::instance().findContactByEmail(normalisedAddress(address));
    if (m_mirror == nullptr || contact == nullptr) {
        m_console.writeLine("no contact " + address);
        return;
    }
    if (verb == "delete") {
        m_mirror->deleteContact(*contact);
        m_console.writeLine("contact deleted");
        return;
    }
    const bool accept = verb == "accept";
    const bool moved = m_mirror->setContactAccepted(*contact, accept);
    m_console.writeLine(!moved   ? "contact not moved"
                        : accept ? "contact accepted"
                                 : "contact blocked");
}

void HeadlessHost::printContacts() {
    CContactSet& contacts = CContactSet::instance();
    const std::pair<const char*, VlRefVector*> groups[] = {
        {"accepted", contacts.getAcceptedMembers()},
        {"pending", contacts.getPendingMembers()},
        {"blocked", contacts.getBlockedMembers()}};
    for (const auto& [name, members] : groups) {
        for (VlContact* contact : membersOf(members)) {
            CContact* data = CContact::fromObject(*contact);
            const std::u16string shown =
                data != nullptr ? data->getDisplayName(true) : contact->getEmailAddr();
            m_console.writeLine(std::string(name) + " " + wideToOsUtf8(contact->getEmailAddr()) +
                                " | " + wideToOsUtf8(shown) + " | user " +
                                std::to_string(contact->getUserId()));
        }
    }
    m_console.writeLine("end of contacts");
}

void HeadlessHost::postComment(const std::string& arguments) {
    std::string albumPath;
    std::string rest;
    std::string photoPath;
    std::string text;
    VlAlbum* album = nullptr;
    VlPhoto* photo = nullptr;
    if (m_mirror != nullptr && splitFirst(arguments, albumPath, rest) &&
        splitFirst(rest, photoPath, text)) {
        album = m_mirror->getAlbum(VlPath(osUtf8ToWide(albumPath)));
        photo = m_mirror->getPhotoByPath(VlPath(osUtf8ToWide(photoPath)));
    }
    if (album == nullptr || photo == nullptr) {
        m_console.writeLine("comment not posted");
        return;
    }
    m_mirror->postComment(*photo, *album, osUtf8ToWide(text));
    m_console.writeLine("comment posted");
}

void HeadlessHost::printComments(const std::string& albumPath) {
    VlAlbum* album =
        m_mirror != nullptr ? m_mirror->getAlbum(VlPath(osUtf8ToWide(albumPath))) : nullptr;
    if (album != nullptr && album->getComments().isOpen()) {
        VlRefVector& comments = album->getComments();
        for (auto it = comments.begin(); it != comments.end(); ++it) {
            auto* comment = dynamic_cast<VlComment*>(*it);
            if (comment == nullptr)
                continue;
            m_console.writeLine("comment " + std::to_string(it.getKey().rank) + " " +
                                wideToOsUtf8(comment->getCommentedObjPath().getText()) + " " +
                                wideToOsUtf8(comment->getAuthorName()) + " | " +
                                wideToOsUtf8(comment->getComment()));
        }
    }
    m_console.writeLine("end of comments");
}

void HeadlessHost::printPhotos(const std::string& albumPath) {
    CAlbum* node = m_mainDialog.albumSet() != nullptr
                       ? m_mainDialog.albumSet()->findAlbumByPath(VlPath(osUtf8ToWide(albumPath)))
                       : nullptr;
    for (CPhoto* each : node != nullptr ? node->getPhotos() : std::vector<CPhoto*>{}) {
        CommentTile* tile = commentTileOf(each);
        VlPhoto* photo = tile != nullptr ? tile->getStoredPhoto() : nullptr;
        if (photo == nullptr)
            continue;
        const CCommentInfo* info = tile->getCommentInfo();
        const std::size_t count = info != nullptr ? info->getComments().size() : 0;
        std::string line = "photo " + wideToOsUtf8(photo->getPath().getText()) + " | comments " +
                           std::to_string(count);
        if (info != nullptr && info->isUnread())
            line += " unread";
        m_console.writeLine(line);
    }
    m_console.writeLine("end of photos");
}

void HeadlessHost::markRead(const std::string& arguments) {
    std::string albumPath;
    std::string photoPath;
    CommentTile* tile = nullptr;
    if (m_mirror != nullptr && splitFirst(arguments, albumPath, photoPath)) {
        CAlbum* node = m_mainDialog.albumSet()->findAlbumByPath(VlPath(osUtf8ToWide(albumPath)));
        VlPhoto* photo = m_mirror->getPhotoByPath(VlPath(osUtf8ToWide(photoPath)));
        for (CPhoto* each : node != nullptr ? node->getPhotos() : std::vector<CPhoto*>{}) {
            CommentTile* candidate = commentTileOf(each);
            if (candidate != nullptr && photo != nullptr && candidate->getStoredPhoto() == photo)
                tile = candidate;
        }
    }
    if (tile == nullptr || tile->getCommentInfo() == nullptr) {
        m_console.writeLine("no comments");
        return;
    }
    markCommentsRead(*tile);
    m_console.writeLine("marked read");
}

void HeadlessHost::shareAlbum(bool share, const std::string& arguments) {
    std::string albumPath;
    std::string rest;
    VlDatastoreSession* session = m_mirror != nullptr ? m_mirror->applicationSession() : nullptr;
    if (session == nullptr || !splitFirst(arguments, albumPath, rest)) {
        m_console.writeLine("not shared");
        return;
    }
    std::string address = rest;
    std::string message;
    splitFirst(rest, address, message);
    const VlPath path(osUtf8ToWide(albumPath));
    // An album this program does not hold is named by its path alone: whether it may be shared
    // is the service's to decide.
    VlAlbum bare;
    VlAlbum* album = m_mirror->getAlbum(path);
    if (album == nullptr) {
        bare.setPath(path);
        album = &bare;
    }
    const std::u16string recipient = normalisedAddress(address);
    if (share) {
        // Who else may see the album stays as it is.
        const bool restricted = album == &bare || album->isRestricted();
        VlAlbum::shareAlbums({album}, recipient, osUtf8ToWide(message), restricted,
                             !message.empty(), *session);
    } else {
        VlAlbum::unshareAlbums({album}, recipient, *session);
    }
    m_console.writeLine(std::string(share ? "share" : "unshare") + " requested " + albumPath + " " +
                        wideToOsUtf8(recipient));
}
