/*
 * Keeps an in-memory album tree in place of a tree control and turns it into text lines. The album
 * set is given this object as its tree and reaches it through InsertItem, SetItemData,
 * SortChildren and DeleteItem, which all work on one map from item handle to node. describeTree
 * and albumsNamed read that same map. registerAlbumSet ties the album set and two import callbacks
 * to a mirror, and the backup decision depends on the mirror it stores.
 */
#include "headless/headless_main_dialog.h"

#include <algorithm>

#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"

HeadlessMainDialog::HeadlessMainDialog() : m_albumSet(std::make_unique<CAlbumSet>(*this)) {
    // Handle 0 is the root. It has to exist before the album set receives the tree, because
    // InsertItem rejects a parent it cannot find.
    m_items[0] = TreeItem{};
    m_albumSet->setTree(this, 0);
}

// Defined here, where CAlbumSet is a complete type, as the unique_ptr needs in order to delete it.
HeadlessMainDialog::~HeadlessMainDialog() = default;

void HeadlessMainDialog::registerAlbumSet(DsCache& mirror) {
    m_mirror = &mirror;
    mirror.registerAlbumSet(m_albumSet.get());
    // Starts from the mirror's current interface and replaces two callbacks, so the others stay as
    // they were. Both capture this object, which must therefore outlive their use.
    DsCache::ImportInterface import = mirror.importInterface();
    import.isBackupOriginalsOn = [this] { return IsBackupOriginalsOn();
};
import.showAccountFullDialog = [this] { ShowAccountFullDialog();
}
;
mirror.setImportInterface(std::move(import));
}

void HeadlessMainDialog::OnAlbumUpdated(CAlbum* album) {
    if (album != nullptr)
        album->updateStatusText(false, true);
}

// The event carries a stored album, while the notice belongs to the tree's album, so the path
// links the two.
void HeadlessMainDialog::OnRefVectorMemberAdded(VlAlbum* album, VlShareListElem*) {
    if (album != nullptr)
        tellSharedWithMe(m_albumSet->findAlbumByPath(album->getPath()));
}

void HeadlessMainDialog::tellSharedWithMe(CAlbum* album) {
    if (album == nullptr)
        return;
    const std::u16string sender = album->takeSharedWithMeNotice();
    // With sender "ann" and an album shown as "Trip", the writer receives "ann shared Trip with
    // you".
    if (!sender.empty() && m_noticeWriter)
        m_noticeWriter(sender + u" shared " + album->getDisplayName() + u" with you");
}

bool HeadlessMainDialog::IsBackupOriginalsOn() {
    // As the window decides outside import mode: always on an unlimited plan, never without a
    // quota for originals, and on a limited plan or one not yet known as the person chose. A
    // plan not yet known is no unlimited one: her originals would go up against her choice.
    const int kind = m_mirror != nullptr ? m_mirror->getOriginalsQuotaKind() : 0;
    if (kind == 0 || kind == 2) {
        return kind == 0;
    }
    constexpr int kUploadOriginalsPref = 5;  // "PREF_UPLOAD_ORIGINALS"
    // m_mirror cannot be null here: without a mirror the kind is 0, which has already returned
    // true. Missing preferences count as off.
    const VlPhotosDesktopGlobalPreferences* global = m_mirror->globalPreferences();
    return global != nullptr && global->getPref(kUploadOriginalsPref);
}

// Returns 0 for an unknown parent. The new node has no album until SetItemData, and until then
// describe prints its text.
AlbumTreeSink::Item HeadlessMainDialog::InsertItem(const std::u16string& text, int, int,
                                                   Item parent) {
    auto found = m_items.find(parent);
    if (found == m_items.end())
        return 0;
    const Item item = m_nextItem++;
    found->second.children.push_back(item);
    TreeItem entry;
    entry.text = text;
    entry.parent = parent;
    m_items[item] = std::move(entry);
    return item;
}

void HeadlessMainDialog::SetItemData(Item item, CAlbum* album) {
    auto found = m_items.find(item);
    // The bare pointer is dereferenced later by sorting, naming and describing, so the album must
    // live as long as the item refers to it.
    if (found != m_items.end())
        found->second.album = album;
}

