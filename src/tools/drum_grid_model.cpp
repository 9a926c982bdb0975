/*
 * Computes the drum grid's geometry, dot positions, tints and click results from the pattern and
 * kit tables set on the model, and draws nothing itself. Layout derives every rectangle from the
 * current size; HitCentre reads that layout, and Press rebuilds it for each click. The highlighted
 * root is the one state shared between clicks and colours: Press sets it, RowTint and
 * RootLabelColour strengthen what matches it, and Release clears it.
 */
#include "tools/drum_grid_model.h"

#include <algorithm>
#include <set>

namespace zandrel {

// Example with t = 0.9: a channel of 200 against 30 gives 200 x 0.1 + 30 x 0.9 = 47.
uint32_t BlendColour(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= static_cast<uint32_t>(static_cast<int>(ca * (1 - t) + cb * t)) << shift;
  }
  return out;
}

void DrumGridModel::SetPattern(const std::vector<PatternEvent>& events, int32_t bars) {
  // Passing the model's own Events() back in skips the copy; steps are four per bar, one column
  // per beat.
  if (&events != &events_) events_ = events;
  bars_ = std::max(0, bars);
  steps_ = bars_ * 4;
  std::set<int32_t> distinct;
  for (const PatternEvent& e : events_) distinct.insert(e.note);
  notes_.assign(distinct.begin(), distinct.end());
}

void DrumGridModel::SetTables(const NoteMapTables& tables) {
  tables_ = tables;
  rootCount_ = tables.RootCount();
}

DrumGridLayout DrumGridModel::Layout(int width, int height) const {
  DrumGridLayout l;
  l.width = width;
  l.height = height;
  if (events_.empty() || steps_ == 0) return l;  // "No pattern data"
  // The grid sits 85 px from the left and 20 px from the top, with 10 px kept free on the right
  // and 30 px below, so these minima leave at least one pixel for the cells.
  if (width < 96 || height < 51) {
    l.kind = DrumGridLayout::Kind::kTooSmall;
    return l;
  }
  l.kind = DrumGridLayout::Kind::kGrid;
  const int rows = RowCount();
  l.rowHeight = static_cast<float>(height - 50) / static_cast<float>(rows);
  l.stepWidth = static_cast<float>(width - 95) / static_cast<float>(steps_);
  for (int j = 0; j < rows; ++j) l.rows.push_back({0, l.RowTop(j), width, l.RowTop(j + 1)});
  // Example: cells of 40 x 30 px give a radius of 6.
  l.hitRadius = std::clamp(static_cast<int>(std::min(l.stepWidth, l.rowHeight) * 0.2f), 3, 12);
  const int v = rootCount_;
  if (v > 0) {
    // Example: width 400 with 4 roots gives labels 96 px wide at x = 2, 102, 202 and 302.
    const int w = (width - 4 * v) / v;
    for (int k = 0; k < v; ++k) {
      const int left = 2 + k * (w + 4);
      l.rootLabels.push_back({left, height - 18, left + w, height - 2});
    }
  }
  return l;
}

void DrumGridModel::HitCentre(const DrumGridLayout& l, const PatternEvent& e, int& x, int& y) const {
  // SetPattern put every event note in notes_, so for a pattern event lower_bound lands on its own
  // note and position counts up from the lowest.
  const auto it = std::lower_bound(notes_.begin(), notes_.end(), e.note);
  const int position = static_cast<int>(it - notes_.begin());
  x = 85 + static_cast<int>(static_cast<double>(e.time) / 960.0 * l.stepWidth) + static_cast<int>(l.stepWidth / 2);
  // A beat's hit sits in the middle of its column, so a hit in the last
  // half beat would land on or past the grid's right edge and be cut off:
  // its dot stays whole, against the edge.
  x = std::min(x, static_cast<int>(85 + static_cast<float>(steps_) * l.stepWidth) - l.hitRadius - 1);
  y = static_cast<int>(static_cast<float>(RowCount() - 1 - position) * l.rowHeight) +
      static_cast<int>(l.rowHeight / 2) + 20;
}

int64_t DrumGridModel::RowTint(int row) const {
  const int n = RowNote(row);
  if (n < 0 || n > 127) return -1;
  // Notes outside 0..127 or without a region get no tint; a highlighted row keeps 30% of its
  // palette colour, other rows 10%.
  const int r = tables_.regionMap[static_cast<size_t>(n)];
  if (r < 0) return -1;
  const double t = tables_.noteMap[static_cast<size_t>(n)] == highlighted_ ? 0.7 : 0.9;
  return BlendColour(kToolRegionPalette[static_cast<size_t>(r % 10)], kBackground, t);
}

uint32_t DrumGridModel::RootLabelColour(int k) const {
  const double t = tables_.rootList[static_cast<size_t>(k)] == highlighted_ ? 0.3 : 0.54;
  return BlendColour(kToolRegionPalette[static_cast<size_t>(k % 10)], kBackground, t);
}

std::optional<DrumGridModel::Click> DrumGridModel::Press(int x, int y, int width, int height) {
  // On an empty or too small grid the layout holds no areas, so no press matches.
  const DrumGridLayout l = Layout(width, height);
  for (size_t k = 0; k < l.rootLabels.size(); ++k) {
    if (!l.rootLabels[k].Contains(x, y)) continue;
    const int root = tables_.rootList[k];
    highlighted_ = root;
    if (root < 0) return Click{-1, -1};  // repaint only
    return Click{root, root};
  }
  for (size_t j = 0; j < l.rows.size(); ++j) {
    if (!l.rows[j].Contains(x, y)) continue;
    const int n = RowNote(static_cast<int>(j));
    // A row whose note is outside 0..127 still reports that note, with no root to audition.
    const int root = n >= 0 && n <= 127 ? tables_.noteMap[static_cast<size_t>(n)] : -1;
    highlighted_ = root;
    return Click{root, n};
  }
  return std::nullopt;
}

bool DrumGridModel::Release() {
  if (highlighted_ == -1) return false;
  highlighted_ = -1;
  return true;
}

}  // namespace zandrel
