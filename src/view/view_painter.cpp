#include "view/view_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "view/model/particles.h"

namespace zandrel {
namespace {

// Qt puts pixel centres at +0.5; the picture puts them at integer points.
constexpr qreal kCentre = 0.5;
constexpr size_t kSmoothPolygonPoints = 64;

QPointF At(const PointF& p) { return QPointF(p.x + kCentre, p.y + kCentre); }

QPolygonF Points(const std::vector<PointF>& points) {
  QPolygonF polygon;
  polygon.reserve(static_cast<qsizetype>(points.size()));
  for (const PointF& p : points) polygon.append(At(p));
  return polygon;
}

// Lines that run along a pixel row or column with a whole-pixel width cover
// whole pixels: smoothing them changes nothing but their ends and costs a
// great deal for the waveform's columns and the grids.
bool AxisAligned(const DrawOp& op) {
  if (op.penWidth != static_cast<float>(static_cast<int>(op.penWidth))) return false;
  for (size_t i = 0; i + 1 < op.points.size(); i += 2)
    if (op.points[i].x != op.points[i + 1].x && op.points[i].y != op.points[i + 1].y) return false;
  return true;
}

// Turns antialiasing off for its lifetime when |on|.
class Sharp {
 public:
  Sharp(QPainter& p, bool on) : p_(p), restore_(on && p.testRenderHint(QPainter::Antialiasing)) {
    if (restore_) p_.setRenderHint(QPainter::Antialiasing, false);
  }
  ~Sharp() {
    if (restore_) p_.setRenderHint(QPainter::Antialiasing, true);
  }
  Sharp(const Sharp&) = delete;
  Sharp& operator=(const Sharp&) = delete;

