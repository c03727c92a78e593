// The print cart's dialogs over their models (web/cart_model.h): adding the selected photos
// to the online cart in a size and quantity (template 540), and the confirmation that offers
// the checkout (543, which ends with 0 on "Checkout Now!").
#pragma once

#include <string>

#include "platform/ui/controls/c_combo_box.h"
#include "ui/skin/c_skinned_dialog.h"
#include "web/cart_model.h"

class CAddToCartDialog : public CSkinnedDialog {
  public:
    explicit CAddToCartDialog(ui::CWnd* parent = nullptr);

    ui::BOOL OnInitDialog() override;
    void OnOK() override;

    // The model's, for the opener.
    bool ParseProductInfo(const std::u16string& answer) { return m_model.ParseProductInfo(answer); }
    const std::u16string& GetProductCode() const { return m_model.GetProductCode(); }
    std::u16string GetQuantityText() const { return m_model.GetQuantityText(); }

    CAddToCartModel m_model;
    ui::CComboBox m_combo;
};

class CAddToCartConfirmDialog : public CSkinnedDialog {
  public:
    explicit CAddToCartConfirmDialog(int itemCount, ui::CWnd* parent = nullptr);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void OnCheckout();

  private:
    CAddToCartConfirmModel m_model;
};
