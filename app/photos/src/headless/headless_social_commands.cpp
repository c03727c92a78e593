// The headless host's commands for contacts and comments. Each runs on the UI thread, where the
// store mirror and the contact set live, and answers with one line or a list ended by a line of
// its own.
#include <cstdint>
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
#include "platform/res_lookup.h"
#include "platform/storage_trouble.h"
#include "platform/win32_helpers.h"

namespace {

constexpr uint32_t kUnknownUser = 0xFFFFFFFF;
// The album header's notification question, its caption, and the text for a notice that could
// not be stored.
constexpr ui::UINT kNoticeQuestionId = 772;
constexpr ui::UINT kNoticeCaptionId = 308;
constexpr ui::UINT kNoticeNotSavedId = 3901;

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

void HeadlessHost::addContact(const HeadlessCommandLine& line) {
    const std::string address = line.rest(1);
    VlContact* contact =
        m_mirror != nullptr ? m_mirror->addContact(u"", u"", osUtf8ToWide(address)) : nullptr;
    m_console.writeLine(contact == nullptr ? "contact not added" + storage_trouble::suffix()
                                           : "contact " + wideToOsUtf8(contact->getEmailAddr()) +
                                                 " " + wideToOsUtf8(contact->getPath().getText()));
}

void HeadlessHost::changeContact(const HeadlessCommandLine& line) {
    // "acceptcontact", "blockcontact" or "deletecontact".
    const std::string verb = line.word(0).substr(0, line.word(0).size() - 7);
    const std::string address = line.rest(1);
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

void HeadlessHost::printContacts(const HeadlessCommandLine&) {
    CContactSet& contacts = CContactSet::instance();
    const std::pair<const char*, VlRefVector*> groups[] = {
        {"accepted", contacts.getAcceptedMembers()},
        {"pending", contacts.getPendingMembers()},
        {"blocked", contacts.getBlockedMembers()}};
    for (const auto& [name, members] : groups) {
        for (VlContact* contact : membersOf(members)) {
            // A contact the service has not matched to one of its users has no user id yet
            // (all bits set): "unknown", not a number nobody has.
            const uint32_t user = contact->getUserId();
            m_console.writeLine(
                std::string(name) + " " + wideToOsUtf8(contact->getEmailAddr()) + " | " +
                wideToOsUtf8(contact->getDisplayName()) + " | user " +
                (user == kUnknownUser ? std::string("unknown") : std::to_string(user)));
        }
    }
    m_console.writeLine("end of contacts");
}

void HeadlessHost::postComment(const HeadlessCommandLine& line) {
    std::string albumPath = line.word(1);
    if (!resolveAlbum(albumPath))
        return;
    const std::u16string text = osUtf8ToWide(line.rest(3));
    // As the comment box refuses it: a comment of blanks says nothing.
    if (!hasText(text)) {
        m_console.writeLine("comment not posted: the text is blank");
        return;
    }
    VlAlbum* album = nullptr;
    VlPhoto* photo = nullptr;
    if (m_mirror != nullptr) {
        album = m_mirror->getAlbum(VlPath(osUtf8ToWide(albumPath)));
        photo = m_mirror->getPhotoByPath(VlPath(osUtf8ToWide(line.word(2))));
    }
    if (album == nullptr || photo == nullptr) {
        m_console.writeLine("comment not posted");
        return;
    }
    m_mirror->postComment(*photo, *album, text);
    m_console.writeLine("comment posted");
}

void HeadlessHost::printComments(const HeadlessCommandLine& line) {
    std::string albumPath = line.word(1);
    if (!resolveAlbum(albumPath))
        return;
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

CAlbum* HeadlessHost::shownAlbum(const std::string& albumPath) {
    return m_mainDialog.albumSet() != nullptr
               ? m_mainDialog.albumSet()->findAlbumByPath(VlPath(osUtf8ToWide(albumPath)))
               : nullptr;
}

void HeadlessHost::printPhotos(const HeadlessCommandLine& line) {
    std::string albumPath = line.word(1);
    if (!resolveAlbum(albumPath))
        return;
    CAlbum* node = shownAlbum(albumPath);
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

void HeadlessHost::markRead(const HeadlessCommandLine& line) {
    std::string albumPath = line.word(1);
    if (!resolveAlbum(albumPath))
        return;
    const std::string& photoPath = line.word(2);
    CommentTile* tile = nullptr;
    if (m_mirror != nullptr) {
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

void HeadlessHost::shareAlbum(const HeadlessCommandLine& line) {
    const bool share = line.word(0) == "share";
    std::string albumPath = line.word(1);
    if (!resolveAlbum(albumPath))
        return;
    VlDatastoreSession* session = m_mirror != nullptr ? m_mirror->applicationSession() : nullptr;
    if (session == nullptr) {
        m_console.writeLine("not shared");
        return;
    }
    const std::string& address = line.word(2);
    const std::string message = line.rest(3);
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
    // Another user's album that the user holds shares only when its owner let her reshare it
    // (the window offers no share for it); one she does not hold is the service's to judge,
    // and its refusal comes back as a message.
    const CAlbum* node = m_mainDialog.albumSet()->findAlbumByPath(path);
    if (share && node != nullptr && !node->canReshare()) {
        m_console.writeLine("share refused " + albumPath + ": you cannot share that album");
        return;
    }
    // Who may see an album is its owner's to change: another user's album never unshares.
    if (!share && node != nullptr && !node->isMine()) {
        m_console.writeLine("unshare refused " + albumPath + ": you cannot change that album");
        return;
    }
    // As the share wizard does, a new recipient becomes a contact (the user herself does not).
    if (share && recipient != m_mirror->selfAddress() &&
        m_mirror->addShareRecipient(recipient) == nullptr) {
        m_console.writeLine("share refused " + albumPath + ": " + wideToOsUtf8(recipient) +
                            " cannot be a contact");
        return;
    }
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

void HeadlessHost::sendNewPhotoNotice(const HeadlessCommandLine& line) {
    std::string albumPath = line.word(1);
    if (!resolveAlbum(albumPath))
        return;
    CAlbum* node = shownAlbum(albumPath);
    VlAlbum* stored = node != nullptr ? node->getStoredAlbum() : nullptr;
    // As the album's header: the button is there only while it has photos to announce.
    if (m_mirror == nullptr || stored == nullptr || !node->hasUnannouncedPhotos()) {
        m_console.writeLine("notice refused " + albumPath + ": no new photos to announce");
        return;
    }
    if (!m_prompt.ask(loadResString(kNoticeQuestionId), loadResString(kNoticeCaptionId))) {
        m_console.writeLine("notice not sent");
        return;
    }
    if (!m_mirror->sendNewPhotoNotice(*stored)) {
        m_prompt.message(loadResString(kNoticeNotSavedId), loadResString(kNoticeCaptionId),
                         UserPrompt::Icon::kError);
        m_console.writeLine("notice not sent");
        return;
    }
    m_console.writeLine("notice requested " + albumPath);
}
