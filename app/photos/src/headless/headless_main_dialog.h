// HeadlessMainDialog: the main dialog of the host without a display. It holds the album set and
// plays the album tree control for it, keeping the items in memory so that a command can print
// the tree as a window would show it. The views' notifications have nothing to draw here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"
#include "ports/album_tree_sink.h"
#include "ports/main_view_sink.h"

class CAlbumSet;
class DsCache;

class HeadlessMainDialog : public MainViewSink, public AlbumTreeSink {
  public:
    HeadlessMainDialog();
    ~HeadlessMainDialog() override;

    // Registers the album set with the mirror (once, before the mirror's queries start) and
    // connects the import's questions to this dialog.
    void registerAlbumSet(DsCache& mirror);
    CAlbumSet* albumSet() const { return m_albumSet.get(); }
    // Where the dialog's notices go (the host prints them as "notice <text>").
    void setNoticeWriter(std::function<void(const std::u16string&)> writer) {
        m_noticeWriter = std::move(writer);
    }

    // One line per tree item in display order, indented two blanks per depth:
    // "<name> | kind <k> | <path> | <status text> | icon <i> | photos <tile count>" (the status
    // text's sharing part reads "sharing not known yet" where the tree control draws "???"),
    // each album followed by one line per tile of its node one step deeper: "tile <photo path>"
    // (with " | no stored photo" when the tile's stored photo has gone).
    std::vector<std::string> describeTree() const;
    // The albums in the tree shown under `name`, each once.
    std::vector<VlPath> albumsNamed(const std::u16string& name) const;

    // MainViewSink
    PhotosViewSink* currentPhotoView() override { return nullptr; }
    void ReloadViews() override {}
    HeaderFonts headerFonts() override { return {}; }
    // The album's status text is taken again (its sharing may have changed), as the window's
    // tree row does.
    void OnAlbumUpdated(CAlbum* album) override;
    void OnAlbumChanged(VlContact*) override {}
    void OnPhotoChanged(CPhoto*) override {}
    void OnPhotoAdded(CPhoto*, CAlbum*, bool) override {}
    void OnPhotoRemoved(CAlbum*) override {}
    void OnCommentUpdated(CPhoto*) override {}
    void OnShareListChanged(const std::vector<VlAlbum*>&, VlDatastoreObject*) override {}
    // Where the window pops up its notice that another user shared an album with the user,
    // this dialog hands "<sharer's address> shared <album name> with you" to the notice writer,
    // once per received album, whichever of the album's node, its received-share record and
    // its share-list element came last.
    void OnRefVectorMemberAdded(VlAlbum* album, VlShareListElem* element) override;
    void UpdatePendingShares() override {}
    void OnPendingSharesChanged() override {}
    void ShowAccountFullDialog() override {}
    void InvalidateAlbumViews(CAlbum* album) override { tellSharedWithMe(album); }
    void OnSelectionChanged() override {}
    void OnCommentsChanged() override {}
    void UpdateNewCommentsButton(bool) override {}
    void LaunchAccountLink(int) override {}
    // Without an import pane its check box stands checked: originals are kept whenever the
    // account has room for them at all.
    bool IsBackupOriginalsOn() override;

    // AlbumTreeSink
    Item InsertItem(const std::u16string& text, int image, int selectedImage, Item parent) override;
    void SetItemHeight(Item, int) override {}
    void SetItemData(Item item, CAlbum* album) override;
    void SetItemState(Item, uint32_t, uint32_t) override {}
    void DeleteItem(Item item) override;
    void EnsureVisible(Item) override {}
    void SortChildren(Item parent) override;
    void SelectAlbumItem(CAlbum* album) override;
    void Repaint() override {}

  private:
    struct TreeItem {
        std::u16string text;
        Item parent = 0;
        CAlbum* album = nullptr;
        std::vector<Item> children;
    };
    void describe(Item item, int depth, std::vector<std::string>& lines) const;
    // The notice that another user shared the album, when it is due.
    void tellSharedWithMe(CAlbum* album);

    std::unique_ptr<CAlbumSet> m_albumSet;
    DsCache* m_mirror = nullptr;
    std::function<void(const std::u16string&)> m_noticeWriter;
    // Item 0 is the tree's invisible root.
    std::map<Item, TreeItem> m_items;
    Item m_nextItem = 1;
};
