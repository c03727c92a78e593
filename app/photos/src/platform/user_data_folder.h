// The per-user data folder, which start-up needs before any window exists.
#pragma once

#include "framework/path/vl_path.h"

// The data home ($XDG_DATA_HOME, else ~/.local/share) joined with the product's folder name
// (branding 2031); branding 2032 stands in for the data home when neither the variable nor a
// home folder is known. The folder is not created here.
VlPath GetUserDataFolder();
