/*
 * Works out where the waveform view's three rulers put their marks, as pixel columns of an area
 * `areaWidth` wide: frame counts, minutes and seconds, and a bar and beat grid. The frame and time
 * rulers choose a 1-2-5 step from about 80 pixels' worth of zoom. The beat grid follows the tempo
 * and thins its bar lines and numbers to fixed spacings. Each walks from the first position at or
 * before the view's start until a pixel passes the area's right edge, keeping only positions at
 * frame 0 or later and at pixel 0 or more. The functions keep no state.
 */
#include "view/model/ruler_ticks.h"

#include <algorithm>
#include <cmath>

#include "platform/text_format.h"

namespace zandrel {
namespace {

// The pixel of |frame|, kept within +-1e8 so the conversion stays defined.
int PixelOf(double frame, double viewStart, double framesPerPixel) {
  // The clamp keeps the int conversion defined when a far-off frame or a tiny zoom makes the pixel
  // huge.
  return static_cast<int>(std::clamp((frame - viewStart) / framesPerPixel, -1e8, 1e8));
}

// A zero, negative or non-finite zoom would divide into infinities or leave the tick loops never
// advancing.
bool UsableZoom(double framesPerPixel) { return std::isfinite(framesPerPixel) && framesPerPixel > 0; }

}  // namespace

// Rounds 80 pixels of frames down to 1, 2 or 5 times a power of ten: at 3 frames per pixel the
// target is 240, the base 100 and the ratio 2.4, so the step is 200.
int64_t FramesRulerStep(double framesPerPixel) {
  const double target = framesPerPixel * 80.0;
  if (!std::isfinite(target) || target < 1.0) return 1;
  const double base = std::pow(10.0, std::floor(std::log10(target)));
  const double ratio = target / base;
  const double step = ratio > 5 ? 5 * base : ratio > 2 ? 2 * base : base;
  // 9e18 lies just below the int64 maximum, so the cast stays in range.
  if (step >= 9.0e18) return static_cast<int64_t>(9.0e18);
  return std::max<int64_t>(1, static_cast<int64_t>(step));
}

// A step under 1000 gets one decimal in thousands, so that neighbouring ticks still differ: frame
// 2500 with step 500 reads "2.5k", while with step 1000 it reads "2k". Millions work the same way
// with two decimals.
std::string FramesRulerLabel(int64_t frame, int64_t step) {
  if (frame < 1000) return Format("%lld", static_cast<long long>(frame));
  if (frame < 1000000) {
    if (step < 1000) return Format("%.1fk", static_cast<double>(frame) / 1000.0);
    return Format("%dk", static_cast<int>(frame / 1000));
  }
  if (step < 1000000) return Format("%.2fM", static_cast<double>(frame) / 1000000.0);
  return Format("%dM", static_cast<int>(frame / 1000000));
}

std::vector<RulerTick> FramesRulerTicks(double viewStart, double framesPerPixel, int areaWidth) {
  std::vector<RulerTick> ticks;
  if (!UsableZoom(framesPerPixel)) return ticks;
  const int64_t step = FramesRulerStep(framesPerPixel);
  // This is the first multiple of the step at or after the view's start. It can be negative for a
  // view scrolled before the audio; such ticks are skipped below.
  int64_t e = static_cast<int64_t>(std::ceil(viewStart / static_cast<double>(step)) * static_cast<double>(step));
  for (int x = PixelOf(static_cast<double>(e), viewStart, framesPerPixel); x <= areaWidth;
       e += step, x = PixelOf(static_cast<double>(e), viewStart, framesPerPixel)) {
    if (e >= 0 && x >= 0) ticks.push_back({x, e, FramesRulerLabel(e, step)});
  }
  return ticks;
}

double TimeRulerStep(double framesPerPixel, uint32_t sampleRate) {
  if (sampleRate == 0 || !UsableZoom(framesPerPixel)) return 0.0;
  // Unlike the frame ruler, this rounds up. At 441 frames per pixel and 44100 Hz the target is 0.8
  // s, the base 0.1 and the ratio 8, so the step is 1 s.
  const double target = framesPerPixel / sampleRate * 80.0;
  const double base = std::pow(10.0, std::floor(std::log10(target)));
  const double ratio = target / base;
  if (ratio <= 1) return base;
  if (ratio <= 2) return 2 * base;
  if (ratio <= 5) return 5 * base;
  return 10 * base;
}

std::string TimeRulerLabel(double seconds, double step) {
  // The tick at the start of a view scrolled before the audio is -0 (the
  // ceiling of a small negative count): printed, it would read "-0.0".
  if (!(seconds > 0)) seconds = 0.0;
  const int minutes = static_cast<int>(seconds / 60.0);
  const double rest = std::fmod(seconds, 60.0);
  // Steps under half a second show hundredths: 75.25 s reads "01:15.25".
  return step < 0.5 ? Format("%02d:%05.2f", minutes, rest) : Format("%02d:%04.1f", minutes, rest);
}

std::vector<RulerTick> TimeRulerTicks(double viewStart, double framesPerPixel, uint32_t sampleRate, int areaWidth) {
  std::vector<RulerTick> ticks;
  const double step = TimeRulerStep(framesPerPixel, sampleRate);
  if (!(step > 0)) return ticks;
  const double rate = sampleRate;
  // Counting steps rather than adding them keeps the labels free of drift.
  for (double n = std::ceil(viewStart / rate / step);; n += 1) {
    const double t = n * step;
    // The frame is truncated from the time, and the pixel is taken from that frame, so each tick
    // sits on a whole frame.
    const int64_t frame = static_cast<int64_t>(rate * t);
    const int x = PixelOf(static_cast<double>(frame), viewStart, framesPerPixel);
    if (x > areaWidth) break;
    if (t >= 0 && x >= 0) ticks.push_back({x, frame, TimeRulerLabel(t, step)});
  }
  return ticks;
}

// Gives the smallest power of two n for which n bars span at least |spacing| pixels. With 7-pixel
// bars and a spacing of 30, 4 bars make 28 pixels, so n is 8.
int64_t BarThinning(double barPixels, double spacing) {
  int64_t n = 1;
  // Bars narrower than a pixel in 2^40 are not a zoom the view reaches.
  while (n * barPixels < spacing && n < (int64_t{1} << 40)) n *= 2;
  return n;
}

std::vector<BeatLine> BeatRulerLines(double viewStart, double framesPerPixel, uint32_t sampleRate, double bpm,
                                     int64_t frameCount, int areaWidth) {
  std::vector<BeatLine> lines;
  if (sampleRate == 0 || !UsableZoom(framesPerPixel)) return lines;
  const double tempo = bpm > 0 ? bpm : 120.0;
  // At the default 120 bpm and 44100 Hz a beat is 22050 frames and a bar is 88200.
  const double beat = 60.0 / tempo * sampleRate;
  const double bar = 4 * beat;
  const bool beats = beat / framesPerPixel >= 25;
  const bool beatNumbers = beat / framesPerPixel >= 50;
  struct Level {
    BeatLineKind kind;
    double length;
    bool visible;
  };
  // Each subdivision is drawn only when its spacing reaches 4, 6 or 12 pixels.
  const Level levels[] = {{BeatLineKind::kEighth, beat / 8, beat / 8 / framesPerPixel >= 4},
                          {BeatLineKind::kQuarter, beat / 4, beat / 4 / framesPerPixel >= 6},
                          {BeatLineKind::kHalf, beat / 2, beat / 2 / framesPerPixel >= 12}};
  for (const Level& level : levels) {
    if (!level.visible) continue;
    for (double n = std::floor(viewStart / level.length);; n += 1) {
      const int64_t p = static_cast<int64_t>(n * level.length);
      if (p >= frameCount) break;
      const int x = PixelOf(static_cast<double>(p), viewStart, framesPerPixel);
      if (x > areaWidth) break;
      // Only odd multiples are kept; the even ones belong to a coarser kind, which draws them
      // itself, so each position appears once.
      if (p >= 0 && std::fmod(n, 2.0) != 0 && x >= 0) lines.push_back({level.kind, x, p, true, {}});
    }
  }
  const double barPixels = bar / framesPerPixel;
  const int64_t lineEvery = BarThinning(barPixels, kBarLineSpacing);
  const int64_t numberEvery = BarThinning(barPixels, kBarNumberSpacing);
  // The bar walk stops after 10000 bars even when the area reaches further.
  for (double b = std::floor(viewStart / bar); b < 10000; b += 1) {
    const int64_t p = static_cast<int64_t>(b * bar);
    const int x = PixelOf(static_cast<double>(p), viewStart, framesPerPixel);
    if (x > areaWidth) break;
    const auto n = static_cast<int64_t>(b);
    // A number can stand past the audio's end, but a line cannot. Labels count from 1, so bar
    // index 0 reads "1".
    const bool line = n % lineEvery == 0 && p < frameCount;
    const bool number = n % numberEvery == 0;
    if (p >= 0 && x >= 0 && (line || number))
      lines.push_back({BeatLineKind::kBar, x, p, line, number ? Format("%d", static_cast<int>(b) + 1) : std::string()});
    if (!beats) continue;
    // The three beats after each bar are drawn even when that bar's own line is thinned out. Their
    // pixels are checked separately because the bar may lie left of the view.
    for (int i = 1; i <= 3; ++i) {
      const int64_t q = p + static_cast<int64_t>(i * beat);
      if (q >= frameCount) break;
      const int qx = PixelOf(static_cast<double>(q), viewStart, framesPerPixel);
      if (q >= 0 && qx >= 0 && qx <= areaWidth)
        lines.push_back({BeatLineKind::kBeat, qx, q, true, beatNumbers ? Format(".%d", i + 1) : std::string()});
    }
  }
  return lines;
}

}  // namespace zandrel
