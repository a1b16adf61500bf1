#pragma once

#include "com/Interfaces.h"

namespace yelk::lockcomp {

// Which component an emblem stands for: its word, and the colour of its tile.
enum class EmblemWord
{
    Yelk,  // the classic component: "Yelk" on dark blue
    Ombrix // the second-model component: "Ombrix" on dark teal
};

// Paints a lock component's emblem, a padlock over the component's word on a dark tile, scaled to
// fit the surface and centred in it. Pixels outside the tile keep what the host put there.
// Throws ComponentError for a surface without pixels or whose rows are shorter than its width.
void paintEmblem(const com::DrawSurface& surface, EmblemWord word);

} // namespace yelk::lockcomp
