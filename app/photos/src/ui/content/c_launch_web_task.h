// Web addresses of albums and photos on the online service's site, and the task that builds a
// signed one off the UI thread (fetching its auto-login text is a blocking web request).
#pragma once

#include <cstdint>
#include <string>

#include "framework/task/vl_task.h"

// What names a place of the site (CVelmorantDlg::GetWebAddressParts): the active album's kind
// (-1: none, or the store mirror is not ready), "?album=<path>" for a photo album, "&photo=<path>"
// for its last selected photo, and the owner's web display name for someone else's album.
struct WebAddressParts {
    int kind = -1;
    std::u16string albumPart;
    std::u16string photoPart;
    std::u16string user;
};

// The address of a place: scheme ("https://" when `secure`, else "http://"), the configured web
// host (a scheme it is configured with gives way to that one), "/redirect/desktop/1.0/user/", the
// user (the logged-in user's display name when `user` is empty), "/photos" ("/photos/myContacts"
// for the contacts root, "/photos/groupAlbums" for the group roots), the album and photo parts, and
// when `secure` the signed query
// ("?" or "&", u=<user name>&p=<signature>&s=<auto-login text>) with a freshly fetched
// auto-login text. Empty for kind -1 (no mirror or not ready) and, when `secure`, for an empty
// user in the path or an empty host. A secure call blocks for one web request: any thread but
// the UI thread.
std::u16string BuildWebAddress(int kind, const std::u16string& albumPart,
                               const std::u16string& photoPart, bool secure,
                               const std::u16string& user);

// Builds the secure address of `parts` on a worker and then opens it in the browser
// (kOpenInBrowser) or hands it to the UI thread for the clipboard (kCopyToClipboard). An empty
// address shows "Please try again later." titled "Warning" over the main content view instead,
// and leaves the clipboard as it was. Windows are only touched on the UI thread, through the
// store mirror's UI group.
class CLaunchWebTask : public VlTask {
  public:
    enum Action { kOpenInBrowser, kCopyToClipboard };
    static constexpr int32_t kPriority = 2;
    static constexpr const char16_t* kTryAgainText = u"Please try again later.";

    CLaunchWebTask(WebAddressParts parts, VlTaskManager* manager, int32_t priority,
                   Action action = kOpenInBrowser);
    ~CLaunchWebTask() override;

    void execute() override;

    // Queues a task for `parts` on the store mirror's general group; false without a mirror.
    static bool queue(WebAddressParts parts, Action action);

  private:
    WebAddressParts m_parts;
    Action m_action;
};
