#include "headless/headless_services.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include "device/wia_device.h"
#include "device/wia_import_task.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "headless/headless_console.h"
#include "headless/headless_device_import.h"
#include "headless/headless_frame.h"
#include "mirror/ds_cache.h"
#include "platform/os/device/vl_gphoto2_device_provider.h"
#include "web/auto_updater_task.h"
#include "web/c_cart_task.h"
#include "web/web_links.h"

namespace {

// A device's name as one console line: it is the device's own text, which may hold line ends.
std::u16string oneLine(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit == u'\n' || unit == u'\r') {
            unit = u' ';
        }
    }
    return text;
}

// The devices attached now, name to id, as the folder tree lists them; none when the device
// manager cannot start.
std::map<std::u16string, std::u16string> attachedDevices() {
    std::unique_ptr<WiaDeviceManager> manager;
    std::map<std::u16string, std::u16string> devices;
    if (createWiaDeviceManager(&manager) == 0) {
        listWiaDevices(manager.get(), devices);
    }
    return devices;
}

// The device of `name` among the devices listed now; empty when there is none.
std::u16string findDevice(const std::u16string& name) {
    const std::map<std::u16string, std::u16string> devices = attachedDevices();
    const auto found = devices.find(name);
    return found == devices.end() ? std::u16string() : found->second;
}

}  // namespace

HeadlessServices::HeadlessServices(HeadlessConsole& console, HeadlessFrame& frame)
    : m_console(console), m_frame(frame) {}

HeadlessServices::~HeadlessServices() {
    if (m_deviceGroup) {
        m_deviceGroup->cancelAll();
        m_devicePool->stop();
    }
    if (m_updateGroup) {
        if (m_update) {
            m_update->cancel();
        }
        m_update.reset();
        m_updateGroup->cancelAll();
        m_updatePool->stop();
    }
}

// ---- Devices ----

VlTaskGroup& HeadlessServices::deviceGroup() {
    if (!m_deviceGroup) {
        nameCamerasFromEnvironment();
        m_devicePool = std::make_unique<VlThreadTaskManager>(u"DeviceImport");
        m_devicePool->setNumThreads(1);
        m_devicePool->start();
        // One at a time: a walk's follow-up runs after it.
        m_deviceGroup = std::make_unique<VlTaskGroup>(true, true, m_devicePool.get());
        m_deviceGroup->start();
    }
    return *m_deviceGroup;
}

void HeadlessServices::listDevices() {
    VlTaskGroup& group = deviceGroup();
    // Detecting cameras may take a while: on the pool, as the folder tree's listing.
    group.addTask(new VlInvokeFunctionTask(&group, [this] {
        for (const auto& device : attachedDevices()) {
            m_console.writeLine(u"device " + oneLine(device.first));
        }
        m_console.writeLine("end of devices");
    }));
}

void HeadlessServices::importDevice(const std::string& folderText, const std::string& deviceName,
                                    DsCache* mirror) {
    if (mirror == nullptr) {
        m_console.writeLine("device import refused: the store is not ready");
        return;
    }
    // The destination paths are the folder's text followed directly by the items' names.
    std::error_code error;
    std::string folder = std::filesystem::absolute(folderText, error).string();
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    const std::u16string name = osUtf8ToWide(deviceName);
    VlTaskGroup& group = deviceGroup();
    group.addTask(new VlInvokeFunctionTask(&group, [this, name, folder, mirror] {
        const std::u16string id = findDevice(name);
        if (id.empty()) {
            m_console.writeLine(u"device not found " + oneLine(name));
            return;
        }
        // The album is made on the UI thread, as the import pane makes it.
        m_frame.runOnUiThread([this, name, id, folder, mirror] {
            startDeviceImport(name, id, osUtf8ToWide(folder), *mirror);
        });
    }));
}

void HeadlessServices::startDeviceImport(const std::u16string& deviceName,
                                         const std::u16string& deviceId,
                                         const std::u16string& folder, DsCache& mirror) {
    mirror.beginImport(false, false);
    const VlPath album = mirror.createImportAlbum(deviceName, VlPath());
    if (album.empty()) {
        m_console.writeLine("device import failed: no album");
        return;
    }
    m_console.writeLine(u"device import started " + album.getText());
    auto import =
        std::make_unique<HeadlessDeviceImport>(mirror, album, [this](int32_t result, int copied) {
            m_console.writeLine("device import ended " + std::to_string(result) + " " +
                                std::to_string(copied));
        });
    HeadlessDeviceImport* callback = import.get();
    m_deviceImports.push_back(std::move(import));
    VlTaskGroup& group = deviceGroup();
    group.addTask(
        new WiaImportTask(m_devicePool.get(), callback, false, false, deviceId, {}, folder));
    // A device that cannot be opened gets no callback at all; say so after the walk's turn.
    group.addTask(new VlInvokeFunctionTask(&group, [this, callback] {
        if (!callback->walkDone()) {
            m_console.writeLine("device import failed: the device could not be opened");
        }
    }));
}

// ---- Update ----

