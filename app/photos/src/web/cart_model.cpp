/*
 * Turns the web's product answer into a list of codes and descriptions, checks the user's choice
 * against it and builds the dialog texts from string resources. ParseProductInfo has to run first,
 * because the selection is an index into the list it fills. An accepted onAddToCart stores the
 * code and the quantity that the getters then return. The confirmation model shares no state with
 * this and works from its item count alone.
 */
#include "web/cart_model.h"

#include <climits>

#include "framework/log/vl_log.h"
#include "platform/res_lookup.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.addtocart");

constexpr ui::UINT kStrError = 270;
constexpr ui::UINT kStrSize = 275;
constexpr ui::UINT kStrCaption = 282;
constexpr ui::UINT kStrQuantity = 283;
constexpr ui::UINT kStrCheckout = 285;
constexpr ui::UINT kStrQuantityRange = 287;
constexpr ui::UINT kStrOneItemHas = 825;
constexpr ui::UINT kStrItemsHave = 826;
constexpr ui::UINT kStrAddedToCart = 827;
constexpr ui::UINT kStrAddSelected = 2196;

constexpr int kMinQuantity = 1;
constexpr int kMaxQuantity = 10000;

// Widening char by char is enough, since std::to_string yields just ASCII digits and a minus sign
// here.
std::u16string decimal(long long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The edit's text as an int the way "%d" scanning reads it, with blanks around allowed;
// false for anything that is not one whole number within the int range.
bool readInt(const std::u16string& text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long number = 0;
    const std::size_t firstDigit = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        number = number * 10 + (text[i] - u'0');
        // Testing after each digit keeps the long long from overflowing, however many digits the
        // text holds.
        if (number > INT_MAX) {
            return false;
        }
        ++i;
    }
    // Catches text without a digit, such as blanks alone or a lone "+".
    if (i == firstDigit) {
        return false;
    }
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    // Something other than trailing blanks is left, as in "12a" or "1 2", so the text is not one
    // whole number.
    if (i != text.size()) {
        return false;
    }
    // The magnitude is at most INT_MAX, so neither the negation nor the cast can lose anything.
    value = static_cast<int>(negative ? -number : number);
    return true;
}

}  // namespace

bool CAddToCartModel::ParseProductInfo(const std::u16string& answer) {
    VL_LOG(s_log, kLogDebug2, u"Parsing product info:" << answer);
    // Cleared before parsing, so an answer without usable lines leaves an empty list and not the
    // previous products.
    m_products.clear();
    std::size_t start = 0;
    for (std::size_t end = answer.find(u'\n'); end != std::u16string::npos;
         start = end + 1, end = answer.find(u'\n', start)) {
        const std::u16string line = answer.substr(start, end + 1 - start);
        const std::size_t comma = line.find(u',');
        // A line without a code is skipped and parsing goes on with the next one.
        if (comma == std::u16string::npos || comma == 0) {
            continue;
        }
        const std::size_t next = line.find(u',', comma + 1);
        // For "A1,Small,9\n" the commas are at 2 and 8, so the length is 8 - 2 - 1 = 5 and the
        // description "Small". For "A1,Small\n" there is no second comma and the description keeps
        // the line's "\n".
        const std::size_t length =
            next == std::u16string::npos ? std::u16string::npos : next - comma - 1;
        m_products.emplace_back(line.substr(0, comma), line.substr(comma + 1, length));
    }
    if (m_products.empty()) {
        VL_LOG(s_log, kLogDebug2, u"Error: product info vector has size 0");
        return false;
    }
    VL_LOG(s_log, kLogDebug2,
           u"Product info vector set with size " << static_cast<int>(m_products.size()));
    return true;
}

int CAddToCartModel::initialSelection() const {
    if (m_products.empty()) {
        return -1;
    }
    return m_products.size() >= 2 ? 1 : 0;
}

std::u16string CAddToCartModel::caption() {
    return loadResString(kStrCaption);
}
std::u16string CAddToCartModel::addLabel() {
    return loadResString(kStrAddSelected) + u":";
}
std::u16string CAddToCartModel::sizeLabel() {
    return loadResString(kStrSize) + u":";
}
std::u16string CAddToCartModel::quantityLabel() {
    return loadResString(kStrQuantity) + u":";
}

bool CAddToCartModel::onAddToCart(int selection, std::u16string& quantityField, Refusal& refusal) {
    // The default is written into the caller's string, and it stays there even if the call is then
    // refused for its selection.
    if (quantityField.empty()) {
        quantityField = u"1";
    }
    int quantity = 0;
    const bool inRange =
        readInt(quantityField, quantity) && quantity >= kMinQuantity && quantity <= kMaxQuantity;
    // A bad quantity and a missing selection share one refusal text. With an empty product list
    // every selection ends here.
    if (!inRange || selection < 0 || static_cast<std::size_t>(selection) >= m_products.size()) {
        refusal.text = loadResString(kStrQuantityRange);
        refusal.caption = loadResString(kStrError);
        return false;
    }
    // Assigned after all checks, so a refusal keeps the values accepted earlier.
    m_quantity = quantity;
    m_productCode = m_products[static_cast<std::size_t>(selection)].first;
    return true;
}

// Written from the stored number, not from the edit's text: an accepted " +007 " comes back as
// "7".
std::u16string CAddToCartModel::GetQuantityText() const {
    return decimal(m_quantity);
}

std::u16string CAddToCartConfirmModel::caption() {
    return loadResString(kStrCaption);
}

std::u16string CAddToCartConfirmModel::buttonText() {
    return loadResString(kStrCheckout) + u"!";
}

std::u16string CAddToCartConfirmModel::labelText() const {
    // Zero takes the plural form along with every count other than 1.
    if (m_itemCount == 1) {
        return loadResString(kStrOneItemHas) + u" " + loadResString(kStrAddedToCart);
    }
    return decimal(m_itemCount) + u" " + loadResString(kStrItemsHave) + u" " +
           loadResString(kStrAddedToCart);
}
