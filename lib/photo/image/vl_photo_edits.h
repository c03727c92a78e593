// The fifteen photo edits: small parameter objects a photo keeps as sub-records, which the
// imaging code applies whenever the photo is drawn. An edit never changes a photo's files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "framework/object/vl_object.h"

// The photo's edit slots, in the order of their sub-record keys ("editCrop" first).
enum class VlPhotoEditKind {
    kCrop,
    kRedEye,
    kManualColor,
    kAutoColor,
    kAutoLightness,
    kAutoLevels,
    kAutoContrast,
    kToGrayscale,
    kManualShadows,
    kManualHighlights,
    kManualBrightness,
    kManualContrast,
    kManualSaturation,
    kDeskew,
    kSharpen,
};
inline constexpr int kPhotoEditKindCount = 15;

// What a photo needs of any edit: its slot, a copy, and its part of the edit description text
// (its code and its numbers as decimals, nothing between them). Not registered itself: each
// edit class is registered under its own name with the parent "VlObject".
//
// Every key but "redEyeRegions" is exchanged strictly: a sub-record that lacks one, or holds it
// with another kind, throws VlRecordException "exchange of <key> failed with status <s>" out of
// the load. Objects made by the registry hold zeros until loaded.
class VlPhotoEdit : public VlObject {
  public:
    virtual VlPhotoEditKind kind() const = 0;
    virtual std::unique_ptr<VlPhotoEdit> copy() const = 0;
    virtual void describe(std::string& text) const = 0;
};

// The sub-record key of a slot ("editCrop") and its edit's type name ("VlPhotoEditCrop").
const char* photoEditRecordKey(VlPhotoEditKind kind);

// A crop in source pixels, right and bottom inclusive. "cro" left top right bottom.
class VlPhotoEditCrop : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = VlPhotoEditKind::kCrop;
    VlPhotoEditCrop() = default;
    VlPhotoEditCrop(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
        : m_left(left), m_top(top), m_right(right), m_bottom(bottom) {}
    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    uint32_t m_left = 0;
    uint32_t m_top = 0;
    uint32_t m_right = 0;
    uint32_t m_bottom = 0;
};

// Red-eye removal over a set of eye rectangles. "red" method glare darkness, then each region's
// left top right bottom in set order.
//
// A region is kept as its 20-digit key: the four numbers, each padded with '0' to 5 digits
// ("00012000050004000033" for 12, 5, 40, 33). Keys order as texts, which for 5-digit numbers is
// the numeric order of left, then top, right, bottom. The edit remembers the region added last
// as the selected one; copies have none selected.
//
// Record form: "method", "glare", "darkness" uint; "redEyeRegions" a sub-record with one field
// per key holding false (flags kept), created only for a non-empty set; a region removed later
// stays as a null field. An absent or unreadable set loads empty, and a key that is not exactly
// 20 decimal digits is skipped (edit records arrive from other computers).
//
// Iterating regions uses no cursor of the edit: concurrent readers of one const edit are safe.
class VlPhotoEditRedEye : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = VlPhotoEditKind::kRedEye;
    // The largest coordinate a key can hold.
    static constexpr uint32_t kMaxCoordinate = 99999;

    VlPhotoEditRedEye() = default;
    VlPhotoEditRedEye(uint32_t method, uint32_t glare, uint32_t darkness)
        : m_method(method), m_glare(glare), m_darkness(darkness) {}
    // Copies method, glare, darkness and the regions; nothing is selected in the copy.
    VlPhotoEditRedEye(const VlPhotoEditRedEye& other);
    VlPhotoEditRedEye& operator=(const VlPhotoEditRedEye&) = delete;

    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    // Inserts the rectangle (no change when it is there) and selects it. False, with nothing
    // changed and an error logged, when a coordinate exceeds kMaxCoordinate.
    bool addRegion(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
    // Erases the selected region, if any; afterwards nothing is selected.
    void removeSelectedRegion();
    // The number in slot i (0 left, 1 top, 2 right, 3 bottom) of a region key; 0 for a slot
    // the key does not hold.
    static int32_t getRegionValue(const std::u16string& key, int i);
    // The key of a rectangle whose coordinates fit.
    static std::u16string makeRegionKey(uint32_t left, uint32_t top, uint32_t right,
                                        uint32_t bottom);

    const std::set<std::u16string>& getRegions() const { return m_regions; }
    const std::optional<std::u16string>& getSelectedRegion() const { return m_selected; }

    uint32_t m_method = 0;
    uint32_t m_glare = 0;
    uint32_t m_darkness = 0;

  private:
    std::set<std::u16string> m_regions;
    std::optional<std::u16string> m_selected;
};

// Manual colour: the colour mode and three channel offsets. "mco" color red green blue.
class VlPhotoEditManualColor : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = VlPhotoEditKind::kManualColor;
    VlPhotoEditManualColor() = default;
    VlPhotoEditManualColor(uint32_t color, int32_t red, int32_t green, int32_t blue)
        : m_color(color), m_red(red), m_green(green), m_blue(blue) {}
    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    uint32_t m_color = 0;
    int32_t m_red = 0;
    int32_t m_green = 0;
    int32_t m_blue = 0;
};

