/*
 * Turns a LOGFONT into a font object that holds a Pango description, its metrics and the path of
 * the font file it resolved to. A request goes from the face name through the face map to a
 * family, then to a Pango font whose family names are checked, and at last into the object table,
 * which owns the result. The face map is shared and has its own mutex, while Pango work runs under
 * pangoLock(). Creation takes the map's mutex while holding pangoLock(), so code holding the map's
 * mutex must not ask for pangoLock().
 */
#include "platform/ui/gdi/font.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "framework/log/vl_log.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/text.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/pango_context.h"

namespace ui {

using namespace gdi;

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"ui.gdi");

constexpr char kCondensed[] = "DejaVu Sans Condensed";
constexpr std::u16string_view kDefaultFace = u"MS Shell Dlg";
// 52 letters; DialogBaseUnits divides their width by 26 and then halves it, so the two must change
// together.
constexpr char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Lowers A to Z and leaves other characters as they are, so "É" and "é" stay different faces.
std::u16string foldCase(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return folded;
}

// The platform's sans faces that windows and markup name, each sent to an installed
// proportional face: Verdana to DejaVu Sans (the same wide design), the narrower dialog faces to
// DejaVu Sans Condensed, the other sans faces to DejaVu Sans. Without an entry a face such as
// "Arial" would resolve to no font at all, or through an alias rule to whatever the machine has.
std::map<std::u16string, std::string> fixedFaceMap() {
    // Keys must be in lower case: lookups fold the face asked for and then compare exactly.
    return {{u"verdana", "DejaVu Sans"},
            {u"tahoma", kCondensed},
            {u"ms shell dlg", kCondensed},
            {u"ms shell dlg 2", kCondensed},
            {u"ms sans serif", kCondensed},
            {u"microsoft sans serif", kCondensed},
            {u"segoe ui", kCondensed},
            {u"arial", "DejaVu Sans"},
            {u"helvetica", "DejaVu Sans"},
            {u"trebuchet ms", "DejaVu Sans"},
            {u"lucida sans unicode", "DejaVu Sans"},
            {u"lucida grande", "DejaVu Sans"}};
}

struct FaceMap {
    std::mutex lock;
    std::map<std::u16string, std::string> faces = fixedFaceMap();
};

FaceMap& faceMap() {
    static FaceMap instance;
    return instance;
}

// Passing both ends to std::equal makes a difference in length a mismatch, so "DejaVu Sans" does
// not pass for "DejaVu Sans Condensed".
bool sameAscii(const char* a, const std::string& b) {
    return std::equal(b.begin(), b.end(), a, a + std::char_traits<char>::length(a),
                      [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The font fontconfig resolves the description to, checked to carry `family` among its family
// names. Holds pangoLock().
PangoFont* loadChecked(PangoFontDescription* description, const std::string& family,
                       std::string& file) {
    // Pango answers with the closest font it has, not an error, when the family is absent; the
    // name check below is what turns a substitute into a failure.
    PangoFont* font = pango_font_map_load_font(pangoFontMap(), pangoContext(), description);
    if (font == nullptr || !PANGO_IS_FC_FONT(font)) {
        if (font != nullptr) {
            g_object_unref(font);
        }
        return nullptr;
    }
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    bool found = false;
    FcChar8* name = nullptr;
    // A font may carry several family names, such as localized ones; the index runs until one
    // matches or fontconfig has no more.
    for (int i = 0; !found && FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch;
         ++i) {
        found = sameAscii(reinterpret_cast<const char*>(name), family);
    }
    FcChar8* path = nullptr;
    if (!found || FcPatternGetString(pattern, FC_FILE, 0, &path) != FcResultMatch) {
        g_object_unref(font);
        return nullptr;
    }
    // The path belongs to the font's pattern, so it is copied before the caller drops its
    // reference to the font. On failure `file` is left untouched.
    file = reinterpret_cast<const char*>(path);
    return font;
}

// Ascent and descent in Pango units.
std::pair<int, int> verticalExtent(PangoFont* font) {
    PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr);
    const std::pair<int, int> extent{pango_font_metrics_get_ascent(metrics),
                                     pango_font_metrics_get_descent(metrics)};
    pango_font_metrics_unref(metrics);
    return extent;
}

// The advance width in whole pixels, taken from the logical extents and not from the ink. The
// caller holds pangoLock().
int textWidth(PangoFontDescription* description, std::u16string_view text) {
    PangoLayout* layout = pango_layout_new(pangoContext());
    pango_layout_set_font_description(layout, description);
    const std::string utf8 = ToDisplayUtf8(text);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return pangoPixels(logical.width);
}

FontMetrics measure(PangoFont* font, PangoFontDescription* description, int emPixels) {
    FontMetrics m;
    const auto [ascent, descent] = verticalExtent(font);
    m.ascent = pangoPixels(ascent);
    m.descent = pangoPixels(descent);
    // The sum of the rounded parts, so height always equals ascent + descent: 11.4 and 2.4 give 11
    // + 2 = 13, although 13.8 would round to 14.
    m.height = m.ascent + m.descent;
    m.internalLeading = std::max(0, m.height - emPixels);
    PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr);
    m.aveCharWidth = pangoPixels(pango_font_metrics_get_approximate_char_width(metrics));
    pango_font_metrics_unref(metrics);
    m.maxCharWidth = textWidth(description, u"W");
    return m;
}

std::unique_ptr<Font> makeFont(const LOGFONTW& logFont) {
    std::lock_guard<std::recursive_mutex> lock(pangoLock());
    std::u16string face = FaceName(logFont);
    // The default face goes through the map like a named one, so remapping it also changes what an
    // empty face gives.
    if (face.empty()) {
        face = kDefaultFace;
    }
    // An unmapped face is tried under its own name, and loadChecked decides whether it exists.
    const std::string family = MappedFamily(face).value_or(ToDisplayUtf8(face));
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family.c_str());
    // FW_DONTCARE is 0 and would otherwise be clamped to 100, the thinnest weight.
    const LONG weight = logFont.lfWeight == FW_DONTCARE ? FW_NORMAL : logFont.lfWeight;
    pango_font_description_set_weight(
        description, static_cast<PangoWeight>(std::clamp<LONG>(weight, 100, 1000)));
    pango_font_description_set_style(description,
                                     logFont.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    const int defaultHeight = MulDiv(8, ScreenDpi(), 72);
    double emPixels = logFont.lfHeight < 0
                          ? -static_cast<double>(logFont.lfHeight)
                          : (logFont.lfHeight == 0 ? defaultHeight : logFont.lfHeight);
    // An absolute size is in device units, so Pango applies no dpi scaling of its own to these
    // pixels.
    pango_font_description_set_absolute_size(description, emPixels * PANGO_SCALE);
    std::string file;
    PangoFont* font = loadChecked(description, family, file);
    if (font != nullptr && logFont.lfHeight > 0) {
        // A cell height: scale the em so that ascent + descent come to the height asked.
        const auto [ascent, descent] = verticalExtent(font);
        g_object_unref(font);
        // The extents are in Pango units, hence the PANGO_SCALE. Asked for 20 with extents of 24
        // pixels, the em becomes 20 * 20 / 24 = 16.67, whose extents come to about 20.
        emPixels = emPixels * emPixels * PANGO_SCALE / std::max(1, ascent + descent);
        pango_font_description_set_absolute_size(description, emPixels * PANGO_SCALE);
        font = loadChecked(description, family, file);
    }
    // Reached when either load fails; the description has no owner yet and must be freed here.
    if (font == nullptr) {
        VL_LOG(s_log, kLogDebug1, u"no font for face \"" << face << u"\"");
        pango_font_description_free(description);
        return nullptr;
    }
    auto made = std::make_unique<Font>();
    made->logFont = logFont;
    // From here the Font owns the description and frees it in its destructor.
    made->description = description;
    made->file = file;
    made->metrics = measure(font, description, static_cast<int>(std::lround(emPixels)));
    g_object_unref(font);
    return made;
}

}  // namespace

