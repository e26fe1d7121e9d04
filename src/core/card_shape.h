// The window's outline when nothing composites the desktop: without a
// compositor the transparent margin and corners would show as black, so the
// window is cut to the page's card instead. Values are logical pixels.
#pragma once

#include <vector>

#include "window_clamp.h"

namespace orbia::host {

// The page's card sits this far inside the window, with this corner radius
// (the body's padding and the card's rounding in web/index.html).
inline constexpr int kCardInset = 8;
inline constexpr int kCardRadius = 32;

// Rectangles that together cover the rounded card inside a window of `window`
// size: one per pixel row through the corners, one for the straight middle.
// A pixel belongs to the card when its centre lies inside the rounded
// rectangle. Empty when the window leaves no room for a card.
std::vector<Area> card_shape(Size window, int inset = kCardInset, int radius = kCardRadius);

}  // namespace orbia::host
