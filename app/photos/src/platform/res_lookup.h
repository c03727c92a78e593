// Resource lookup with the branding fallback: each lookup tries the program's own resources
// (the current resource module) first and then the branding module, a folder read once at
// start-up from beside the executable. Without a branding folder the branding handle is null,
// the second lookup searches the program again, and the caller gets "", false or null; a
// missing resource is never an error. Nothing is cached.
//
// Called on the UI thread (or before any window exists), like the layer's module calls.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/ui/base/win_types.h"

namespace ui {
class CBitmap;
}

// String `id` of the program, else of the branding module, else "".
std::u16string loadResString(ui::UINT id);
// String `id` with its first "%s" or "%d" (whichever comes first) replaced by `value`.
std::u16string loadResStringFilled(ui::UINT id, const std::u16string& value);
// String `id` with its blanks ("%s", "%d") filled by `values` in order; a blank without a value
// stays as it is.
std::u16string filledText(ui::UINT id, std::initializer_list<std::u16string> values);
// The same text in the wide string type of the platform classes.
std::u16string loadResWString(ui::UINT id);
// Bitmap `id` of the program into `bitmap`; else a copy of the branding module's bitmap (same
// size, bits per pixel, row length and bits) owned by `bitmap`, so it outlives the module.
// False when neither has it.
bool loadResBitmap(ui::UINT id, ui::CBitmap& bitmap);
// Icon `id` of the current resource module, else of the branding module; null when neither has
// it. Icons are shared handles that belong to their module.
ui::HICON loadResIcon(ui::UINT id);

// The branding module's handle (null when none is loaded).
ui::HINSTANCE brandingModule();
// Loads the branding folder `folder` as the branding module, freeing any loaded before; false
// (and a null module) when the folder does not exist.
bool loadBrandingModule(const std::filesystem::path& folder);
// Frees the branding module; lookups then fall back to nothing.
void unloadBrandingModule();
// The shipped branding folder: "branding" beside the running executable.
std::filesystem::path defaultBrandingFolder();
