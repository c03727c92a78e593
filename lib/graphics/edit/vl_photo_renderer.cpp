/*
 * Renders a photo's edits onto a bitmap in a fixed order and can hand the result to the format
 * manager for storing. Both applyPhotoEdits forms wrap their input in a VlRenderChain and go
 * through render, which picks the stages by pass; each step feeds the latest result to one
 * VlPhotoEditOps call. The scale from source pixels to bitmap pixels is taken once, from the
 * input, before any step runs. An exception unwinds the chain and with it the bitmaps it owns.
 */
#include "graphics/edit/vl_photo_renderer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/bitmap/vl_photo_ops.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_image.h"
#include "photo/image/vl_img.h"

namespace {

VlLogger* renderLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.photoedits");
    return s_log;
}

// The bitmap a render works on: the caller's input until the first operation, then the latest
// result, which the render owns. Each step releases the bitmap it replaced unless it is the
// caller's.
class VlRenderChain {
  public:
    // A non-null owned must hold the same bitmap as input; with null the chain only borrows input,
    // and the caller has to keep it alive until result has run.
    VlRenderChain(const VlBitmap& input, std::unique_ptr<VlBitmap> owned)
        : m_current(&input), m_owned(std::move(owned)) {}

    const VlBitmap& current() const { return *m_current; }

    template <class Operation>
    void step(Operation&& operation) {
        auto next = std::make_unique<VlBitmap>();
        // m_current may be the bitmap m_owned holds, so the old one has to live until the
        // operation has read it. If the operation throws, next is dropped and the chain stays as
        // it was.
        operation(*m_current, *next);
        m_owned = std::move(next);
        m_current = m_owned.get();
        m_applied = true;
    }

    // Call it last: it empties m_owned. Even an owned input is copied when no step ran, so the
    // caller gets a new bitmap either way.
    std::unique_ptr<VlBitmap> result() {
        if (m_applied) {
            return std::move(m_owned);
        }
        auto copy = std::make_unique<VlBitmap>();
        m_current->copyTo(*copy);
        m_owned.reset();
        return copy;
    }

  private:
    const VlBitmap* m_current;
    std::unique_ptr<VlBitmap> m_owned;
    bool m_applied = false;
};

// Carries source-pixel coordinates to the bitmap's resolution.
class VlEditScale {
  public:
    VlEditScale(const VlImg& photo, const VlBitmap& bitmap)
        : m_sx(factor(bitmap.width(), photo.getSourceWidth())),
          m_sy(factor(bitmap.height(), photo.getSourceHeight())) {}

    // The record's rectangle at this resolution, each coordinate read as unsigned, scaled and
    // truncated toward zero. Kept in 64 bits: a huge coordinate must not wrap.
    struct Scaled {
        int64_t left, top, right, bottom;
    };
    Scaled scale(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) const {
        return {scaled(left, m_sx), scaled(top, m_sy), scaled(right, m_sx), scaled(bottom, m_sy)};
    }

  private:
    // A source side <= 0 cannot be divided by: such a record counts as being at this size.
    static float factor(int32_t side, int32_t sourceSide) {
        // A bitmap 2000 wide from a source 4000 wide gives 0.5; the coordinate 1001 then becomes
        // 500.5 and is cut to 500.
        return sourceSide > 0 ? static_cast<float>(side) / static_cast<float>(sourceSide) : 1.0f;
    }
    static int64_t scaled(uint32_t value, float factor) {
        const float product = static_cast<float>(value) * factor;
        // Every product is finite and below 2^32 x 2^31; the bound only keeps the cast defined.
        return static_cast<int64_t>(std::min(product, 4.0e18f));
    }

    float m_sx;
    float m_sy;
};

// The part of `r` inside the bitmap, or none when nothing of it is.
std::optional<VlRect> insideBitmap(const VlEditScale::Scaled& r, const VlBitmap& bitmap) {
    // Right and bottom are inclusive, hence the - 1: in a bitmap 800 wide, 700 to 900 becomes 700
    // to 799, while 800 to 900 starts past the edge and gives none. Reversed corners give none
    // too. What passes the test fits 32 bits, which the casts below rely on.
    const int64_t left = std::max<int64_t>(r.left, 0);
    const int64_t top = std::max<int64_t>(r.top, 0);
    const int64_t right = std::min<int64_t>(r.right, bitmap.width() - 1);
    const int64_t bottom = std::min<int64_t>(r.bottom, bitmap.height() - 1);
    if (left > right || top > bottom) {
        return std::nullopt;
    }
    return VlRect(static_cast<int32_t>(left), static_cast<int32_t>(top),
                  static_cast<int32_t>(right), static_cast<int32_t>(bottom));
}

