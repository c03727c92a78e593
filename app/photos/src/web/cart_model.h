// What the print cart's two dialogs compute, as models the dialogs call: the product list
// parsed from the web answer, the quantity rule, the chosen product code, and every text they
// show. The dialogs themselves (templates 540 and 543 on the skinned dialog) only bind
// controls to these.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Colour of both dialogs' background (RGB(234, 239, 242) as a COLORREF).
inline constexpr std::uint32_t kCartDialogBackground = 0xF2EFEA;

// The model of CAddToCartDialog. Logger "photos.addtocart".
class CAddToCartModel {
  public:
    using Product = std::pair<std::u16string, std::u16string>;  // code, description

    // Fills the product list from the web answer: one product per line that ends with "\n"
    // and holds a "," past its first character; the code is the text before the first ",",
    // the description the text after it up to the next "," (the rest of the line, its "\n"
    // included, when there is none). Text after the last "\n" is no line. True when the list
    // is not empty.
    bool ParseProductInfo(const std::u16string& answer);
    const std::vector<Product>& products() const { return m_products; }

    // The combo box entry selected when the dialog opens: the second product when there are
    // two or more, else the first; -1 when the list is empty.
    int initialSelection() const;

    // The texts of the opened dialog.
    static std::u16string caption();        // string 282
    static std::u16string addLabel();       // string 2196 + ":" (control 1281)
    static std::u16string sizeLabel();      // string 275 + ":" (control 1257)
    static std::u16string quantityLabel();  // string 283 + ":" (control 1264)

    // What "Add to Cart" found wrong: the message box to show, the dialog staying open.
    struct Refusal {
        std::u16string text;     // string 287
        std::u16string caption;  // string 270
    };
    // "Add to Cart" with the combo box at `selection` and the quantity edit holding
    // `quantityField` (an empty field reads as "1"). A quantity from 1 to 10000 with a
    // product selected is taken (true: the dialog closes with OK); anything else is refused,
    // nothing taken.
    bool onAddToCart(int selection, std::u16string& quantityField, Refusal& refusal);

    // The chosen product code and the quantity written with "%d", after onAddToCart.
    const std::u16string& GetProductCode() const { return m_productCode; }
    std::u16string GetQuantityText() const;
    int quantity() const { return m_quantity; }

  private:
    std::vector<Product> m_products;
    std::u16string m_productCode;
    int m_quantity = 1;
};

// The model of CAddToCartConfirmDialog, given the number of items added.
class CAddToCartConfirmModel {
  public:
    explicit CAddToCartConfirmModel(int itemCount) : m_itemCount(itemCount) {}

    static std::u16string caption();     // string 282
    static std::u16string buttonText();  // string 285 + "!" (control 1266)
    // Control 1265: "One item has been added ..." for one item, else "<n> items have been ...".
    std::u16string labelText() const;

  private:
    int m_itemCount;
};
