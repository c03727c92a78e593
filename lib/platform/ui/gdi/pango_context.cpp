#include "platform/ui/gdi/pango_context.h"

#include <cmath>

namespace ui::gdi {
namespace {

struct Shaper {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;

    // Made on first use, after the process had its chance to pin fontconfig's configuration.
    // Never freed: fonts and layouts made from it live until the process ends.
    Shaper() {
        map = pango_cairo_font_map_new();
        context = pango_font_map_create_context(map);
        pango_cairo_context_set_resolution(context, 96.0);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
    }
};

Shaper& shaper() {
    static Shaper instance;
    return instance;
}

}  // namespace

std::recursive_mutex& pangoLock() {
    static std::recursive_mutex lock;
    return lock;
}

PangoContext* pangoContext() {
    return shaper().context;
}

PangoFontMap* pangoFontMap() {
    return shaper().map;
}

int pangoPixels(int units) {
    return static_cast<int>(std::lround(units / double(PANGO_SCALE)));
}

}  // namespace ui::gdi
