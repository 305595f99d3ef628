// Separable Catmull-Rom scaling. The weights, the order of every sum and the
// conversions follow the reference kernel scaler step for step, so the result
// is the same to the bit: columns first into double rows (16-bit
// premultiplied samples scaled to 0..1), then rows into the canvas. This file
// is built without contraction of multiply-adds, which would change roundings.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/imaging.h"

namespace vel::imaging {
namespace {

constexpr double kSupport = 2;

double CatmullRom(double t) {
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  return ((-0.5 * t + 2.5) * t - 4) * t + 2;
}

struct Tap {
  int coord;
  double weight;
};

// The taps [first, last) of one destination column or row and their inverse total weight.
struct Span {
  int first;
  int last;
  double inverse;
  double inverseFFFF;
};

struct Distribution {
  std::vector<Span> spans;
  std::vector<Tap> taps;
};

// How sourceSize samples spread over destSize samples.
Distribution Distribute(int destSize, int sourceSize) {
  double scale = static_cast<double>(sourceSize) / static_cast<double>(destSize);
  double halfWidth = kSupport;
  double argScale = 1.0;
  // Shrinking widens the support so that every source sample is still visited.
  if (scale > 1) {
    halfWidth *= scale;
    argScale = 1 / scale;
  }
  Distribution d;
  d.spans.reserve(static_cast<std::size_t>(destSize));
  for (int x = 0; x < destSize; ++x) {
    double center = (static_cast<double>(x) + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::floor(center - halfWidth));
    if (lo < 0) lo = 0;
    int hi = static_cast<int>(std::ceil(center + halfWidth));
    if (hi > sourceSize) hi = std::max(sourceSize, lo);
    double total = 0;
    int first = static_cast<int>(d.taps.size());
    for (int coord = lo; coord < hi; ++coord) {
      double t = (center - static_cast<double>(coord)) * argScale;
      if (t < 0) t = -t;
      if (t >= kSupport) continue;
      double w = CatmullRom(t);
      if (w == 0) continue;
      total += w;
      d.taps.push_back({coord, w});
    }
    total = 1 / total;
    d.spans.push_back({first, static_cast<int>(d.taps.size()), total, total / 0xffff});
  }
  return d;
}

// [0, 1] to [0, 0xffff], rounded half up, clamped.
std::uint32_t ToUnit16(double f) {
  double v = 0xffff * f + 0.5;
  if (!(v >= 1)) return 0;  // truncates to zero; also NaN
  if (v >= 65536) return 0xffff;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Image ScaleCatmullRom(const Image& src, int width, int height) {
  Image dst = Image::Transparent(std::max(width, 0), std::max(height, 0));
  if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0) return dst;
  const Distribution across = Distribute(width, src.width);
  const Distribution down = Distribute(height, src.height);
  const std::size_t dw = static_cast<std::size_t>(width);

  // Columns first: a source row becomes a buffer row of dw pixels, its
  // premultiplied samples as 16-bit values times the weights, over the total
  // weight and 0xffff. Only the rows that the current destination row reads
  // are kept, in a ring as deep as the widest span of rows.
  int depth = 1;
  for (const Span& s : down.spans) {
    if (s.last > s.first) depth = std::max(depth, down.taps[s.last - 1].coord - down.taps[s.first].coord + 1);
  }
  std::vector<double> ring(dw * 4 * static_cast<std::size_t>(depth));
  std::vector<int> held(static_cast<std::size_t>(depth), -1);
  std::vector<double> row(static_cast<std::size_t>(src.width) * 4);
  auto bufferRow = [&](int y) -> const double* {
    const std::size_t slot = static_cast<std::size_t>(y % depth);
    double* out = ring.data() + slot * dw * 4;
    if (held[slot] == y) return out;
    held[slot] = y;
    const std::uint8_t* in = src.pix.data() + static_cast<std::size_t>(y) * src.width * 4;
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = static_cast<double>(std::uint32_t{in[k]} * 0x101);
    for (std::size_t x = 0; x < dw; ++x) {
      const Span& s = across.spans[x];
      double r = 0, g = 0, b = 0, a = 0;
      for (int k = s.first; k < s.last; ++k) {
        const double* p = row.data() + static_cast<std::size_t>(across.taps[k].coord) * 4;
        double w = across.taps[k].weight;
        r += p[0] * w;
        g += p[1] * w;
        b += p[2] * w;
        a += p[3] * w;
      }
      out[x * 4 + 0] = r * s.inverseFFFF;
      out[x * 4 + 1] = g * s.inverseFFFF;
      out[x * 4 + 2] = b * s.inverseFFFF;
      out[x * 4 + 3] = a * s.inverseFFFF;
    }
    return out;
  };

  // Then rows: each destination row sums its buffer rows in tap order, for
  // all columns at once (per pixel the same additions in the same order).
  std::vector<double> acc(dw * 4);
  for (int y = 0; y < height; ++y) {
    const Span& s = down.spans[static_cast<std::size_t>(y)];
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int k = s.first; k < s.last; ++k) {
      const double* p = bufferRow(down.taps[k].coord);
      double w = down.taps[k].weight;
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += p[i] * w;
    }
    std::uint8_t* out = dst.pix.data() + static_cast<std::size_t>(y) * dw * 4;
    for (std::size_t x = 0; x < dw; ++x) {
      double r = acc[x * 4 + 0], g = acc[x * 4 + 1], b = acc[x * 4 + 2], a = acc[x * 4 + 3];
      // Overshoot of the kernel's lobes must not leave colour above alpha.
      if (r > a) r = a;
      if (g > a) g = a;
      if (b > a) b = a;
      out[x * 4 + 0] = static_cast<std::uint8_t>(ToUnit16(r * s.inverse) >> 8);
      out[x * 4 + 1] = static_cast<std::uint8_t>(ToUnit16(g * s.inverse) >> 8);
      out[x * 4 + 2] = static_cast<std::uint8_t>(ToUnit16(b * s.inverse) >> 8);
      out[x * 4 + 3] = static_cast<std::uint8_t>(ToUnit16(a * s.inverse) >> 8);
    }
  }
  return dst;
}

}  // namespace vel::imaging
