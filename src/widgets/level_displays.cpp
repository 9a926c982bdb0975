/*
 * Paints four widgets from their model state: a segmented input meter, a mirrored level envelope,
 * the loop strip and a stack of take lanes. The meter, the strip and the take stack each check a
 * dirty flag on a 33 ms timer and call update() only when it was set, so many levels fed between
 * frames cost one repaint. Every paintEvent fills its whole rect first, because
 * WA_OpaquePaintEvent stops Qt from erasing the background. The take stack maps clicks to lanes
 * through LaneAt, which uses the same lane geometry as its paintEvent.
 */
#include "widgets/level_displays.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace zandrel {
namespace {

// An opaque QColor from an Rgb.
QColor Q(Rgb c) { return QColor(c.r, c.g, c.b); }

}  // namespace

// ------------------------------------------------------------ meter --

CAudioMeter::CAudioMeter(QWidget* parent, MeterModel::Clock clock)
    : QWidget(parent),
      model_(clock ? std::move(clock) : MeterModel::Clock([this] { return static_cast<uint32_t>(elapsed_.elapsed()); })) {
  // The default clock counts milliseconds from here; until this start its readings mean nothing.
  elapsed_.start();
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&repaint_, &QTimer::timeout, this, [this] {
    // Repaints only when the model reports a change since the last tick.
    if (model_.TakeDirty()) update();
  });
  connect(&peak_, &QTimer::timeout, this, [this] {
    // Advances the held peak every 50 ms and stops its own timer once the model holds no peak,
    // repainting on each tick, including the last.
    model_.TickPeak();
    if (!model_.PeakTimerRunning()) peak_.stop();
    update();
  });
  repaint_.start(33);
}

void CAudioMeter::SetLevel(int value) {
  model_.SetLevel(value);
  // QTimer::start restarts a running timer, so it is started only when idle; otherwise a stream of
  // levels would keep pushing its first tick back.
  if (model_.PeakTimerRunning() && !peak_.isActive()) peak_.start(50);
}

void CAudioMeter::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter p(this);
  p.fillRect(rect(), Q(kMeterBackground));
  const int n = model_.segmentCount;
  if (n <= 0) return;
  // For height 30, barHeightPercent 50, width 200, 20 segments and gap 2: hb = 15, top = 7, ws =
  // (200 - 38) / 20 = 8. The 2 pixels lost to integer division stay background at the right, and
  // max(1, …) keeps segments visible when the gaps alone exceed the width.
  const int hb = std::max(1, height() * model_.barHeightPercent / 100);
  const int top = (height() - hb) / 2;
  const int ws = std::max(1, (width() - (n - 1) * model_.segmentGap) / n);
  for (int i = 0; i < n; ++i)
    p.fillRect(i * (ws + model_.segmentGap), top, ws, hb, Q(MeterSegmentColour(model_.SegmentAt(i))));
}

// ----------------------------------------------------- level display --

CAudioLevelDisplay::CAudioLevelDisplay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CAudioLevelDisplay::Clear() {
  // Zeroes every level but keeps the vector's size, so the bar count is unchanged.
  std::fill(levels.begin(), levels.end(), 0);
  update();
}

void CAudioLevelDisplay::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter p(this);
  p.fillRect(rect(), background);
  const int mid = height() / 2;
  p.setPen(QPen(centreLine, 1, Qt::DotLine));
  p.drawLine(0, mid, width(), mid);
  // The bar count is capped by the vector's size so a short vector is never read past its end; at
  // least two points are needed, since x is spaced over n - 1 gaps.
  const int n = std::min(barCount, static_cast<int>(levels.size()));
  if (n > 1) {
    // Points 0..n-1 trace the top edge left to right and points n..2n-1 the bottom edge right to
    // left, so one closed polygon mirrors the envelope about mid. With width 398 and 200 bars, x =
    // 2i; a level of 50 at height 100 gives half = 25.
    QPolygon poly(2 * n);
    for (int i = 0; i < n; ++i) {
      const int x = static_cast<int>(static_cast<float>(width()) / (n - 1) * i);
      const int half = static_cast<int>(levels[static_cast<size_t>(i)] / 100.0f * (height() * 0.5f));
      poly.setPoint(i, x, mid - half);
      poly.setPoint(2 * n - 1 - i, x, mid + half);
    }
    p.setBrush(recording ? recordingFill : fill);
    p.setPen(QPen(recording ? recordingOutline : outline, 1));
    p.drawPolygon(poly);
  }
  if (recording) {
    QFont font("Arial");
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 0, 0));
    p.drawText(rect().adjusted(5, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, "REC");
  }
}

