// The application's registered window messages. Every source that includes this header holds
// its own copies, registered by name at static initialisation; the same name always gives the
// same number.
#pragma once

#include "platform/ui/base/registered.h"

// Sent by the splitter to its parent frame when tracking ends (no window handles it).
static const ui::UINT VLM_SPLITTER_TRACK = ui::RegisterWindowMessage(u"VLM_SPLITTER_TRACK");
static const ui::UINT VLM_SPLITTER_CLICK = ui::RegisterWindowMessage(u"VLM_SPLITTER_CLICK");
static const ui::UINT VLM_PROPERTIES_CLICK = ui::RegisterWindowMessage(u"VLM_PROPERTIES_CLICK");
// Posted to the album tree when it must lay out its trees again.
static const ui::UINT VLM_TREE_SIZE = ui::RegisterWindowMessage(u"VLM_TREE_SIZE");
