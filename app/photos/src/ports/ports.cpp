// The ports are interfaces only; this unit gives their component an object file.
#include "ports/album_combo_sink.h"
#include "ports/album_tree_sink.h"
#include "ports/main_frame_sink.h"
#include "ports/main_view_sink.h"
#include "ports/photos_view_sink.h"
#include "ports/ui_host.h"
#include "ports/ui_post_target.h"
#include "ports/user_prompt.h"
