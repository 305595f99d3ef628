// Raster images for app icons: PNG decoding and encoding, square padding and
// Catmull-Rom scaling, with the arithmetic of the reference kernel scaler so
// that icons come out the same on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::imaging {

// 8-bit RGBA with premultiplied alpha, rows top to bottom, 4 bytes a pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pix;

  // A fully transparent canvas.
  static Image Transparent(int width, int height);
  // Every pixel has alpha 255.
  bool Opaque() const;
};

// Decodes a PNG of any colour type and bit depth (transparency chunk applied,
// gamma ignored) into premultiplied RGBA; 16-bit samples are premultiplied at
// 16 bits before they are cut to 8. Errors read "png: <reason>". Images wider
// or taller than kMaxSide are refused before any pixel memory is taken.
inline constexpr int kMaxSide = 16384;
Result<Image> DecodePNG(std::string_view bytes);

// Encodes with default compression: 8-bit RGB when every pixel is opaque,
// else 8-bit RGBA with the alpha taken back out of the colour.
Result<std::string> EncodePNG(const Image& image);

// A transparent square canvas of the larger side with the image copied onto
// it unchanged, centred (offsets rounded toward zero).
Image SquarePad(const Image& image);
// The same, taking over the pixels of a square image instead of copying them.
Image SquarePad(Image&& image);

// The whole image scaled onto a new transparent width x height canvas with
// the Catmull-Rom kernel: support widened when shrinking, taps outside the
// image dropped and the rest renormalised, colour clamped to alpha.
Image ScaleCatmullRom(const Image& image, int width, int height);

}  // namespace vel::imaging
