/*
 * Runs the two cart dialogs as thin views over their models, which supply the texts, the products
 * and the checks. The add dialog fills its combo from the model, then on OK hands back the chosen
 * index and the quantity text and closes only if the model accepts them. The confirmation shows a
 * label its model makes from the item count and reports a checkout through its result.
 */
#include "ui/dialogs/c_cart_dialogs.h"

#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/dialogs/dialog_support.h"

using namespace ui;

namespace {

constexpr UINT kAddTemplate = 540;
constexpr UINT kConfirmTemplate = 543;
constexpr int kProductCombo = 1118;
constexpr int kQuantityEdit = 1256;
constexpr int kSizeLabel = 1257;
constexpr int kQuantityLabel = 1264;
constexpr int kAddLabel = 1281;
constexpr int kConfirmLabel = 1265;
constexpr int kCheckoutButton = 1266;

}  // namespace

CAddToCartDialog::CAddToCartDialog(CWnd* parent) : CSkinnedDialog(kAddTemplate, parent) {}

BOOL CAddToCartDialog::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    dressDialog(*this, CAddToCartModel::caption());
    SetDlgItemText(kAddLabel, CAddToCartModel::addLabel());
    SetDlgItemText(kSizeLabel, CAddToCartModel::sizeLabel());
    SetDlgItemText(kQuantityLabel, CAddToCartModel::quantityLabel());
    m_combo.SubclassDlgItem(kProductCombo, this);
    // The names go in the order of products(), since OnOK passes the combo's index back to the
    // model as the choice.
    for (const CAddToCartModel::Product& product : m_model.products()) {
        m_combo.AddString(product.second.c_str());
    }
    m_combo.SetCurSel(m_model.initialSelection());
    SetDlgItemText(kQuantityEdit, u"1");
    return result;
}

void CAddToCartDialog::OnOK() {
    // This is a copy the model can rewrite, so it is not const.
    std::u16string quantity = GetDlgItemText(kQuantityEdit);
    CAddToCartModel::Refusal refusal;
    const bool taken = m_model.onAddToCart(m_combo.GetCurSel(), quantity, refusal);
    // The model reads an emptied field as "1"; the edit shows what was read.
    SetDlgItemText(kQuantityEdit, quantity);
    // A refusal leaves the dialog open with the entries in place, so the user can correct them.
    if (!taken) {
        MessageBox(refusal.text.c_str(), refusal.caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    EndDialog(IDOK);
}

CAddToCartConfirmDialog::CAddToCartConfirmDialog(int itemCount, CWnd* parent)
    : CSkinnedDialog(kConfirmTemplate, parent), m_model(itemCount) {}

const MessageMap* CAddToCartConfirmDialog::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedDialog::GetThisMessageMap(),
        {ui::OnCommand(kCheckoutButton, &CAddToCartConfirmDialog::OnCheckout)}};
    return &map;
}

const MessageMap* CAddToCartConfirmDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CAddToCartConfirmDialog::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    dressDialog(*this, CAddToCartConfirmModel::caption());
    SetDlgItemText(kCheckoutButton, CAddToCartConfirmModel::buttonText());
    SetDlgItemText(kConfirmLabel, m_model.labelText());
    return result;
}

void CAddToCartConfirmDialog::OnCheckout() {
    // The result 0 differs from IDOK (1) and IDCANCEL (2), so the opener can tell a checkout from
    // closing the box.
    EndDialog(0);
}