namespace gdi {

Font::~Font() {
    if (description != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(pangoLock());
        pango_font_description_free(description);
    }
}

// Answers a copy, which stays valid when the map changes after the lock is released.
std::optional<std::string> MappedFamily(std::u16string_view face) {
    FaceMap& map = faceMap();
    std::lock_guard<std::mutex> lock(map.lock);
    auto it = map.faces.find(foldCase(face));
    return it == map.faces.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Affects fonts created afterwards; existing ones keep the description they were made with.
void SetFaceMapping(std::u16string_view face, std::optional<std::string> family) {
    FaceMap& map = faceMap();
    std::lock_guard<std::mutex> lock(map.lock);
    if (family) {
        map.faces[foldCase(face)] = *family;
    } else {
        map.faces.erase(foldCase(face));
    }
}

void ResetFaceMap() {
    FaceMap& map = faceMap();
    std::lock_guard<std::mutex> lock(map.lock);
    map.faces = fixedFaceMap();
}

std::string FontFile(HFONT font) {
    const Font* f = findFont(font);
    return f == nullptr ? std::string() : f->file;
}

SIZE DialogBaseUnits(HFONT font) {
    Font* f = findFont(font);
    if (f == nullptr) {
        return SIZE{0, 0};
    }
    std::lock_guard<std::recursive_mutex> lock(pangoLock());
    const int width = textWidth(f->description, kLetters);
    // Averages the letter width with rounding: 338 pixels give 338 / 26 = 13, then (13 + 1) / 2 =
    // 7, where 338 / 52 is 6.5.
    return SIZE{(width / 26 + 1) / 2, f->metrics.height};
}

}  // namespace gdi

HFONT CreateFontIndirect(const LOGFONTW* logFont) {
    if (logFont == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Font> font = makeFont(*logFont);
    // A failed creation adds nothing to the table; otherwise ownership passes to it.
    return font ? static_cast<HFONT>(ObjectTable::instance().add(std::move(font))) : nullptr;
}

HFONT CreatePointFontIndirect(const LOGFONTW* logFont, HDC hdc) {
    if (logFont == nullptr) {
        return nullptr;
    }
    const int dpi = hdc != nullptr ? GetDeviceCaps(hdc, LOGPIXELSY) : ScreenDpi();
    LOGFONTW converted = *logFont;
    // 720 is 72 points per inch times ten. Negating the absolute value makes either sign a
    // character height: 90 or -90 at 96 dpi gives -12. Zero stays zero and selects the default
    // size.
    converted.lfHeight = -std::abs(MulDiv(logFont->lfHeight, dpi, 720));
    return CreateFontIndirect(&converted);
}

}  // namespace ui
