/*
 * Holds two independent in-memory tables, photo metadata and album names, behind one mutex. Each
 * call locks for its whole body, so single calls are atomic, but a get followed by a set is not.
 */
#include "model/c_third_party_meta_data.h"

#include <utility>

CThirdPartyMetaData& CThirdPartyMetaData::instance() {
    // Allocated once and never deleted, so code running during static destruction at exit can
    // still use it.
    static CThirdPartyMetaData* const s_instance = new CThirdPartyMetaData();
    return *s_instance;
}

void CThirdPartyMetaData::setPhotoMetaData(const std::u16string& sourcePath,
                                           PhotoMetaData metaData) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole earlier map for this path; old and new values are not merged.
    m_photos[sourcePath] = std::move(metaData);
}

std::optional<CThirdPartyMetaData::PhotoMetaData> CThirdPartyMetaData::getPhotoMetaData(
    const std::u16string& sourcePath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_photos.find(sourcePath);
    if (it == m_photos.end())
        return std::nullopt;
    // Copied while the lock is held, so a later erase cannot invalidate the caller's result.
    return it->second;
}

void CThirdPartyMetaData::erasePhotoMetaData(const std::u16string& sourcePath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_photos.erase(sourcePath);
}

void CThirdPartyMetaData::addAlbumName(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_albumNames.insert(name);
}

bool CThirdPartyMetaData::hasAlbumName(const std::u16string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_albumNames.count(name) != 0;
}

void CThirdPartyMetaData::eraseAlbumName(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_albumNames.erase(name);
}

void CThirdPartyMetaData::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_photos.clear();
    m_albumNames.clear();
}
