// A main window over a store with something to point at: the user's root, a contact (Ann, user
// 10001, web display name "annweb") whose album "Hike" was received, an own album made on
// demand with photos, and recording stand-ins for desktop programs first on PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "framework/tests/test_process_util.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "user_contacts.h"

namespace photos_ui_test {

// Programs of the test's own first on PATH, each recording its arguments (one a line, then a
// line "--") in <folder>/<name>.calls and exiting 0. PATH comes back at the end of the scope.
class StubPrograms {
  public:
    StubPrograms() {
        const char* path = std::getenv("PATH");
        m_savedPath = path != nullptr ? path : "";
        ::setenv("PATH", (m_dir.path() + ":" + m_savedPath).c_str(), 1);
    }
    ~StubPrograms() { ::setenv("PATH", m_savedPath.c_str(), 1); }
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    // `extra` runs after the recording (shell text, e.g. answers to some arguments).
    void add(const std::string& name, const std::string& extra = "") {
        const std::string file = m_dir.file(name);
        std::ofstream(file) << "#!/bin/sh\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls(name)
                            << "'; done\n"
                            << "printf -- '--\\n' >> '" << calls(name) << "'\n"
                            << extra << "exit 0\n";
        ::chmod(file.c_str(), 0755);
    }
    void remove(const std::string& name) { std::remove(m_dir.file(name).c_str()); }
    std::string calls(const std::string& name) const { return m_dir.file(name + ".calls"); }

    // The recorded runs of `name`, each as its arguments.
    std::vector<std::vector<std::string>> runs(const std::string& name) const {
        std::vector<std::vector<std::string>> all(1);
        std::ifstream in(calls(name));
        for (std::string line; std::getline(in, line);) {
            if (line == "--")
                all.emplace_back();
            else
                all.back().push_back(line);
        }
        all.pop_back();
        return all;
    }

  private:
    vl_test_process::TempDir m_dir;
    std::string m_savedPath;
};

// Stores user 3's contact groups and Ann (user 10001, accepted, web display name "annweb")
// with her album "Hike" that the user received, each through `add`; `prepare` may change the
// album and the share before they are stored.
struct AnnAndHike {
    std::function<void(VlAlbum&)> album;
    std::function<void(VlReceivedShareInfo&)> share;
};
inline void storeAnnAndHike(const std::function<void(std::unique_ptr<VlDatastoreObject>)>& add,
                            const AnnAndHike& prepare = {}) {
    for (auto& group : shareGroupsOfUser3()) {
        add(std::move(group));
    }
    auto hike = std::make_unique<VlAlbum>();
    hike->setPath(VlPath(u"/vl/10001/hike"));
    hike->setDisplayName(u"Hike");
    hike->setAlbumType(6);
    if (prepare.album) {
        prepare.album(*hike);
    }
    VlAlbum* hikeAlbum = hike.get();
    add(std::move(hike));
    auto share = std::make_unique<VlReceivedShareInfo>();
    share->addToCollection(*hikeAlbum, 3);
    if (prepare.share) {
        prepare.share(*share);
    }
    add(std::move(share));
    auto ann = acceptedContact(u"/vl/3/ann", u"a@x.org", 10001, u"Ann", u"Lee", 1);
    ann->setVlDisplay(u"annweb");
    add(std::move(ann));
}

class ContentViewAlbumsFixture : public MainWindowFixture {
  protected:
    void SetUp() override {
        CContactSet::resetForTests();
        finishStartup();
        storeAnnAndHike(
            [this](std::unique_ptr<VlDatastoreObject> object) { add(std::move(object)); });
        becomeReady([](VlPhotosDesktopGlobalPreferences& global) {
            global.setPref(DsCache::kPrefShowAllContacts, true);
        });
    }
    void TearDown() override { CContactSet::resetForTests(); }

    CAlbumSet& albums() { return contentView().albumSet(); }

    void add(std::unique_ptr<VlDatastoreObject> object) {
        addToStore(std::move(object));
        desktop.pumpUntilIdle();
    }

    CAlbum* node(const std::u16string& name) {
        for (CAlbum* album : albums().getAlbums()) {
            if (album->getDisplayName() == name) {
                return album;
            }
        }
        return nullptr;
    }

    // An own album under the root, as the new-album command makes one.
    CAlbum* makeAlbum(const std::u16string& name) {
        const VlPath path =
            storeMirror().createAlbum(name, false, false, albums().getRootAlbum()->getPath());
        desktop.pumpUntilIdle();
        return albums().findAlbumByPath(path);
    }

    // A photo filed in the album; `prepare` may add members to it before it is stored.
    CPhoto* storePhoto(const std::u16string& path, CAlbum* album,
                       const std::function<void(VlPhoto&)>& prepare = {}) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->addMembership(album->getPath(), VlAlbum::kFiles,
                             static_cast<int32_t>(album->getPhotoCount() + 1));
        if (prepare) {
            prepare(*photo);
        }
        add(std::move(photo));
        for (CPhoto* tile : album->getPhotos()) {
            if (tile->getStoredPhoto() != nullptr &&
                tile->getStoredPhoto()->getPath() == VlPath(path)) {
                return tile;
            }
        }
        return nullptr;
    }

    // Chooses `album`'s row in the album tree (tree and current album) and selects exactly
    // `photos` in that order.
    void select(CAlbum* album, const std::vector<CPhoto*>& photos) {
        contentView().OnAlbumTreeSelChanged(reinterpret_cast<ui::HTREEITEM>(album->getTreeItem()));
        albums().clearSelection();
        for (CPhoto* photo : photos) {
            albums().selectPhoto(photo, album, true, false);
        }
        desktop.pumpUntilIdle();
    }
};

}  // namespace photos_ui_test