void removeRedEye(VlRenderChain& chain, const VlPhotoEditRedEye& edit, const VlEditScale& scale,
                  VlPhotoEditOps& ops) {
    for (const std::u16string& key : edit.getRegions()) {
        const auto value = [&key](int i) {
            // A negative value turns into a huge unsigned one: as a left edge it lands past the
            // bitmap, as a right edge it is cut back to the last column.
            return static_cast<uint32_t>(VlPhotoEditRedEye::getRegionValue(key, i));
        };
        const VlEditScale::Scaled r = scale.scale(value(0), value(1), value(2), value(3));
        // Measured before the cut, so a larger region reaching over the edge is still treated when
        // only one column of it is left. 10 to 11 is skipped, 10 to 12 is not; reversed corners
        // give a negative difference and are skipped.
        if (r.right - r.left < 2 || r.bottom - r.top < 2) {
            continue;
        }
        const std::optional<VlRect> rect = insideBitmap(r, chain.current());
        if (!rect) {
            continue;
        }
        chain.step([&](const VlBitmap& source, VlBitmap& destination) {
            ops.redEyeRemoval(source, destination, static_cast<int32_t>(edit.m_method),
                              static_cast<int32_t>(edit.m_glare),
                              static_cast<int32_t>(edit.m_darkness), *rect);
        });
    }
}

// Each record that is present adds one step. The order counts, since every operation reads the
// pixels the one before it wrote.
void applyOtherEdits(VlRenderChain& chain, const VlImg& photo, const VlEditScale& scale,
                     VlPhotoEditOps& ops) {
    using Bitmap = const VlBitmap&;
    if (photo.getEdit<VlPhotoEditAutoColor>()) {
        chain.step([&](Bitmap s, VlBitmap& d) { ops.autoColorLightness(s, d, kAutoColor); });
    }
    if (photo.getEdit<VlPhotoEditAutoLightness>()) {
        chain.step([&](Bitmap s, VlBitmap& d) { ops.autoColorLightness(s, d, kAutoLightness); });
    }
    if (const auto* levels = photo.getEdit<VlPhotoEditAutoLevels>()) {
        chain.step([&](Bitmap s, VlBitmap& d) {
            ops.autoLevels(s, d, kAutoLevels, levels->m_pctClippingLow, levels->m_pctClippingHigh);
        });
    }
    if (const auto* contrast = photo.getEdit<VlPhotoEditAutoContrast>()) {
        chain.step([&](Bitmap s, VlBitmap& d) {
            ops.autoLevels(s, d, kAutoContrast, contrast->m_pctClippingLow,
                           contrast->m_pctClippingHigh);
        });
    }
    if (const auto* color = photo.getEdit<VlPhotoEditManualColor>()) {
        chain.step([&](Bitmap s, VlBitmap& d) {
            ops.manualColor(s, d, static_cast<int32_t>(color->m_color), color->m_red,
                            color->m_green, color->m_blue);
        });
    }
    // Shadows and highlights are separate records, so each step passes 0 for the other's amount;
    // brightness and contrast below do the same, with gamma 1.0.
    if (const auto* shadows = photo.getEdit<VlPhotoEditManualShadows>()) {
        chain.step([&](Bitmap s, VlBitmap& d) {
            ops.manualLightness(s, d, static_cast<int32_t>(shadows->m_amount), 0);
        });
    }
    if (const auto* highlights = photo.getEdit<VlPhotoEditManualHighlights>()) {
        chain.step([&](Bitmap s, VlBitmap& d) {
            ops.manualLightness(s, d, 0, static_cast<int32_t>(highlights->m_amount));
        });
    }
    if (const auto* brightness = photo.getEdit<VlPhotoEditManualBrightness>()) {
        chain.step([&](Bitmap s, VlBitmap& d) {
            ops.manualBCGAdjust(s, d, brightness->m_amount, 0,
                                static_cast<int32_t>(brightness->m_curve), 1.0);
        });
    }
    if (const auto* contrast = photo.getEdit<VlPhotoEditManualContrast>()) {
        chain.step([&](Bitmap s, VlBitmap& d) {
            ops.manualBCGAdjust(s, d, 0, contrast->m_amount,
                                static_cast<int32_t>(contrast->m_curve), 1.0);
        });
    }
    if (const auto* saturation = photo.getEdit<VlPhotoEditManualSaturation>()) {
        // In double precision, and without an int overflow for a value near the limits.
        const double x = (static_cast<double>(saturation->m_value) + 50.0) / 50.0;
        // A value of 0 gives x = 1, 50 gives 2 and -50 gives 0.
        chain.step([&](Bitmap s, VlBitmap& d) { ops.saturate(s, d, x); });
    }
    if (photo.getEdit<VlPhotoEditSharpen>()) {
        chain.step([&](Bitmap s, VlBitmap& d) { ops.sharpen(s, d); });
    }
    if (const auto* crop = photo.getEdit<VlPhotoEditCrop>()) {
        // The automatic edits above were given the whole picture, not only the part kept here. A
        // crop that misses the bitmap is skipped and the picture stays whole.
        const std::optional<VlRect> rect = insideBitmap(
            scale.scale(crop->m_left, crop->m_top, crop->m_right, crop->m_bottom), chain.current());
        if (rect) {
            chain.step([&](Bitmap s, VlBitmap& d) { ops.crop(s, *rect, d); });
        }
    }
    if (photo.getEdit<VlPhotoEditToGrayscale>()) {
        chain.step([&](Bitmap s, VlBitmap& d) { ops.toGrayscale(s, d); });
    }
    // setRotation keeps 0 ... 3, but a synced record may hold anything.
    const int32_t rotation = (photo.getRotation() % 4 + 4) % 4;
    // The operation's increment is one less than the quarter turns: 1 passes 0 and 3 passes 2. A
    // stored -1 becomes 3, and -4 becomes 0 and turns nothing. Turning follows the crop, whose
    // coordinates belong to the unturned picture.
    if (rotation != 0) {
        chain.step([&](Bitmap s, VlBitmap& d) { ops.rotate(s, d, rotation - 1); });
    }
}