// ------------------------------------------------------------ strip --

CLoopProgressDisplay::CLoopProgressDisplay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&repaint_, &QTimer::timeout, this, [this] {
    if (history.dirty) {
      history.dirty = false;
      update();
    }
  });
  repaint_.start(33);
}

void CLoopProgressDisplay::ClearHistory() {
  history.Clear();
  update();
}

void CLoopProgressDisplay::resizeEvent(QResizeEvent*) { update(); }

void CLoopProgressDisplay::paintEvent(QPaintEvent*) {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  QPainter p(this);
  p.fillRect(rect(), Q(recording ? kStripRecording : kStripIdle));
  // Offline, the grid, levels and playhead are left out; only the label and the status text are
  // drawn.
  if (offline) {
    QFont font("Arial");
    font.setPointSize(20);
    p.setFont(font);
    p.setPen(QColor(100, 100, 100));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, "OFFLINE");
    DrawStatusText(p);
    return;
  }
  // Bar lines span the full height; beat lines stop 10 pixels short of each edge.
  for (const GridLine& line : LoopGridLines(w, bars, beatsPerBar, beatUnit)) {
    if (line.bar) {
      p.setPen(QPen(Q(kStripBarLine), 1));
      p.drawLine(line.x, 0, line.x, h);
    } else {
      p.setPen(QPen(Q(kStripGrid), 1));
      p.drawLine(line.x, 10, line.x, h - 10);
    }
  }
  const int mid = h / 2;
  p.setPen(QPen(Q(kStripGrid), 1));
  p.drawLine(0, mid, w, mid);
  // Columns right of the playhead are coloured differently when not recording, through
  // StripLevelColour's second argument.
  const int playheadX = static_cast<int>(w * history.position);
  for (int i = 0; i < w; ++i) {
    const float v = HistoryAtColumn(history.bins, i, w);
    if (v <= 0.001f) continue;
    p.setPen(Q(StripLevelColour(v, !recording && i > playheadX)));
    // Scaled by mid - 2 so a full level leaves two pixels at each edge: with h = 60 and v = 0.5,
    // mid = 30, u = 14, a line from 16 to 44.
    const int u = static_cast<int>((mid - 2) * v);
    p.drawLine(i, mid - u, i, mid + u);
  }
  p.setPen(QPen(recording ? QColor(255, 0, 0) : Q(kStripPlayhead), 2));
  p.drawLine(playheadX, 0, playheadX, h);
  DrawStatusText(p);
}

void CLoopProgressDisplay::DrawStatusText(QPainter& p) {
  // Drawn last, over the strip and the offline label alike.
  if (statusText.isEmpty()) return;
  QFont font("Arial");
  font.setPointSize(9);
  p.setFont(font);
  p.setPen(statusColour);
  p.drawText(rect().adjusted(10, 5, -10, -5), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, statusText);
}

// ------------------------------------------------------- take stack --

CTakeStackDisplay::CTakeStackDisplay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
  connect(&repaint_, &QTimer::timeout, this, [this] {
    if (history.dirty) {
      history.dirty = false;
      update();
    }
  });
  repaint_.start(33);
}

void CTakeStackDisplay::SetTakes(const std::deque<std::vector<int16_t>>& takes, int, int, int channels) {
  lanes.clear();
  // Rebuilds every lane's overview from scratch, one per take in the deque's order.
  for (const std::vector<int16_t>& t : takes) lanes.push_back(ComputeTakePeaks(t.data(), t.size(), channels));
  update();
}

void CTakeStackDisplay::ClearLevelHistory() {
  history.Clear();
  update();
}

int CTakeStackDisplay::LaneAt(int y) const {
  const int n = laneCount;
  if (n <= 0) return -1;
  const int hl = LaneHeight(height(), n);
  // Mirrors paintEvent: lane c starts at 2 + c·(hl + 2). With hl = 20, lane 0 covers 2..21 and
  // lane 1 24..43; y = 22 or 23 falls in a gap and gives -1.
  for (int c = 0; c < n; ++c) {
    const int top = 2 + c * (hl + 2);
    if (y >= top && y < top + hl) return c;
  }
  return -1;
}

