#pragma once
// What a render of an edited photo uses to draw the edit's removals and
// markup layers onto an equirectangular picture it has decoded:
//
//   EditAssetPaths paths;                 asset id -> file, for every asset the document names
//   RgbaPixels pixels = RgbaPixels::of(image);   borrow an 8-bit RGBA picture (straight alpha, sRGB)
//   apply_removal_operations(pixels, document.spatial_operations, paths);
//       each removal's patch drawn through its feathered mask at its tangent
//       placement, in list order; a one-element span replays one operation,
//       so a caller can stop between operations
//   compose_markups(pixels, document.markups.items, paths);
//       every visible layer from its picture asset, lowest zIndex first
//
// Both calls change the pixels in place and answer nothing or one message for
// the user; after a failure the pixels keep what was drawn before it. Neither
// reads the catalog or takes a lock. decode_png_rgba and encode_rgba_png
// (png_codec.h) read and write the intermediate PNG pictures.
#include "photo_composition/images.h"
#include "photo_composition/markup_composition.h"
#include "photo_composition/png_codec.h"
#include "photo_composition/removal_replay.h"
