// Renders a DrawList (view_drawing.h) with QPainter: the only place where the
// view's picture meets Qt. Antialiasing of lines and text is the painter's
// caller's choice; strokes are drawn through pixel centres so that one-pixel
// lines stay one pixel wide.
#pragma once

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <utility>
#include <vector>

#include "view/model/view_drawing.h"

namespace zandrel {

// An 8-bit alpha image and the largest alpha in it.
struct AlphaSprite {
  QImage mask;
  int mostAlpha = 255;
};

// Pre-rendered images of the empty screen's particles, kept from paint to
// paint: a particle's glow (its circles at glow 1, in white, as 8-bit alpha)
// per whole pixel of its outer diameter, and the small unfilled rings per
// pen, size and alpha. Blending a small image, unscaled, straight into the
// picture in a particle's colour costs a fraction of what the painter's six
// translucent antialiased circles do, and the few images stay in the
// processor's cache. A glow is blended faded by its glow, at the nearest
// whole pixel, its diameter rounded to one, so it matches the circles to
// within a few levels of each channel. User-interface thread only.
class ParticleSprites {
 public:
  // The white glow whose outer circle is |diameter| pixels across, at glow
  // 1, centred in the image; null for a diameter beyond the largest glow's.
  const AlphaSprite* Glow(int diameter);
  // The unfilled ellipse of |op| (its size and pen in whole pixels and
  // quarters) in white at its outline's alpha, |margin| pixels from the
  // image's top left corner.
  const AlphaSprite& Ring(const DrawOp& op, int margin);
  size_t size() const { return glowCount_ + rings_.size(); }

 private:
  // By diameter; null where none was made yet.
  std::vector<AlphaSprite> glows_;
  size_t glowCount_ = 0;
  // A handful: keyed by the ring's pen, size, alpha and margin, not its colour.
  std::vector<std::pair<uint64_t, AlphaSprite>> rings_;
};

// Blends |mask| (8-bit alpha, no alpha above |mostAlpha|) in |colour| (its
// alpha ignored) faded by |opacity| into |image| (32-bit premultiplied,
// holding its own pixels) with its top left corner at |at|, within |rect| of
// the image only: the pixels the painter gives for the image of the mask
// tinted in that colour (each pixel the colour premultiplied by the mask's
// alpha) drawn at that opacity, without the painter's costs for each image.
void BlendMask(QImage& image, QPoint at, const QImage& mask, Argb colour, qreal opacity, const QRect& rect,
               int mostAlpha = 255);

// With |sprites|, on a painter of a 32-bit premultiplied image without
// opacity, moved by whole pixels at most, particles' glows
// (DrawOp::glowCircles) and small unfilled ellipses are blended straight
// into its pixels from the sprites' images, within its clip, rather than
// drawn circle by circle; other painters draw them circle by circle. The ops
// before |first| are left out.
void PaintDrawList(QPainter& painter, const DrawList& list, ParticleSprites* sprites = nullptr, size_t first = 0);

// The raster engine hands a fill or a blend of more than 95 rows to its
// thread pool in parts; waking the pool's threads costs far more than it
// saves for the view's fills (more still on a busy machine), and it costs
// them on every frame of the empty screen's animation. These fill |rect|
// with |colour|, or copy the |rect| of |image| to the same place, in bands
// of 64 rows, each done by the calling thread: the same pixels. An opaque
// fill of an image without clip is written straight into its pixels.
inline constexpr int kBandRows = 64;
void FillInBands(QPainter& painter, const QRect& rect, const QColor& colour);
void DrawImageInBands(QPainter& painter, const QRect& rect, const QImage& image);

}  // namespace zandrel
