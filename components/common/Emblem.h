#pragma once

#include "com/Interfaces.h"

namespace yelk::lockcomp {

// Paints the lock components' emblem, a padlock over the word "Yelk" on a dark tile, scaled to fit
// the surface and centred in it. Pixels outside the tile keep what the host put there.
// Throws ComponentError for a surface without pixels or whose rows are shorter than its width.
void paintEmblem(const com::DrawSurface& surface);

} // namespace yelk::lockcomp