 private:
  QPainter& p_;
  bool restore_;
};

// Each 8-bit channel of |x| times |a| / 255, rounded as the painter rounds
// when it blends a solid colour.
uint32_t ByteMul(uint32_t x, uint32_t a) {
  uint64_t t = ((static_cast<uint64_t>(x) | (static_cast<uint64_t>(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return static_cast<uint32_t>(t) | static_cast<uint32_t>(t >> 24);
}

// One-pixel vertical lines (the waveform's columns, the overlays' previews
// of a moved or stretched tail) written straight into the painter's image:
// filling them one by one costs the painter a span per row of each column,
// several milliseconds for a wide view, and a translucent column is handed
// to its fill threads besides, some 50 ms for a view wide of them. A
// translucent colour is blended over the pixels exactly as the painter's
// solid fill blends it (its premultiplied colour plus each pixel times the
// colour's remaining alpha), so the picture is the same. Only for an image in
// a 32-bit premultiplied format painted without transformation, clipping or
// opacity; false otherwise, and nothing is written.
//
// A dotted column (the beat grid's eighths) is written as the painter's
// cosmetic stroker draws a one-pixel dotted line from top to bottom: its
// pixels from the row below its top one to its bottom row, one on and two
// off, starting over with each line. The stroker hands a translucent one to
// its threads too, some 4 ms for a view full of them. Only for whole-pixel
// columns drawn downwards and lying within the image's rows (the stroker's
// clipping shifts the dots); false otherwise.
bool WriteColumns(QPainter& p, const DrawOp& op) {
  const bool opaque = (op.color >> 24) == 0xFF;
  if (p.hasClipping() || !p.transform().isIdentity() || p.opacity() != 1.0 ||
      p.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  auto* image = dynamic_cast<QImage*>(p.device());
  // The painter holds the image's own pixels (a shared image would be copied
  // by bits() and the painter would go on drawing into the old ones).
  if (!image || !image->isDetached() || image->devicePixelRatio() != 1.0 ||
      (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32 &&
       !(opaque && image->format() == QImage::Format_ARGB32)))
    return false;
  const int width = image->width();
  const int height = image->height();
  const auto whole = [](float v) { return v == std::floor(v); };
  for (size_t i = 0; i + 1 < op.points.size(); i += 2) {
    const PointF& a = op.points[i];
    const PointF& b = op.points[i + 1];
    if (a.x != b.x) return false;
    if (op.dotted && !(whole(a.x) && whole(a.y) && whole(b.y) && a.y < b.y && a.y >= 0 && b.y <= height - 1))
      return false;
  }
  const qsizetype stride = image->bytesPerLine() / 4;
  auto* bits = reinterpret_cast<uint32_t*>(image->bits());
  // The painter premultiplies the colour at 16 bits a channel and rounds it back.
  const uint32_t colour = QColor::fromRgba(op.color).rgba64().premultiplied().toArgb32();
  const uint32_t rest = 255 - (colour >> 24);
  // Dotted: one pixel on, two off, from the row below the top one.
  constexpr int kDotPeriod = 3;
  for (size_t i = 0; i + 1 < op.points.size(); i += 2) {
    const int x = qRound(op.points[i].x);
    if (x < 0 || x >= width) continue;
    if (op.dotted) {
      const int y2 = static_cast<int>(op.points[i + 1].y);
      uint32_t* pixel = bits + static_cast<qsizetype>(op.points[i].y + 1) * stride + x;
      for (int y = static_cast<int>(op.points[i].y) + 1; y <= y2; y += kDotPeriod, pixel += kDotPeriod * stride)
        *pixel = opaque ? op.color : colour + ByteMul(*pixel, rest);
      continue;
    }
    const int y1 = std::max(0, qRound(std::min(op.points[i].y, op.points[i + 1].y)));
    const int y2 = std::min(height - 1, qRound(std::max(op.points[i].y, op.points[i + 1].y)));
    uint32_t* pixel = bits + static_cast<qsizetype>(y1) * stride + x;
    if (opaque) {
      for (int y = y1; y <= y2; ++y, pixel += stride) *pixel = op.color;
    } else {
      for (int y = y1; y <= y2; ++y, pixel += stride) *pixel = colour + ByteMul(*pixel, rest);
    }
  }
  return true;
}

QPen Pen(const DrawOp& op) {
  QPen pen(QColor::fromRgba(op.color));
  pen.setWidthF(op.penWidth);
  // One-pixel lines take the painter's fast path for hairlines; at the
  // view's 1:1 scale they look the same.
  pen.setCosmetic(op.penWidth <= 1.0f);
  if (op.dotted) pen.setStyle(Qt::DotLine);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

QFont Font(const FontSpec& spec) {
  QFont font(QString::fromUtf8(spec.family.data(), static_cast<qsizetype>(spec.family.size())));
  font.setPixelSize(qMax(1, qRound(spec.pixelSize)));
  font.setBold(spec.bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

int AlignmentFlags(TextAlign align) {
  switch (align) {
    case TextAlign::kLeftMiddle: return Qt::AlignLeft | Qt::AlignVCenter;
    case TextAlign::kCentre: return Qt::AlignCenter;
    case TextAlign::kCentreTop: return Qt::AlignHCenter | Qt::AlignTop;
    case TextAlign::kLeftTop: return Qt::AlignLeft | Qt::AlignTop;
  }
  return Qt::AlignCenter;
}

// The painter's image when pixels can be written straight into it: a 32-bit
// premultiplied image holding its own pixels (a shared image would be copied
// by bits() and the painter would go on drawing into the old ones), painted
// without opacity, blending source over, and transformed by no more than a
// shift of whole pixels: |offset|, added to the painter's coordinates, gives
// the image's.
QImage* DirectImage(QPainter& p, QPoint& offset) {
  const QTransform& t = p.transform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()) ||
      p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver)
    return nullptr;
  auto* image = dynamic_cast<QImage*>(p.device());
  if (!image || !image->isDetached() || image->devicePixelRatio() != 1.0 ||
      image->format() != QImage::Format_ARGB32_Premultiplied)
    return nullptr;
  offset = QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  return image;
}

}  // namespace

void FillInBands(QPainter& p, const QRect& rect, const QColor& colour) {
  // An opaque fill without clip is written row by row: the painter's fill
  // writes past the cache, and the particles blended over the background
  // next would read it back from memory.
  QPoint offset;
  QImage* image = colour.alpha() == 255 && !p.hasClipping() ? DirectImage(p, offset) : nullptr;
  if (image) {
    const QRect r = rect.translated(offset).intersected(image->rect());
    const uint32_t pixel = colour.rgba();
    for (int y = r.top(); y <= r.bottom(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(image->scanLine(y)) + r.left();
      int x = 0;
#if defined(__SSE2__)
      const __m128i four = _mm_set1_epi32(static_cast<int>(pixel));
      for (; x + 4 <= r.width(); x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), four);
#endif
      std::fill(row + x, row + r.width(), pixel);
    }
    return;
  }
  for (int y = rect.top(); y <= rect.bottom(); y += kBandRows)
    p.fillRect(QRect(rect.left(), y, rect.width(), std::min(kBandRows, rect.bottom() + 1 - y)), colour);
}

void DrawImageInBands(QPainter& p, const QRect& rect, const QImage& image) {
  for (int y = rect.top(); y <= rect.bottom(); y += kBandRows) {
    const QRect band(rect.left(), y, rect.width(), std::min(kBandRows, rect.bottom() + 1 - y));
    p.drawImage(band.topLeft(), image, band);
  }
}

namespace {

void DrawEllipse(QPainter& p, const DrawOp& op, QPointF at) {
  if (op.outline != 0 && op.penWidth > 0) {
    QPen pen(QColor::fromRgba(op.outline));
    pen.setWidthF(op.penWidth);
    p.setPen(pen);
  } else {
    p.setPen(Qt::NoPen);
  }
  p.setBrush(op.color != 0 ? QBrush(QColor::fromRgba(op.color)) : QBrush(Qt::NoBrush));
  p.drawEllipse(QRectF(at.x() + kCentre, at.y() + kCentre, op.w, op.h));
  p.setBrush(Qt::NoBrush);
}

// The largest glow drawn from an image: the glow's largest size factor, 4,
// gives an outer circle 120 pixels across.
constexpr int kLargestGlowDiameter = 128;

// Which 16-pixel tiles of the device a clip covers whole. An image lying on
// covered tiles only is drawn with the clip turned off: the painter then
// blends it row by row, far faster than span by span against a clip of many
// rectangles (and it hands a clipped image of many rows to its thread pool),
// and the pixels are the same.
class ClipCover {
 public:
  // |device| has its top left corner at the origin.
  ClipCover(const QRegion& clip, const QRect& device) : device_(device) {
    columns_ = (device.width() + kTile - 1) / kTile;
    rows_ = (device.height() + kTile - 1) / kTile;
    if (columns_ <= 0 || rows_ <= 0) return;
    // The region's rectangles do not overlap: a tile is covered whole when
    // their parts in it add up to its area.
    std::vector<int> area(static_cast<size_t>(columns_) * static_cast<size_t>(rows_));
    for (const QRect& r : clip) {
      const QRect c = r.intersected(device_);
      if (c.isEmpty()) continue;
      for (int ty = c.top() / kTile; ty <= c.bottom() / kTile; ++ty) {
        const int rows = Overlap(c.top(), c.bottom(), ty);
        for (int tx = c.left() / kTile; tx <= c.right() / kTile; ++tx)
          area[Index(tx, ty)] += rows * Overlap(c.left(), c.right(), tx);
      }
    }
    whole_.resize(area.size());
    for (int ty = 0; ty < rows_; ++ty)
      for (int tx = 0; tx < columns_; ++tx)
        whole_[Index(tx, ty)] = area[Index(tx, ty)] == Overlap(0, device_.bottom(), ty) * Overlap(0, device_.right(), tx);
  }

  // True when the clip holds every pixel of |r| on the device.
  bool Covers(const QRect& r) const {
    const QRect c = r.intersected(device_);
    if (c.isEmpty()) return true;
    if (whole_.empty()) return false;
    for (int ty = c.top() / kTile; ty <= c.bottom() / kTile; ++ty)
      for (int tx = c.left() / kTile; tx <= c.right() / kTile; ++tx)
        if (!whole_[Index(tx, ty)]) return false;
    return true;
  }

 private:
  static constexpr int kTile = 16;
  size_t Index(int tx, int ty) const { return static_cast<size_t>(ty) * columns_ + static_cast<size_t>(tx); }
  // How many of the pixels from |first| to |last| lie in tile |t| of a row or column.
  static int Overlap(int first, int last, int t) {
    return std::max(0, std::min(last, t * kTile + kTile - 1) - std::max(first, t * kTile) + 1);
  }

  QRect device_;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<uint8_t> whole_;
};

// Blends the particles' images straight into the painter's image, within its
// clip. Places are in the painter's coordinates.
class SpriteBlitter {
 public:
  explicit SpriteBlitter(QPainter& p) : p_(p), image_(DirectImage(p, offset_)) {}

  // True when the painter's image takes the particles' images.
  bool Direct() const { return image_ != nullptr; }
  // Direct() only: true when nothing of |r| can be seen (outside the image
  // or the clip's bounds), so that a picture painted in parts passes over
  // the particles of the other parts at little cost.
  bool Outside(const QRect& r) {
    LookAtClip();
    return !r.translated(offset_).intersects(bounds_);
  }
  // Direct() only.
  void Draw(QPoint at, const AlphaSprite& sprite, Argb colour, qreal opacity) {
    at += offset_;
    ForEachPart(QRect(at, sprite.mask.size()), [&](const QRect& part) {
      BlendMask(*image_, at, sprite.mask, colour, opacity, part, sprite.mostAlpha);
    });
  }

 private:
  // The clip is looked at with the first image (a picture without
  // particles never needs it), in the image's coordinates.
  void LookAtClip() {
    if (looked_) return;
    looked_ = true;
    bounds_ = image_->rect();
    if (p_.hasClipping()) {
      clip_ = p_.clipRegion().translated(offset_);
      cover_.emplace(clip_, image_->rect());
      bounds_ = clip_.boundingRect().intersected(image_->rect());
    }
  }
  // Calls |blend| with each part of |r| (in the image's coordinates) within
  // the image and the clip.
  template <class Blend>
  void ForEachPart(const QRect& r, Blend&& blend) {
    LookAtClip();
    const QRect within = r.intersected(bounds_);
    if (within.isEmpty()) return;
    if (!cover_ || cover_->Covers(within)) {
      blend(within);
      return;
    }
    for (const QRect& part : clip_.intersected(within)) blend(part);
  }

  QPainter& p_;
  QPoint offset_;
  QImage* image_;
  QRegion clip_;
  QRect bounds_;
  std::optional<ClipCover> cover_;
  bool looked_ = false;
};

// A glowing particle (the circles from |op| on) blended from the glow image
// of its diameter, rounded to a whole pixel, placed on whole pixels (it
// moves by half a pixel at most) and faded by its glow. False, with nothing
// drawn, for a glow larger than the images.
bool DrawGlow(const DrawOp& op, ParticleSprites& sprites, SpriteBlitter& blitter) {
  const int diameter = qRound(GlowCircleAt(0, op.glowSize, 1.0f).diameter);
  const AlphaSprite* glow = sprites.Glow(diameter);
  if (!glow) return false;
  // The circles are centred on the first one's centre; the image's centre
  // is its middle.
  const qreal cx = op.x + op.w / 2.0 + kCentre, cy = op.y + op.h / 2.0 + kCentre;
  const QPoint at(qRound(cx - glow->mask.width() / 2.0), qRound(cy - glow->mask.height() / 2.0));
  blitter.Draw(at, *glow, op.color, std::clamp(static_cast<qreal>(op.glow), 0.0, 1.0));
  return true;
}

// Rings of up to this size are drawn from images.
constexpr float kLargestRingImage = 32.0f;

// The image of the ring of |op| drawn |margin| pixels from its top left corner.
QSize RingImageSize(const DrawOp& op, int margin) {
  return QSize(static_cast<int>(std::ceil(op.w)) + 2 * margin + 1, static_cast<int>(std::ceil(op.h)) + 2 * margin + 1);
}

bool RingSprite(const DrawOp& op) {
  const auto whole = [](float v) { return v == std::floor(v); };
  return op.color == 0 && op.outline != 0 && op.penWidth > 0 && op.penWidth <= kLargestRingImage &&
         whole(op.penWidth * 4) && op.w > 0 && op.h > 0 && op.w <= kLargestRingImage && op.h <= kLargestRingImage &&
         whole(op.w) && whole(op.h);
}

}  // namespace

namespace {

// An 8-bit alpha sprite of what |draw| paints in white on a clear image of
// |size|.
template <class Draw>
AlphaSprite MakeAlphaSprite(QSize size, Draw&& draw) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    draw(p);
  }
  AlphaSprite sprite{image.convertToFormat(QImage::Format_Alpha8), 0};
  for (int y = 0; y < sprite.mask.height(); ++y) {
    const uchar* row = sprite.mask.constScanLine(y);
    sprite.mostAlpha = std::max(sprite.mostAlpha, static_cast<int>(*std::max_element(row, row + sprite.mask.width())));
  }
  return sprite;
}

}  // namespace

const AlphaSprite* ParticleSprites::Glow(int diameter) {
  if (diameter < 1 || diameter > kLargestGlowDiameter) return nullptr;
  glows_.resize(kLargestGlowDiameter + 1);
  AlphaSprite& glow = glows_[static_cast<size_t>(diameter)];
  if (!glow.mask.isNull()) return &glow;
  // Two pixels around the outer circle for its antialiased edge. The
  // circles share one colour, so a glow is that colour at the alpha they
  // build up.
  const int side = diameter + 4;
  glow = MakeAlphaSprite(QSize(side, side), [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    const qreal c = side / 2.0;
    const float size = static_cast<float>(diameter) / GlowCircleAt(0, 1.0f, 1.0f).diameter;
    for (int i = 0; i <= 5; ++i) {
      const GlowCircle circle = GlowCircleAt(i, size, 1.0f);
      if (circle.diameter <= 1.0f || circle.alpha <= 0) continue;
      p.setBrush(QColor::fromRgba((static_cast<uint32_t>(circle.alpha) << 24) | 0x00FFFFFFu));
      const qreal d = circle.diameter;
      p.drawEllipse(QRectF(c - d / 2, c - d / 2, d, d));
    }
  });
  ++glowCount_;
  return &glow;
}

const AlphaSprite& ParticleSprites::Ring(const DrawOp& op, int margin) {
  // The outline's alpha, the pen in quarters, the size and the margin (each below 256).
  const uint64_t key = static_cast<uint64_t>(op.outline >> 24) | static_cast<uint64_t>(op.penWidth * 4) << 8 |
                       static_cast<uint64_t>(op.w) << 16 | static_cast<uint64_t>(op.h) << 24 |
                       static_cast<uint64_t>(margin) << 32;
  for (const auto& [k, ring] : rings_)
    if (k == key) return ring;
  // Beyond a few dozen shapes, most are stale.
  constexpr size_t kMostRings = 64;
  if (rings_.size() >= kMostRings) rings_.clear();
  AlphaSprite ring = MakeAlphaSprite(RingImageSize(op, margin), [&](QPainter& p) {
    DrawOp white = op;
    white.outline = (op.outline & 0xFF000000u) | 0x00FFFFFFu;
    DrawEllipse(p, white, QPointF(margin, margin));
  });
  return rings_.emplace_back(key, std::move(ring)).second;
}

namespace {

// The pixel |s| over the pixel |d|, both premultiplied, as the painter blends them.
uint32_t Over(uint32_t s, uint32_t d) { return s + ByteMul(d, 255 - (s >> 24)); }

#if defined(__SSE2__)
// ByteMul of four pixels, each by the 0..255 in its lane of |a|: the same
// rounding, two channels a 16-bit lane at a time (255 x 255 plus its
// rounding terms stays within 16 bits).
inline __m128i ByteMul4(__m128i x, __m128i a) {
  const __m128i low = _mm_set1_epi32(0x00FF00FF);
  const __m128i half = _mm_set1_epi16(0x80);
  a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
  __m128i rb = _mm_mullo_epi16(_mm_and_si128(x, low), a);
  __m128i ag = _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(x, 8), low), a);
  rb = _mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half);
  ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
  return _mm_or_si128(_mm_srli_epi16(rb, 8), _mm_andnot_si128(low, ag));
}

// Over, four pixels at once.
inline __m128i Over4(__m128i s, __m128i d) {
  return _mm_add_epi32(s, ByteMul4(d, _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(s, 24))));
}
#endif

// What a mask blends in its colour, faded: for each of its alphas, the
// colour premultiplied by the alpha and then by the fade (unless the fade is
// full, where the painter does not multiply).
struct MaskColour {
  MaskColour(Argb colour, uint32_t fade, bool faded) : opaque(colour | 0xFF000000u), fade(fade), faded(faded) {}
  // The colour with an opaque alpha: premultiplied by a mask's alpha, its
  // alpha becomes that alpha.
  uint32_t opaque;
  uint32_t fade;
  bool faded;
  alignas(16) uint32_t source[256];
};

// The |n| pixels of the colour for each alpha of |m| over those of |d|.
void BlendMaskRow(uint32_t* d, const uchar* m, const MaskColour& colour, int n) {
  const uint32_t* source = colour.source;
  int x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= n; x += 4) {
    uint32_t four;
    std::memcpy(&four, m + x, sizeof four);
    if (four == 0) continue;
    const __m128i v = _mm_setr_epi32(static_cast<int>(source[m[x]]), static_cast<int>(source[m[x + 1]]),
                                     static_cast<int>(source[m[x + 2]]), static_cast<int>(source[m[x + 3]]));
    auto* at = reinterpret_cast<__m128i*>(d + x);
    _mm_storeu_si128(at, Over4(v, _mm_loadu_si128(at)));
  }
#endif
  for (; x < n; ++x)
    if (m[x] != 0) d[x] = Over(source[m[x]], d[x]);
}

// The first pixel of |r|'s top row in |image|.
uint32_t* PixelAt(QImage& image, const QRect& r) {
  return reinterpret_cast<uint32_t*>(image.bits()) + static_cast<qsizetype>(r.top()) * (image.bytesPerLine() / 4) +
         r.left();
}

}  // namespace

