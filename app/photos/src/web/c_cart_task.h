// CCartTask: one of the print cart's three web calls, run on a worker pool.
#pragma once

#include <string>
#include <vector>

#include "framework/task/vl_task.h"
#include "web/web_post.h"

// One photo to add to the cart: the last components of the photo's and the album's paths and
// the display name of the album's owner.
struct CartItem {
    std::u16string photoId;
    std::u16string albumId;
    std::u16string ownerName;
};

// Mode 0 fetches the product list and posts it with 0x80A4 (wParam 1 when not empty; the
// answer's text as an owned std::u16string payload the receiver takes). Mode 1 adds every item
// with one request each, stopping at the first that fails, and posts 0x80A0 (wParam 1 when all
// were added, also for none). Mode 2 opens the signed cart page in the browser and posts
// nothing. Every request first fetches a fresh auto-login text. Logger "photos.carttask".
//
// Constructed with the pool that runs it: the store mirror's pool "DsCache", whose general
// group the callers add it to; the caller of mode 1 sets product, quantity and items before.
// Web host, display name and user name are copied from the login manager at construction.
class CCartTask : public VlTask {
  public:
    enum Mode { kGetProducts = 0, kAddToCart = 1, kGoToCart = 2 };
    static constexpr int32_t kPriority = 2;

    CCartTask(int mode, WebPost owner, VlTaskManager* pool);
    ~CCartTask() override;

    void execute() override;

    std::vector<CartItem> m_items;
    std::u16string m_product;
    std::u16string m_quantity;

  private:
    void getProducts();
    void addToCart();
    void goToCart();
    // The address trimmed at both ends and logged "URL:".
    std::u16string prepare(std::u16string address);

    const int m_mode;
    WebPost m_owner;
    std::u16string m_webBase;  // "http://" + the web host, unless it names its scheme
    std::u16string m_displayName;
    std::u16string m_userName;
};