void HeadlessServices::startUpdate() {
    if (m_updating.exchange(true)) {
        m_console.writeLine("update running");
        return;
    }
    if (!m_updateGroup) {
        // The account dialog's own pool of one thread.
        m_updatePool = std::make_unique<VlThreadTaskManager>(u"AutoUpdater");
        m_updatePool->setNumThreads(1);
        m_updatePool->start();
        m_updateGroup = std::make_unique<VlTaskGroup>(false, false, m_updatePool.get());
        m_updateGroup->start();
    }
    // The previous task posted its failure and is ending: wait for it before it goes.
    if (m_update) {
        m_update->cancel();
    }
    m_update.reset();
    m_update = std::make_unique<AutoUpdaterTask>(
        [this](ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam,
               std::unique_ptr<ui::MsgPayload> payload) {
            if (message == web_msg::WM_USER_UPDATE_FAILED) {
                m_updating = false;
            }
            m_frame.post(message, wParam, lParam, std::move(payload));
        },
        m_updatePool.get());
    m_updateGroup->addTask(m_update.get());
}

// ---- Print cart ----

WebPost HeadlessServices::webPost() {
    return [this](ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam,
                  std::unique_ptr<ui::MsgPayload> payload) {
        std::u16string answer;
        if (const auto* text = ui::PayloadValue<std::u16string>(payload.get())) {
            answer = *text;
        }
        m_frame.post(message, wParam, lParam, std::move(payload));
        // After the post's own line, in the frame's order.
        if (message == web_msg::WM_USER_CART_PRODUCTS) {
            m_frame.runOnUiThread([this, answer] { onCartProducts(answer); });
        } else if (message == web_msg::WM_USER_CART_ADDED) {
            m_frame.runOnUiThread([this, wParam] { onCartAdded(wParam != 0); });
        }
    };
}

void HeadlessServices::fetchCartProducts(DsCache* mirror) {
    if (mirror == nullptr) {
        m_console.writeLine("cart refused: the store is not ready");
        return;
    }
    mirror->generalGroup()->addTask(
        new CCartTask(CCartTask::kGetProducts, webPost(), &mirror->pool()));
}

void HeadlessServices::onCartProducts(const std::u16string& answer) {
    m_cart = CAddToCartModel();
    m_haveProducts = m_cart.ParseProductInfo(answer);
    if (!m_haveProducts) {
        m_console.writeLine("cart Could not load the product information.");
        return;
    }
    for (const CAddToCartModel::Product& product : m_cart.products()) {
        m_console.writeLine(u"product " + product.first + u" " + oneLine(product.second));
    }
}

void HeadlessServices::addToCart(const std::vector<std::string>& parts, DsCache* mirror) {
    if (mirror == nullptr || !m_haveProducts) {
        m_console.writeLine("cart refused: no product list");
        return;
    }
    // The add-to-cart dialog's choice: the product's entry and the quantity field.
    const std::u16string code = osUtf8ToWide(parts[0]);
    int selection = -1;
    for (std::size_t i = 0; i < m_cart.products().size(); ++i) {
        if (m_cart.products()[i].first == code) {
            selection = static_cast<int>(i);
            break;
        }
    }
    if (selection < 0) {
        m_console.writeLine(u"cart refused: no product " + code);
        return;
    }
    std::u16string quantity = osUtf8ToWide(parts[1]);
    CAddToCartModel::Refusal refusal;
    if (!m_cart.onAddToCart(selection, quantity, refusal)) {
        m_console.writeLine(u"cart refused: " + refusal.text);
        return;
    }
    // The owner of another user's album is a contact, whose display name this host does not
    // know; only the user's own albums are offered.
    const VlPath album(osUtf8ToWide(parts[2]));
    if (!mirror->isMine(album) || album.getLeaf().empty()) {
        m_console.writeLine(u"cart refused: not an album of yours " + album.getText());
        return;
    }
    auto* task = new CCartTask(CCartTask::kAddToCart, webPost(), &mirror->pool());
    task->m_product = m_cart.GetProductCode();
    task->m_quantity = m_cart.GetQuantityText();
    const std::u16string owner = currentWebLogin().displayName;
    for (std::size_t i = 3; i < parts.size(); ++i) {
        task->m_items.push_back({VlPath(osUtf8ToWide(parts[i])).getLeaf(), album.getLeaf(), owner});
    }
    m_itemsAdding = static_cast<int>(task->m_items.size());
    mirror->generalGroup()->addTask(task);
}

void HeadlessServices::onCartAdded(bool added) {
    // The confirmation dialog's text; its checkout button is the "cartcheckout" command.
    if (added) {
        m_console.writeLine(u"cart " + CAddToCartConfirmModel(m_itemsAdding).labelText());
    }
}

void HeadlessServices::checkOut(DsCache* mirror) {
    if (mirror == nullptr) {
        m_console.writeLine("cart refused: the store is not ready");
        return;
    }
    mirror->generalGroup()->addTask(
        new CCartTask(CCartTask::kGoToCart, webPost(), &mirror->pool()));
}