void BlendMask(QImage& image, QPoint at, const QImage& mask, Argb colour, qreal opacity, const QRect& rect,
               int mostAlpha) {
  const QRect r = rect.intersected(image.rect()).intersected(QRect(at, mask.size()));
  if (r.isEmpty()) return;
  // What the painter blends for each alpha of the mask: the colour
  // premultiplied by it, then by the opacity, which the painter holds in
  // 256ths and, below 1, scales to 255ths.
  const int opacity256 = static_cast<int>(std::clamp(opacity, 0.0, 1.0) * 256);
  if (opacity256 == 0) return;
  MaskColour tint(colour, static_cast<uint32_t>(opacity256 * 255) >> 8, opacity256 != 256);
  // The colours for the alphas the mask holds (a faint ring's few, a glow's
  // few dozen).
  const uint32_t alphas = static_cast<uint32_t>(std::clamp(mostAlpha, 0, 255)) + 1;
  uint32_t alpha = 0;
#if defined(__SSE2__)
  const __m128i colours = _mm_set1_epi32(static_cast<int>(tint.opaque));
  const __m128i fades = _mm_set1_epi32(static_cast<int>(tint.fade));
  for (__m128i four = _mm_setr_epi32(0, 1, 2, 3); alpha + 4 <= alphas; alpha += 4) {
    __m128i tinted = ByteMul4(colours, four);
    if (tint.faded) tinted = ByteMul4(tinted, fades);
    _mm_store_si128(reinterpret_cast<__m128i*>(tint.source + alpha), tinted);
    four = _mm_add_epi32(four, _mm_set1_epi32(4));
  }
#endif
  for (; alpha < alphas; ++alpha) {
    const uint32_t tinted = ByteMul(tint.opaque, alpha);
    tint.source[alpha] = tint.faded ? ByteMul(tinted, tint.fade) : tinted;
  }
  const qsizetype stride = image.bytesPerLine() / 4;
  uint32_t* row = PixelAt(image, r);
  for (int y = r.top(); y <= r.bottom(); ++y, row += stride)
    BlendMaskRow(row, mask.constScanLine(y - at.y()) + (r.left() - at.x()), tint, r.width());
}