void CTakeStackDisplay::mousePressEvent(QMouseEvent* event) {
  const int lane = LaneAt(event->position().toPoint().y());
  // Other buttons, the gaps and lanes past takeCount (empty ring slots) go to QWidget's default
  // handling.
  if (event->button() != Qt::LeftButton || lane < 0 || lane >= takeCount) return QWidget::mousePressEvent(event);
  selectedTake = lane;
  update();
  // The selection is set before the signal so a receiver reading selectedTake sees the clicked
  // lane.
  emit takeClicked(lane);
}

void CTakeStackDisplay::mouseDoubleClickEvent(QMouseEvent* event) {
  const int lane = LaneAt(event->position().toPoint().y());
  if (event->button() != Qt::LeftButton || lane < 0 || lane >= takeCount) return QWidget::mouseDoubleClickEvent(event);
  selectedTake = lane;
  update();
  emit takeDoubleClicked(lane);
}

void CTakeStackDisplay::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter p(this);
  p.fillRect(rect(), Q(kTakeBackground));
  const int n = laneCount;
  if (n <= 0) return;
  const int hl = LaneHeight(height(), n);
  QFont font("Segoe UI");
  font.setPointSize(7);
  p.setFont(font);
  for (int c = 0; c < n; ++c) {
    const QRect lane(2, 2 + c * (hl + 2), width() - 4, hl);
    const bool recLane = recording && c == ringIndex;
    p.fillRect(lane, Q(LaneColour(c, takeCount, selectedTake, ringIndex, recording)));
    // A 5-pixel marker at the left of the ring's current slot, left out while that slot is being
    // recorded.
    if (c == ringIndex && !recLane) p.fillRect(QRect(lane.left(), lane.top(), 5, hl), Q(kTakeRingMarker));
    p.setPen(QColor(60, 60, 60));
    p.drawLine(lane.left() + 30, lane.top(), lane.left() + 30, lane.bottom());
    const QRect label(lane.left(), lane.top(), 30, hl);
    if (recLane) {
      p.setPen(Qt::white);
      p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, "[REC]");
    } else if (c < takeCount) {
      p.setPen(Qt::white);
      p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, QString::number(c + 1));
    }
    // The first 30 pixels of a lane hold its label; the waveform takes the rest less 2.
    const int left = lane.left() + 30, w = lane.width() - 32;
    // Half the drawable height: with hl = 20, middle is 10 below the top and h2 = 9; lanes under 4
    // pixels still get 1.
    const int middle = lane.top() + hl / 2, h2 = hl < 4 ? 1 : hl / 2 - 1;
    if (w > 0 && recLane) {
      p.setPen(Q(kTakeHistoryStroke));
      const size_t bins = history.bins.size();
      for (int i = 0; i < w && bins > 0; ++i) {
        // Column i reads bin i·bins / w, clamped to the last bin: with 100 bins and w = 300,
        // column 150 reads bin 50.
        const float v = history.bins[std::min(static_cast<size_t>(i) * bins / static_cast<size_t>(w), bins - 1)];
        const int u = static_cast<int>(h2 * v);
        if (u > 0) p.drawLine(left + i, middle - u, left + i, middle + u);
      }
    } else if (w > 0 && c < takeCount && static_cast<size_t>(c) < lanes.size() && !lanes[static_cast<size_t>(c)].maxima.empty()) {
      const TakePeakLane& pl = lanes[static_cast<size_t>(c)];
      p.setPen(Q(kTakeCentreLine));
      p.drawLine(left, middle, lane.right() - 2, middle);
      p.setPen(Q(kTakeWaveform));
      for (int x = 0; x < w; ++x) {
        const size_t k = std::min<size_t>(static_cast<size_t>(x) * TakePeakLane::kBins / static_cast<size_t>(w), TakePeakLane::kBins - 1);
        const int hi = pl.maxima[k], lo = std::abs(static_cast<int>(pl.minima[k]));
        // Sample peaks scaled from 16-bit range to h2. Peaks below 400 are not drawn; those at or
        // above that round to zero get one pixel, so with h2 = 9 a peak of 1000 (9000 / 32768 = 0)
        // still shows.
        int up = h2 * hi / 32768, down = h2 * lo / 32768;
        if (hi >= 400 && up <= 0) up = 1;
        if (lo >= 400 && down <= 0) down = 1;
        if ((hi >= 400 || lo >= 400) && (up > 0 || down > 0)) p.drawLine(left + x, middle - up, left + x, middle + down);
      }
    }
    p.setPen(Q(kTakeFrame));
    p.setBrush(Qt::NoBrush);
    // Shrunk by one so the 1-pixel outline stays inside the lane.
    p.drawRect(lane.adjusted(0, 0, -1, -1));
  }
}

}  // namespace zandrel
