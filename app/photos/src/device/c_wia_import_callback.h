// The interface through which a device walk reports to the import views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Implemented by the import view and the import pane. Every call comes on the thread that runs
// the walk; implementers post to their windows as they need.
class CWiaImportCallback {
  public:
    virtual ~CWiaImportCallback() = default;

    // A chosen picture is in `transferredFile`, a private temporary file that is removed when
    // this returns. `destinationPath` is the walk's destination folder text followed directly by
    // the item's name, "." and its extension.
    virtual void OnImageTransferred(const std::u16string& transferredFile,
                                    const std::u16string& destinationPath, bool flag) = 0;
    // A picture found while listing: its thumbnail (24-bit, blue-green-red, bottom row first,
    // rows padded to 4 bytes; empty and 0 x 0 when it has none), which passes to the callee, its
    // name and extension, and the device's id. False stops the walk.
    virtual bool OnItemFound(std::vector<uint8_t> thumbnail, int32_t width, int32_t height,
                             const std::u16string& name, const std::u16string& extension,
                             const std::u16string& deviceId, bool flag) = 0;
    // The walk's result: 0, or -1 when a picture's report or transfer failed or the listing was
    // stopped.
    virtual void OnWalkDone(int32_t result) = 0;
};