// Takes the chain by value, so an owned input is freed even when the pass is refused.
std::unique_ptr<VlBitmap> render(VlRenderChain chain, const VlImg& photo, int32_t pass,
                                 VlPhotoEditOps& ops) {
    if (pass < kPassRedEyeDeskew || pass > kPassAllButDeskew) {
        VL_THROW(renderLog(), VlGraphicsException(u"applyPhotoEdits: unknown pass " +
                                                      osUtf8ToWide(std::to_string(pass)),
                                                  kGraphicsRefused));
    }
    // Coordinates scale by the input's size: red-eye removal and a scaled-back straightening
    // keep it, and the crop is the only later step that reads coordinates.
    const VlEditScale scale(photo, chain.current());
    if (pass != kPassOtherEdits) {
        if (const auto* redEye = photo.getEdit<VlPhotoEditRedEye>()) {
            removeRedEye(chain, *redEye, scale, ops);
        }
    }
    // Pass 2 has to scale back because the crop that follows uses the scale taken from the input's
    // size; in pass 0 no crop follows.
    if (pass == kPassRedEyeDeskew || pass == kPassAll) {
        if (const auto* deskew = photo.getEdit<VlPhotoEditDeskew>()) {
            const bool scaleBack = pass == kPassAll;
            chain.step([&](const VlBitmap& s, VlBitmap& d) {
                ops.deskew(s, d, deskew->m_value, scaleBack);
            });
        }
    }
    if (pass != kPassRedEyeDeskew) {
        applyOtherEdits(chain, photo, scale, ops);
    }
    return chain.result();
}

}  // namespace

std::unique_ptr<VlBitmap> applyPhotoEdits(std::unique_ptr<VlBitmap> input, const VlImg& photo,
                                          int32_t pass, VlPhotoEditOps& ops) {
    // Bound before the move: the order in which arguments are evaluated is not fixed, so *input
    // could be read after the pointer had been emptied. The bitmap itself does not move, so the
    // reference stays valid.
    const VlBitmap& bitmap = *input;
    return render(VlRenderChain(bitmap, std::move(input)), photo, pass, ops);
}

std::unique_ptr<VlBitmap> applyPhotoEdits(const VlBitmap& input, const VlImg& photo, int32_t pass,
                                          VlPhotoEditOps& ops) {
    return render(VlRenderChain(input, nullptr), photo, pass, ops);
}

int32_t storeBitmap(const VlImg& photo, std::unique_ptr<VlBitmap>& bitmap,
                    const VlDataLocator& locator, VlImage& image, bool applyEdits, bool renderNow,
                    bool recordSignature) {
    // Only pass 1 runs here; red-eye removal and straightening are left to an earlier pass.
    if (applyEdits && renderNow) {
        // Rendered from a reference: when an operation throws, the caller keeps its bitmap.
        bitmap = applyPhotoEdits(*bitmap, photo, kPassOtherEdits);
    }
    // The hash goes in whenever applyEdits is set, even without renderNow; a bitmap passed that
    // way has to carry the edits already. It must be set before store, which writes it out.
    if (recordSignature) {
        image.setEditSignature(applyEdits ? photo.computeEditHash() : std::u16string());
    }
    return VlDataFormatManager::instance().store(locator, image, *bitmap);
}
