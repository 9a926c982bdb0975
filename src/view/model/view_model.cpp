/*
 * Holds the waveform view's state (zoom as framesPerPixel, scroll as viewStart, cursor, loop
 * selection, selected region and tool modes) and turns scroll-bar, wheel, key and context-menu
 * input into changes to it. Calls outward go through optional hooks, each checked before use, and
 * through SelectionChanged, which notifies the document. Follow keeps the state valid after
 * document changes: a replaced document resets it, new audio rebuilds the peaks in the background
 * and refits the selection. The scroll arithmetic lives in free functions, so it works without a
 * model.
 */
#include "view/model/view_model.h"

#include <algorithm>
#include <cmath>

#include "dsp/sample_access.h"
#include "dsp/snapping.h"
#include "platform/settings.h"
#include "view/model/piano_key_layout.h"

namespace zandrel {

// Particles are seeded here as well, so the empty screen has an animation before any draw starts
// the timer.
ViewModel::ViewModel(CQuorvelDoc& d) : doc(d) { InitParticles(animation, SteadySeconds()); }

// Each setting is read as an integer with 1 as the default passed in; any non-zero value turns it
// on.
void ViewModel::LoadSettings() {
  const SettingsStore& s = CurrentSettings();
  playAnimation = s.GetInt("Settings", "PlayAnimationOnEmptyScreen", 1) != 0;
  showLoupe = s.GetInt("Settings", "ShowLoupeWhenDragging", 1) != 0;
  scrollWheelZoom = s.GetInt("Settings", "ScrollWheelZoom", 1) != 0;
}

// Truncates toward zero. For example, with 256 frames per pixel and viewStart 1000, x 2.5 gives
// 1640.
int64_t ViewModel::FrameAtX(double x) const {
  return static_cast<int64_t>(x * static_cast<double>(framesPerPixel) + viewStart);
}

int ViewModel::XAtFrame(int64_t frame) const {
  const double x = (static_cast<double>(frame) - viewStart) / static_cast<double>(framesPerPixel);
  // Clamping before the int cast keeps far-off frames from overflowing; callers test the result
  // against the screen bounds.
  return static_cast<int>(std::clamp(x, -1e8, 1e8));
}

double ViewModel::DurationSeconds() const {
  const uint32_t rate = doc.audio.format.nSamplesPerSec;
  // A zero sample rate yields 0 rather than a division by zero.
  return rate ? static_cast<double>(FrameCount()) / rate : 0.0;
}

void ViewModel::RebuildPeakCache() {
  // The peaks follow the audio, and so must the spectrum.
  spectrum.Invalidate();
  // The bucket is the whole part of the zoom, at least 1; at 0.5 frames per pixel it is 1.
  const int64_t bucket = std::max<int64_t>(1, static_cast<int64_t>(framesPerPixel));
  if (!HasAudio()) {
    peakCache.Clear();
    return;
  }
  peakCache.Rebuild(&doc.audio, bucket);
}

bool ViewModel::TakeFinishedPeaks() { return peakCache.Install(); }

void ViewModel::ClampViewStart() {
  if (!HasAudio()) return;
  viewStart = ClampedViewStart(viewStart, static_cast<double>(FrameCount()), FramesOnScreen());
}

// For example, with 10000 frames and a 2000-frame page, the largest start is 9000, and -5 becomes
// 0. If the page exceeds twice the length, the upper bound goes negative and 0 wins.
double ClampedViewStart(double viewStart, double frames, double page) {
  // Half a page of room after the end; none before the start, so the view
  // never shows time before frame 0.
  return std::max(std::min(viewStart, frames + page / 2 - page), 0.0);
}

ScrollBarState ComputeScrollBar(double frames, double page, double viewStart, double* unit) {
  ScrollBarState s;
  // Positions are scaled by a unit of at least 1 so that they fit in an int. For example, 3e9
  // frames gives a unit of 2 and halves every value.
  const double u = std::max(1.0, std::ceil(frames / 2000000000.0));
  const double half = page / 2;
  s.min = 0;
  s.max = static_cast<int>(std::ceil((frames + half) / u));
  s.page = static_cast<int>(std::ceil(page / u));
  s.pos = static_cast<int>(std::round(viewStart / u));
  if (unit) *unit = u;
  return s;
}

// Stores the unit in scrollUnit, which kThumb scrolling multiplies by, so the bar must be computed
// before a thumb position is applied.
ScrollBarState ViewModel::ScrollBar() {
  if (!HasAudio()) return {};
  return ComputeScrollBar(static_cast<double>(FrameCount()), FramesOnScreen(), viewStart, &scrollUnit);
}

bool ViewModel::Scroll(ScrollAction action, int trackPosition) {
  if (!HasAudio()) return false;
  const double page = FramesOnScreen();
  const double half = page / 2;
  const double frames = static_cast<double>(FrameCount());
  double v = viewStart;
  switch (action) {
    // A line step is 10 pixels' worth of frames; kRight jumps to the largest start
    // ClampedViewStart allows.
    case ScrollAction::kLineLeft: v -= 10.0 * framesPerPixel; break;
    case ScrollAction::kLineRight: v += 10.0 * framesPerPixel; break;
    case ScrollAction::kPageLeft: v -= page; break;
    case ScrollAction::kPageRight: v += page; break;
    case ScrollAction::kThumb: v = trackPosition * scrollUnit; break;
    case ScrollAction::kLeft: v = 0; break;
    case ScrollAction::kRight: v = frames + half - page; break;
    case ScrollAction::kEndScroll: break;
  }
  v = ClampedViewStart(v, frames, page);
  // Reports no change for moves of 1e-9 frames or less, so the caller can skip a repaint.
  if (std::fabs(v - viewStart) <= 1e-9) return false;
  viewStart = v;
  return true;
}

bool ViewModel::Wheel(int delta, double mouseX, bool altDown) {
  if (!HasAudio()) return false;
  // Alt swaps the roles: it scrolls when the wheel zooms and zooms when it scrolls.
  const bool zoom = scrollWheelZoom ? !altDown : altDown;
  if (zoom) {
    const float old = framesPerPixel;
    float next = delta > 0 ? old / 1.25f : old * 1.25f;
    const double frames = static_cast<double>(FrameCount());
    // The zoom-out limit is 1.5 times the audio across the client width. For example, 1200000
    // frames over 800 px allows 2250. The 0.5 floor is applied last, so it wins for very short
    // audio.
    const float upper = clientWidth >= 1 ? static_cast<float>(frames * 1.5 / clientWidth) : static_cast<float>(frames);
    next = std::min(next, upper);
    next = std::max(next, 0.5f);
    if (next == old) return false;
    framesPerPixel = next;
    // The frame under the mouse stays where it is.
    viewStart = static_cast<double>(old) * mouseX + viewStart - static_cast<double>(next) * mouseX;
    ClampViewStart();
    // The peak cache's bucket follows the new zoom's whole part.
    peakCache.SetBucketSize(std::max<int64_t>(1, static_cast<int64_t>(framesPerPixel)));
  } else {
    // Scrolling moves a tenth of a page per wheel event.
    const double step = FramesOnScreen() * 0.1;
    viewStart += delta > 0 ? -step : step;
    ClampViewStart();
  }
  return true;
}

std::optional<ClientPoint> ViewModel::ContextMenuPoint() const {
  // A negative coordinate marks no stored menu point.
  if (contextMenuX < 0 || contextMenuY < 0) return std::nullopt;
  return ClientPoint{contextMenuX, contextMenuY};
}

std::optional<int> ViewModel::PianoKeyAtContextMenu() const {
  const int x = contextMenuX, y = contextMenuY;
  // Only a point inside the piano strip along the client's bottom maps to a key.
  if (x < 0 || x >= clientWidth || y < clientHeight - PianoStripHeight() || y >= clientHeight) return std::nullopt;
  return PianoKeyAtX(x, clientWidth, editKeyBoundaries);
}

std::function<int64_t(int64_t)> ViewModel::ZeroCrossingSnap() const {
  // An empty function tells callers that snapping is off. The lambda captures this, so it must not
  // outlive the model.
  if (!snapToZeroCrossing) return {};
  return [this](int64_t frame) { return Snap(frame); };
}

void ViewModel::ShowRegion(int index) {
  const std::vector<Region>& regions = doc.instrument.regions;
  if (hooks.showRegion && index >= 0 && index < static_cast<int>(regions.size()))
    hooks.showRegion(regions[static_cast<size_t>(index)], index);
}

void ViewModel::ShowInstrument() {
  if (hooks.showInstrument) hooks.showInstrument(DurationSeconds());
}

void ViewModel::ShowTimelineInBeats() {
  timelineMode = TimelineMode::kBeats;
  if (hooks.repaint) hooks.repaint();
}

int64_t ViewModel::Snap(int64_t frame) const {
  if (!snapToZeroCrossing) return frame;
  // A snapping hook, when set, takes the place of the built-in search for a rising zero crossing.
  if (hooks.snapToZeroCrossing) return hooks.snapToZeroCrossing(frame);
  return FindRisingZeroCrossing(PcmSpan::Of(doc.audio), frame);
}

void ViewModel::SelectionChanged() { doc.NotifySelectionChanged(); }

bool ViewModel::HandleKey(ViewKey key) {
  const bool audio = HasAudio();
  const int64_t frames = FrameCount();
  switch (key) {
    case ViewKey::kSpace:
      if (hooks.isPlaying && hooks.isPlaying()) {
        if (hooks.stopPlayback) hooks.stopPlayback();
      } else if (hooks.startPlayback) {
        hooks.startPlayback();
      }
      return true;
    case ViewKey::kEnd:
      if (!audio) return false;
      // Puts the cursor on the last frame and scrolls so that the end is on screen, within the
      // clamp.
      cursorFrame = frames - 1;
      viewStart = static_cast<double>(frames) - FramesOnScreen();
      ClampViewStart();
      SelectionChanged();
      return true;
    // Home works even without audio, since ClampViewStart and zero are safe then.
    case ViewKey::kHome:
      cursorFrame = 0;
      viewStart = 0;
      ClampViewStart();
      SelectionChanged();
      return true;
    case ViewKey::kSelectAll:
      if (!audio) return false;
      loopIn = 0;
      loopOut = frames - 1;
      loopPlayback = true;
      SelectionChanged();
      Log(doc.GetLog(), "Selected entire waveform.");
      return true;
    case ViewKey::kLoopIn:
      if (cursorFrame < 0) return false;
      loopIn = Snap(cursorFrame);
      // Setting one end fills a missing other end with the whole audio's bound; only kLoopOut
      // turns loop playback on.
      if (loopOut < 0) loopOut = frames - 1;
      SelectionChanged();
      return true;
    case ViewKey::kLoopOut:
      if (cursorFrame < 0) return false;
      loopOut = Snap(cursorFrame);
      if (loopIn < 0) loopIn = 0;
      loopPlayback = true;
      SelectionChanged();
      return true;
    case ViewKey::kLoop:
      // Playback stops before the toggle so that it never carries on in the old mode.
      if (hooks.isPlaying && hooks.isPlaying() && hooks.stopPlayback) hooks.stopPlayback();
      loopPlayback = !loopPlayback;
      Log(doc.GetLog(), loopPlayback ? "Loop playback enabled." : "Loop playback disabled.");
      SelectionChanged();
      return true;
  }
  return false;
}

void ViewModel::SetCursorPosition(int64_t frame) {
  if (!HasAudio()) {
    cursorFrame = playAnchor = -1;
    return;
  }
  // Clamps to the first and last frame and moves the play anchor together with the cursor.
  cursorFrame = playAnchor = std::clamp<int64_t>(frame, 0, FrameCount() - 1);
}

void ViewModel::ClearSelection() {
  ClearLoop();
  SelectionChanged();
}

void ViewModel::SelectRegion(int index) {
  const InstrumentData& inst = doc.instrument;
  if (!inst.hasInstrument || index < 0) return;
  // Reselecting the current valid region does nothing, so the hooks are not called again.
  const bool currentValid = selectedRegion >= 0 && selectedRegion < static_cast<int>(inst.regions.size());
  if (currentValid && index == selectedRegion) return;
  selectedRegion = index;
  // An index past the regions is stored but shows nothing.
  if (index < static_cast<int>(inst.regions.size())) {
    if (hooks.showRegion) hooks.showRegion(inst.regions[static_cast<size_t>(index)], index);
    if (hooks.showInstrument) hooks.showInstrument(DurationSeconds());
  }
}

int ViewModel::FindRegionAtSelectionCenter() const {
  const InstrumentData& inst = doc.instrument;
  if (!inst.hasInstrument || loopIn < 0 || loopOut < 0) return -1;
  // The integer midpoint of the selection; the first region that contains it, with both ends
  // inclusive, wins.
  const int64_t middle = (loopIn + loopOut) / 2;
  for (size_t i = 0; i < inst.regions.size(); ++i) {
    const Region& r = inst.regions[i];
    if (r.startSample <= middle && middle <= r.endSample) return static_cast<int>(i);
  }
  return -1;
}


void ViewModel::ResetForDocument() {
  if (hooks.stopPlayback) hooks.stopPlayback();
  cursorFrame = playAnchor = loopIn = loopOut = -1;
  loopPlayback = false;
  selectedRegion = -1;
  beatMarkers.clear();
  toolMode = ToolMode::kNormal;
  rearrangeMode = 0;
  rearrangeActive = stretchActive = retimeActive = false;
  dragOperation = kDragNone;
  viewStart = 0;
  // The zoom returns to 256 frames per pixel before the peaks are rebuilt for it.
  framesPerPixel = 256.0f;
  spectrum.Invalidate();
  RebuildPeakCache();
  if (hooks.showInstrument) hooks.showInstrument(DurationSeconds());
  SelectionChanged();
}

void ViewModel::Follow(DocumentChange change) {
  if (change == DocumentChange::kReplaced) {
    ResetForDocument();
  } else if (change == DocumentChange::kAudio) {
    spectrum.Invalidate();
    // Peaks for new audio are rebuilt in the background, and peaksReady is told when they are
    // done.
    if (HasAudio())
      peakCache.RebuildInBackground(&doc.audio, std::max<int64_t>(1, static_cast<int64_t>(framesPerPixel)),
                                    hooks.peaksReady);
    else
      peakCache.Clear();
    ClampViewStart();
    FitSelectionToDocument();
  } else if (change == DocumentChange::kInstrument) {
    FitSelectionToDocument();
  }
}

bool ViewModel::FitSelectionToDocument() {
  const int64_t frames = HasAudio() ? FrameCount() : 0;
  bool changed = false;
  // A frame past last is pulled back to last, or to -1 when there is no audio; unset (-1) frames
  // stay as they are.
  auto fitFrame = [&](int64_t& f, int64_t last) {
    if (f < 0 || f <= last) return;
    f = frames > 0 ? last : -1;
    changed = true;
  };
  // The cursor may stand at the end, after the last frame (where an insert
  // at the end leaves it).
  fitFrame(cursorFrame, frames);
  fitFrame(playAnchor, frames);
  if (loopIn >= 0 || loopOut >= 0) {
    // A loop that starts past the end, or has either end unset, is cleared. Otherwise a loopOut
    // past the end is cut back: with 1000 frames, loopOut 1500 becomes 1000.
    if (loopIn >= frames || loopOut < 0 || loopIn < 0) {
      ClearLoop();
      changed = true;
    } else if (loopOut > frames) {
      loopOut = frames;
      changed = true;
    }
  }
  const auto regions = static_cast<int32_t>(doc.instrument.regions.size());
  if (selectedRegion >= regions) {
    selectedRegion = -1;
    changed = true;
  }
  // Beat markers at or past the end are removed, and all changes trigger a single notification.
  if (std::erase_if(beatMarkers, [&](int64_t b) { return b >= frames; }) > 0) changed = true;
  if (changed) SelectionChanged();
  return changed;
}

// Stores the click point for later queries, then picks the menu by vertical band.
ContextMenuKind ViewModel::ContextMenuAt(int x, int y) {
  contextMenuX = x;
  contextMenuY = y;
  if (y < kRegionBarHeight) {
    const InstrumentData& inst = doc.instrument;
    if (inst.hasInstrument && x >= 0 && x < clientWidth) {
      const int64_t frame = FrameAtX(x);
      for (size_t i = 0; i < inst.regions.size(); ++i) {
        const Region& r = inst.regions[i];
        // A right-click on a region block selects it and sets the loop to its bounds. The test is
        // half-open, so a frame on a shared boundary picks the later region.
        if (r.startSample <= frame && frame < r.endSample) {
          selectedRegion = static_cast<int>(i);
          loopIn = r.startSample;
          loopOut = r.endSample;
          loopPlayback = true;
          SelectionChanged();
          break;
        }
      }
    }
    return ContextMenuKind::kRegionBar;
  }
  if (y < WaveBottom()) {
    const int64_t frame = FrameAtX(x);
    SetCursorPosition(frame);
    // Inside a non-empty loop, with both ends inclusive, the loop menu is chosen; elsewhere in the
    // waveform the edit menu is.
    if (loopIn >= 0 && loopIn < loopOut && loopIn <= frame && frame <= loopOut) return ContextMenuKind::kLoopRegion;
    return ContextMenuKind::kEdit;
  }
  return ContextMenuKind::kPianoRoll;
}

DropAction ViewModel::DropDecision(size_t fileCount, bool ctrlDown, bool hasAudio) {
  if (fileCount == 0) return DropAction::kNone;
  // Ctrl appends only when audio is already loaded; otherwise the files are opened.
  return ctrlDown && hasAudio ? DropAction::kAppend : DropAction::kOpen;
}

}  // namespace zandrel
