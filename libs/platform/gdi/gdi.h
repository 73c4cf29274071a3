#pragma once
// The drawing layer: device contexts, objects, text, blits, regions,
// recording and window snapshots.

#include "libs/platform/gdi/blit.h"
#include "libs/platform/gdi/dc.h"
#include "libs/platform/gdi/draw.h"
#include "libs/platform/gdi/gdi_types.h"
#include "libs/platform/gdi/objects.h"
#include "libs/platform/gdi/recorder.h"
#include "libs/platform/gdi/region.h"
#include "libs/platform/gdi/text.h"
#include "libs/platform/gdi/window_surface.h"
