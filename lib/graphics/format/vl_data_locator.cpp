/*
 * Joins and splits the text form of a locator and cuts the extension from its path.
 */
#include "graphics/format/vl_data_locator.h"

#include <utility>

VlDataLocator::VlDataLocator(std::u16string protocol, std::u16string path)
    : m_strProtocol(std::move(protocol)), m_strPath(std::move(path)) {}

std::u16string VlDataLocator::toText() const {
    return m_strProtocol + u':' + m_strPath;
}

VlDataLocator VlDataLocator::fromText(const std::u16string& text) {
    const size_t colon = text.find(u':');
    if (colon == std::u16string::npos) {
        return {};
    }
    // Later colons stay in the path: "file:/a:b.jpg" gives "file" and "/a:b.jpg". A colon at the
    // end gives an empty path.
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::u16string VlDataLocator::getExtension() const {
    const size_t dot = m_strPath.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : m_strPath.substr(dot + 1);
}
