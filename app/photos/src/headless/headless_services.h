// HeadlessServices: the headless host's device import, update and print cart commands. They play
// what the folder tree and the import pane (devices), the account dialog (update) and the main
// frame (cart) do, printing on the console what those would show. The commands themselves are
// documented with the host's (headless_host.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "web/cart_model.h"
#include "web/web_post.h"

class AutoUpdaterTask;
class DsCache;
class HeadlessConsole;
class HeadlessDeviceImport;
class HeadlessFrame;
class VlTaskGroup;
class VlThreadTaskManager;

class HeadlessServices {
  public:
    // Neither is owned; both must outlive the services.
    HeadlessServices(HeadlessConsole& console, HeadlessFrame& frame);
    // Cancels what still runs (waiting for a running walk or download).
    ~HeadlessServices();

    // Every method is called on the UI thread; `mirror` is the store mirror, or none before it
    // is attached.
    void listDevices();
    void importDevice(const std::string& folderText, const std::string& deviceName,
                      DsCache* mirror);
    void startUpdate();
    void fetchCartProducts(DsCache* mirror);
    // `words`: the product code, the quantity, the album path and one or more photo paths.
    void addToCart(const std::vector<std::string>& words, DsCache* mirror);
    void checkOut(DsCache* mirror);

  private:
    // The import pane's pool of one thread, started on first use.
    VlTaskGroup& deviceGroup();
    void startDeviceImport(const std::u16string& deviceName, const std::u16string& deviceId,
                           const std::u16string& folder, DsCache& mirror);
    // The poster of the web tasks: to the frame, and the cart's results to this object too.
    WebPost webPost();
    void onCartProducts(const std::u16string& answer);
    void onCartAdded(bool added);

    HeadlessConsole& m_console;
    HeadlessFrame& m_frame;
    std::unique_ptr<VlThreadTaskManager> m_devicePool;
    std::unique_ptr<VlTaskGroup> m_deviceGroup;
    // Each walk's callback lives as long as the services: a walk may still be reporting.
    std::vector<std::unique_ptr<HeadlessDeviceImport>> m_deviceImports;
    std::unique_ptr<VlThreadTaskManager> m_updatePool;
    std::unique_ptr<VlTaskGroup> m_updateGroup;
    std::unique_ptr<AutoUpdaterTask> m_update;
    std::atomic<bool> m_updating{false};
    // The last product list and the photos being added (UI thread).
    CAddToCartModel m_cart;
    bool m_haveProducts = false;
    int m_itemsAdding = 0;
};
