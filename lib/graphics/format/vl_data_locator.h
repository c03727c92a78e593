// VlDataLocator: where encoded image data lives, as a protocol name and a path within it.
#pragma once

#include <string>

// "file" names a file on disk (the path is the file's path); further protocols are registered
// with VlDataProtocolManager. A plain value: copied freely, owned by whoever holds it.
class VlDataLocator {
  public:
    // Two empty texts.
    VlDataLocator() = default;
    VlDataLocator(std::u16string protocol, std::u16string path);

    // The text form "<protocol>:<path>".
    std::u16string toText() const;
    // Splits `text` at its first colon; a text without a colon gives an empty protocol and an
    // empty path.
    static VlDataLocator fromText(const std::u16string& text);

    // The text after the last "." of m_strPath, empty when it holds none. The last "." of the
    // whole path counts, also one in a folder name: "/a.b/c" gives "b/c". The format layer
    // chooses its handler by it, without regard to case.
    std::u16string getExtension() const;

    bool operator==(const VlDataLocator&) const = default;

    std::u16string m_strProtocol;
    std::u16string m_strPath;
};