void HeadlessMainDialog::DeleteItem(Item item) {
    auto found = m_items.find(item);
    if (found == m_items.end() || item == 0)
        return;
    // A tree control deletes an item's children with it.
    const std::vector<Item> children = found->second.children;
    // Walks a copy, since each nested call erases its child from this node's own list.
    for (Item child : children)
        DeleteItem(child);
    auto parent = m_items.find(found->second.parent);
    if (parent != m_items.end()) {
        std::vector<Item>& siblings = parent->second.children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    }
    m_items.erase(item);
}

void HeadlessMainDialog::SortChildren(Item parent) {
    auto found = m_items.find(parent);
    if (found == m_items.end())
        return;
    std::vector<Item>& children = found->second.children;
    // Stable, so albums that compareAlbums ranks equal keep their previous order.
    std::stable_sort(children.begin(), children.end(), [this](Item a, Item b) {
        const CAlbum* left = m_items.at(a).album;
        const CAlbum* right = m_items.at(b).album;
        if (left == nullptr || right == nullptr)
            return false;
        return compareAlbums(left, right);
    });
}

void HeadlessMainDialog::SelectAlbumItem(CAlbum* album) {
    if (album != nullptr)
        m_albumSet->setCurrentAlbum(album, false);
}

std::vector<std::string> HeadlessMainDialog::describeTree() const {
    std::vector<std::string> lines;
    for (Item child : m_items.at(0).children)
        describe(child, 0, lines);
    return lines;
}

std::vector<VlPath> HeadlessMainDialog::albumsNamed(const std::u16string& name) const {
    std::vector<VlPath> found;
    for (const auto& [item, entry] : m_items) {
        if (entry.album == nullptr || entry.album->getDisplayName() != name)
            continue;
        const VlPath path = entry.album->getPath();
        // Several items may show one album. Listing its path once keeps a repeated item from
        // making the name look ambiguous.
        if (std::find(found.begin(), found.end(), path) == found.end())
            found.push_back(path);
    }
    return found;
}

namespace {

// The album's status text; the tree control's "???" for a sharing state not known yet (an
// album whose record has not arrived) is spelt out for the reader.
std::string statusColumn(const std::u16string& status) {
    static constexpr std::u16string_view kUnknown = u" | ???";
    if (status.ends_with(kUnknown))
        return wideToOsUtf8(status.substr(0, status.size() - kUnknown.size())) +
               " | sharing not known yet";
    return wideToOsUtf8(status);
}

}  // namespace

// Writes the node, then its tiles, then its child items, two blanks per level. An album at depth 1
// is indented by 2, its tiles and child albums by 4.
void HeadlessMainDialog::describe(Item item, int depth, std::vector<std::string>& lines) const {
    const TreeItem& entry = m_items.at(item);
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    if (entry.album == nullptr) {
        line += wideToOsUtf8(entry.text);
    } else {
        line += wideToOsUtf8(entry.album->getDisplayName()) + " | kind " +
                std::to_string(entry.album->getKind()) + " | " +
                wideToOsUtf8(entry.album->getPath().getText()) + " | " +
                statusColumn(entry.album->getStatusText()) + " | icon " +
                std::to_string(getAlbumIconIndex(entry.album)) + " | photos " +
                std::to_string(entry.album->getPhotoCount());
    }
    lines.push_back(std::move(line));
    if (entry.album != nullptr) {
        // The node's tiles in their list order, indented one step below the album. A tile whose
        // stored photo went away still shows, under the path its album entry names.
        const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
        for (int i = 0; i < entry.album->getPhotoCount(); ++i) {
            const CPhoto* tile = entry.album->getPhoto(i);
            const VlPhoto* stored = tile->getStoredPhoto();
            lines.push_back(indent + "tile " +
                            wideToOsUtf8(stored != nullptr ? stored->getPath().getText()
                                                           : tile->getReference().path.getText()) +
                            (stored != nullptr ? "" : " | no stored photo"));
        }
    }
    for (Item child : entry.children)
        describe(child, depth + 1, lines);
}
