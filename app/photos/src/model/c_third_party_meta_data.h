// CThirdPartyMetaData: process-wide tables of what other programs told us about photos and
// albums: metadata of photos by source file path, and album names.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// Any thread; each call takes the table's lock.
class CThirdPartyMetaData {
  public:
    // Named values of one photo (caption, keywords, ...).
    using PhotoMetaData = std::map<std::u16string, std::u16string>;

    static CThirdPartyMetaData& instance();

    void setPhotoMetaData(const std::u16string& sourcePath, PhotoMetaData metaData);
    std::optional<PhotoMetaData> getPhotoMetaData(const std::u16string& sourcePath) const;
    void erasePhotoMetaData(const std::u16string& sourcePath);

    void addAlbumName(const std::u16string& name);
    bool hasAlbumName(const std::u16string& name) const;
    void eraseAlbumName(const std::u16string& name);

    // Empties both tables.
    void clear();

  private:
    mutable std::mutex m_mutex;
    std::map<std::u16string, PhotoMetaData> m_photos;
    std::set<std::u16string> m_albumNames;
};