// The edits without values: "aco", "ali" and "tog".
template <class Self, VlPhotoEditKind Kind>
class VlPhotoEditPlain : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = Kind;
    void exchange(VlRecordExchange& ex) override { VlObject::exchange(ex); }
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;
};
class VlPhotoEditAutoColor
    : public VlPhotoEditPlain<VlPhotoEditAutoColor, VlPhotoEditKind::kAutoColor> {};
class VlPhotoEditAutoLightness
    : public VlPhotoEditPlain<VlPhotoEditAutoLightness, VlPhotoEditKind::kAutoLightness> {};
class VlPhotoEditToGrayscale
    : public VlPhotoEditPlain<VlPhotoEditToGrayscale, VlPhotoEditKind::kToGrayscale> {};

// The clipping percentages of auto levels ("ale") and auto contrast ("acn"): "pctClippingLow",
// "pctClippingHigh", signed.
template <class Self, VlPhotoEditKind Kind>
class VlPhotoEditClipping : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = Kind;
    VlPhotoEditClipping() = default;
    VlPhotoEditClipping(int32_t low, int32_t high)
        : m_pctClippingLow(low), m_pctClippingHigh(high) {}
    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    int32_t m_pctClippingLow = 0;
    int32_t m_pctClippingHigh = 0;
};
class VlPhotoEditAutoLevels
    : public VlPhotoEditClipping<VlPhotoEditAutoLevels, VlPhotoEditKind::kAutoLevels> {
  public:
    using VlPhotoEditClipping::VlPhotoEditClipping;
};
class VlPhotoEditAutoContrast
    : public VlPhotoEditClipping<VlPhotoEditAutoContrast, VlPhotoEditKind::kAutoContrast> {
  public:
    using VlPhotoEditClipping::VlPhotoEditClipping;
};

// The shadow ("msh", "shadows") and highlight ("mhi", "highlights") amounts, unsigned.
template <class Self, VlPhotoEditKind Kind>
class VlPhotoEditAmount : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = Kind;
    VlPhotoEditAmount() = default;
    explicit VlPhotoEditAmount(uint32_t amount) : m_amount(amount) {}
    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    uint32_t m_amount = 0;
};
class VlPhotoEditManualShadows
    : public VlPhotoEditAmount<VlPhotoEditManualShadows, VlPhotoEditKind::kManualShadows> {
  public:
    using VlPhotoEditAmount::VlPhotoEditAmount;
};
class VlPhotoEditManualHighlights
    : public VlPhotoEditAmount<VlPhotoEditManualHighlights, VlPhotoEditKind::kManualHighlights> {
  public:
    using VlPhotoEditAmount::VlPhotoEditAmount;
};

// Brightness ("mbr", "brightness") and contrast ("mcn", "contrast"): a signed amount and an
// unsigned "curve" selector.
template <class Self, VlPhotoEditKind Kind>
class VlPhotoEditCurve : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = Kind;
    VlPhotoEditCurve() = default;
    VlPhotoEditCurve(int32_t amount, uint32_t curve) : m_amount(amount), m_curve(curve) {}
    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    int32_t m_amount = 0;
    uint32_t m_curve = 0;
};
class VlPhotoEditManualBrightness
    : public VlPhotoEditCurve<VlPhotoEditManualBrightness, VlPhotoEditKind::kManualBrightness> {
  public:
    using VlPhotoEditCurve::VlPhotoEditCurve;
};
class VlPhotoEditManualContrast
    : public VlPhotoEditCurve<VlPhotoEditManualContrast, VlPhotoEditKind::kManualContrast> {
  public:
    using VlPhotoEditCurve::VlPhotoEditCurve;
};

// One signed value: saturation ("msn", "saturation") and the deskew angle ("des", "angle").
template <class Self, VlPhotoEditKind Kind>
class VlPhotoEditSigned : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = Kind;
    VlPhotoEditSigned() = default;
    explicit VlPhotoEditSigned(int32_t value) : m_value(value) {}
    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    int32_t m_value = 0;
};
class VlPhotoEditManualSaturation
    : public VlPhotoEditSigned<VlPhotoEditManualSaturation, VlPhotoEditKind::kManualSaturation> {
  public:
    using VlPhotoEditSigned::VlPhotoEditSigned;
};
class VlPhotoEditDeskew : public VlPhotoEditSigned<VlPhotoEditDeskew, VlPhotoEditKind::kDeskew> {
  public:
    using VlPhotoEditSigned::VlPhotoEditSigned;
};

// Sharpening: "sha" type (unsigned "type").
class VlPhotoEditSharpen : public VlPhotoEdit {
  public:
    static constexpr VlPhotoEditKind kKind = VlPhotoEditKind::kSharpen;
    VlPhotoEditSharpen() = default;
    explicit VlPhotoEditSharpen(uint32_t type) : m_type(type) {}
    void exchange(VlRecordExchange& ex) override;
    VlPhotoEditKind kind() const override { return kKind; }
    std::unique_ptr<VlPhotoEdit> copy() const override;
    void describe(std::string& text) const override;

    uint32_t m_type = 0;
};
