#include "card_shape.h"

#include <algorithm>
#include <cmath>

namespace orbia::host {

std::vector<Area> card_shape(Size window, int inset, int radius) {
  std::vector<Area> rows;
  const int width = window.width - 2 * inset;
  const int height = window.height - 2 * inset;
  if (width <= 0 || height <= 0) return rows;
  const int r = std::clamp(radius, 0, std::min(width, height) / 2);
  // How far the card's edge is drawn in from the side on corner row `i`
  // (0 = the outermost row), measured at the row's centre.
  auto indent = [r](int i) {
    const double dy = r - (i + 0.5);
    return int(std::ceil(r - std::sqrt(double(r) * r - dy * dy) - 0.5));
  };
  for (int i = 0; i < r; ++i) {
    const int cut = indent(i);
    rows.push_back({inset + cut, inset + i, width - 2 * cut, 1});
  }
  if (height > 2 * r) rows.push_back({inset, inset + r, width, height - 2 * r});
  for (int i = r - 1; i >= 0; --i) {
    const int cut = indent(i);
    rows.push_back({inset + cut, inset + height - 1 - i, width - 2 * cut, 1});
  }
  return rows;
}

}  // namespace orbia::host