void PaintDrawList(QPainter& p, const DrawList& list, ParticleSprites* sprites, size_t first) {
  const std::vector<DrawOp>& ops = list.Ops();
  SpriteBlitter blitter(p);
  // Particles are drawn from images only where they can be blended straight
  // into the picture.
  if (!blitter.Direct()) sprites = nullptr;
  for (size_t n = first; n < ops.size(); ++n) {
    const DrawOp& op = ops[n];
    if (sprites && op.glowCircles > 0 && n + static_cast<size_t>(op.glowCircles) <= ops.size() &&
        // The glow's image reaches two pixels beyond its outer circle.
        (blitter.Outside(QRectF(op.x - 3, op.y - 3, op.w + 6, op.h + 6).toAlignedRect()) ||
         DrawGlow(op, *sprites, blitter))) {
      n += static_cast<size_t>(op.glowCircles) - 1;
      continue;
    }
    if (sprites && op.kind == DrawOp::Kind::kEllipse && RingSprite(op)) {
      // The pen reaches half its width beyond the ellipse, antialiasing one pixel more.
      const int margin = static_cast<int>(std::ceil(op.penWidth / 2)) + 1;
      const QPoint at(qRound(op.x) - margin, qRound(op.y) - margin);
      if (!blitter.Outside(QRect(at, RingImageSize(op, margin))))
        blitter.Draw(at, sprites->Ring(op, margin), op.outline, 1.0);
      continue;
    }
    switch (op.kind) {
      case DrawOp::Kind::kFillRect:
        if (op.w > 0 && op.h > 0) {
          // Whole-pixel rectangles (nearly all) take the painter's integer path.
          const QRectF rect(op.x, op.y, op.w, op.h);
          if (rect == QRectF(rect.toRect()))
            FillInBands(p, rect.toRect(), QColor::fromRgba(op.color));
          else
            p.fillRect(rect, QColor::fromRgba(op.color));
        }
        break;
      case DrawOp::Kind::kOutlineRect:
        if (op.w > 0 && op.h > 0) {
          p.setPen(Pen(op));
          p.setBrush(Qt::NoBrush);
          p.drawRect(QRectF(op.x + kCentre, op.y + kCentre, op.w, op.h));
        }
        break;
      case DrawOp::Kind::kLine: {
        const Sharp sharp(p, AxisAligned(op));
        p.setPen(Pen(op));
        p.drawLine(At(op.points[0]), At(op.points[1]));
        break;
      }
      case DrawOp::Kind::kLines: {
        if (op.penWidth == 1.0f && op.dotted && AxisAligned(op) && WriteColumns(p, op)) break;
        if (op.penWidth == 1.0f && !op.dotted && AxisAligned(op)) {
          if (WriteColumns(p, op)) break;
          // One-pixel rows and columns are rectangles one pixel wide, which
          // the painter fills far faster than it strokes lines.
          const QColor colour = QColor::fromRgba(op.color);
          for (size_t i = 0; i + 1 < op.points.size(); i += 2) {
            const PointF& a = op.points[i];
            const PointF& b = op.points[i + 1];
            const int x1 = qRound(std::min(a.x, b.x)), x2 = qRound(std::max(a.x, b.x));
            const int y1 = qRound(std::min(a.y, b.y)), y2 = qRound(std::max(a.y, b.y));
            p.fillRect(QRect(x1, y1, x2 - x1 + 1, y2 - y1 + 1), colour);
          }
          break;
        }
        std::vector<QLineF> lines;
        lines.reserve(op.points.size() / 2);
        for (size_t i = 0; i + 1 < op.points.size(); i += 2) lines.emplace_back(At(op.points[i]), At(op.points[i + 1]));
        const Sharp sharp(p, AxisAligned(op));
        p.setPen(Pen(op));
        p.drawLines(lines.data(), static_cast<int>(lines.size()));
        break;
      }
      case DrawOp::Kind::kPolyline:
        if (op.points.size() >= 2) {
          p.setPen(Pen(op));
          p.drawPolyline(Points(op.points));
        }
        break;
      case DrawOp::Kind::kPolygon:
        if (op.points.size() >= 3) {
          p.setPen(op.outline ? QPen(QColor::fromRgba(op.outline), op.penWidth) : QPen(Qt::NoPen));
          if (op.gradientColor != 0) {
            // Repeats beyond its two ends, as a tiled gradient brush does.
            QLinearGradient gradient(0, op.gradientY1 + kCentre, 0, op.gradientY2 + kCentre);
            gradient.setColorAt(0, QColor::fromRgba(op.color));
            gradient.setColorAt(1, QColor::fromRgba(op.gradientColor));
            gradient.setSpread(QGradient::RepeatSpread);
            p.setBrush(gradient);
          } else {
            p.setBrush(QColor::fromRgba(op.color));
          }
          // A polygon of many points is a waveform's envelope, one vertex per
          // pixel column: smoothing its edges costs much and shows little.
          const Sharp sharp(p, op.points.size() > kSmoothPolygonPoints);
          p.drawPolygon(Points(op.points), Qt::OddEvenFill);
          p.setBrush(Qt::NoBrush);
        }
        break;
      case DrawOp::Kind::kEllipse:
        if (op.w > 0 && op.h > 0) {
          DrawEllipse(p, op, QPointF(op.x, op.y));
        }
        break;
      case DrawOp::Kind::kText:
        if (op.w > 0 && op.h > 0) {
          const QRectF rect(op.x, op.y, op.w, op.h);
          // Laying the text out costs more than the test, when a repaint of
          // part of the picture leaves it out (an animation frame's region
          // spans the view, its rectangles rarely reach the hint).
          if (p.hasClipping() && !p.clipRegion().intersects(rect.toAlignedRect())) break;
          const QFont font = Font(op.font);
          const QString text = QString::fromStdString(op.text);
          if (op.wholeOnly && QFontMetricsF(font).horizontalAdvance(text) > op.w) break;
          p.save();
          // Within the clip already set (a repaint of part of the picture).
          p.setClipRect(rect, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
          p.setFont(font);
          p.setPen(QColor::fromRgba(op.color));
          p.drawText(rect, AlignmentFlags(op.align) | Qt::TextSingleLine, text);
          p.restore();
        }
        break;
    }
  }
}

}  // namespace zandrel
