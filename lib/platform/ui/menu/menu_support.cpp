#include "platform/ui/menu/menu_support.h"

#include "platform/ui/core/nonclient.h"
#include "platform/ui/menu/accelerators.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/menu/menu_internal.h"
#include "platform/ui/mfc/menu_hooks.h"

namespace ui {
namespace {

constexpr MenuBandHook kBandHook{
    menu::PaintBand,
    menu::TrackBarFromPoint,
    menu::TrackBarFromKey,
    menu::BandWindowDestroyed,
};

constexpr MenuHooks kMfcHooks{
    LoadMenu,
    LoadAccelerators,
    TranslateAccelerator,
    menu::OwnerDrawMenuItem,
    menu::DeleteTempMenus,
};

// Programs linked with the whole layer have the hooks before main runs.
[[maybe_unused]] const bool s_installed = (InstallMenuSupport(), true);

}  // namespace

void InstallMenuSupport() {
    SetMenuBandHook(&kBandHook);
    SetMenuHooks(&kMfcHooks);
}

}  // namespace ui
