/*
 * Builds and pads premultiplied RGBA images held as flat byte vectors of width × height × 4.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "imaging/imaging.h"

namespace vel::imaging {

Image Image::Transparent(int width, int height) {
  Image img;
  img.width = width;
  img.height = height;
  // All-zero bytes are transparent black in premultiplied form.
  img.pix.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return img;
}

bool Image::Opaque() const {
  // Reads only every fourth byte, the alpha; an image without pixels counts as opaque.
  for (std::size_t i = 3; i < pix.size(); i += 4) {
    if (pix[i] != 0xff) return false;
  }
  return true;
}

Image SquarePad(const Image& src) {
  int side = std::max(src.width, src.height);
  Image dst = Image::Transparent(side, side);
  // A 3x2 image gives side 3, dx 0 and dy 0 because the halved difference rounds down; a 4x2 image
  // is copied to rows 1 and 2.
  int dx = (side - src.width) / 2;
  int dy = (side - src.height) / 2;
  const std::size_t rowBytes = static_cast<std::size_t>(src.width) * 4;
  for (int y = 0; y < src.height; ++y) {
    std::memcpy(dst.pix.data() + (static_cast<std::size_t>(y + dy) * side + dx) * 4,
                src.pix.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
  }
  return dst;
}

Image SquarePad(Image&& src) {
  // Only a square image gives up its pixels; any other still needs a new, larger canvas.
  if (src.width == src.height) return std::move(src);
  return SquarePad(static_cast<const Image&>(src));
}

}  // namespace vel::imaging
