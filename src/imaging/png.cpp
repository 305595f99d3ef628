// PNG through libspng, which checks its input; the colour conversions are
// those of the reference decoder and encoder (premultiplied at 16 bits, alpha
// taken out again with integer division), so pixels match exactly.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <spng.h>
#include <vector>

#include "core/format.h"
#include "imaging/imaging.h"

namespace vel::imaging {
namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// The message is libspng's text for the code, prefixed "png: " as the header requires.
Error SpngError(int err) { return Error("png: " + std::string(spng_strerror(err))); }

// A source PNG is small; its chunks are never allowed to be large.
constexpr std::size_t kChunkLimit = 64u << 20;
// 128 MiB for cached chunk data, beside the 64 MiB cap on a single chunk.
constexpr std::size_t kCacheLimit = 128u << 20;

}  // namespace

Result<Image> DecodePNG(std::string_view bytes) {
  Context ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return Fail("png: out of memory");
  // The limits are set before the buffer so that the header read refuses an oversized image before
  // pixel memory is taken.
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kCacheLimit);
  if (int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return Fail(SpngError(err));
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return Fail(SpngError(err));
  // 16-bit sources are decoded at 16 bits so premultiplication happens before the cut to 8.
  const bool deep = ihdr.bit_depth == 16;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), fmt, &size)) return Fail(SpngError(err));

  Image img;
  img.width = static_cast<int>(ihdr.width);
  img.height = static_cast<int>(ihdr.height);
  const std::size_t pixels = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
  img.pix.resize(pixels * 4);
  if (deep) {
    std::vector<std::uint16_t> wide(size / 2);
    if (int err = spng_decode_image(ctx.get(), wide.data(), size, fmt, SPNG_DECODE_TRNS)) return Fail(SpngError(err));
    for (std::size_t i = 0; i < pixels * 4; i += 4) {
      std::uint32_t a = wide[i + 3];
      // The product is at most 0xffff * 0xffff, which fits in 32 bits. For colour 0xffff at alpha
      // 0x8000: 0xffff * 0x8000 / 0xffff = 0x8000, then >> 8 gives 0x80, with alpha 0x80.
      for (int k = 0; k < 3; ++k) img.pix[i + k] = static_cast<std::uint8_t>((wide[i + k] * a / 0xffff) >> 8);
      img.pix[i + 3] = static_cast<std::uint8_t>(a >> 8);
    }
  } else {
    if (int err = spng_decode_image(ctx.get(), img.pix.data(), size, fmt, SPNG_DECODE_TRNS)) return Fail(SpngError(err));
    for (std::size_t i = 0; i < pixels * 4; i += 4) {
      // Alpha is widened to 16 bits (255 becomes 0xffff); fully opaque pixels are left as decoded.
      std::uint32_t a = std::uint32_t{img.pix[i + 3]} * 0x101;
      if (a == 0xffff) continue;
      // Colour 200 at alpha 128: a = 32896, 200 * 32896 / 255 = 25800, and >> 8 gives 100.
      for (int k = 0; k < 3; ++k) img.pix[i + k] = static_cast<std::uint8_t>((img.pix[i + k] * a / 0xff) >> 8);
    }
  }
  return img;
}

Result<std::string> EncodePNG(const Image& image) {
  // Zero-sized images are refused before any buffer is built.
  if (image.width <= 0 || image.height <= 0) return Fail("png: invalid image size");
  const bool opaque = image.Opaque();
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> raw(pixels * (opaque ? 3 : 4));
  if (opaque) {
    // Opaque images drop the alpha byte and are written as RGB.
    for (std::size_t i = 0, o = 0; i < pixels * 4; i += 4, o += 3) {
      raw[o] = image.pix[i];
      raw[o + 1] = image.pix[i + 1];
      raw[o + 2] = image.pix[i + 2];
    }
  } else {
    // The 16-bit scale 0xffff times the 0x101 widening; 255 * m still fits in 32 bits.
    constexpr std::uint32_t m = 0x101 * 0xffff;
    for (std::size_t i = 0; i < pixels * 4; i += 4) {
      std::uint32_t a8 = image.pix[i + 3];
      if (a8 == 0) continue;  // raw is zero already
      if (a8 == 0xff) {
        for (int k = 0; k < 4; ++k) raw[i + k] = image.pix[i + k];
        continue;
      }
      std::uint32_t a = a8 * 0x101;
      // Integer division rounds down, so a round trip can lose a step: colour 100 at alpha 128
      // becomes 199, where 200 went in.
      for (int k = 0; k < 3; ++k) raw[i + k] = static_cast<std::uint8_t>((image.pix[i + k] * m / a) >> 8);
      raw[i + 3] = static_cast<std::uint8_t>(a8);
    }
  }

  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return Fail("png: out of memory");
  // Encoding goes into an internal buffer, collected afterwards by spng_get_png_buffer.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.width);
  ihdr.height = static_cast<std::uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int err = spng_set_ihdr(ctx.get(), &ihdr)) return Fail(SpngError(err));
  if (int err = spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    return Fail(SpngError(err));
  }
  std::size_t len = 0;
  int err = 0;
  // The buffer becomes the caller's, hence std::free once it has been copied into the string.
  void* out = spng_get_png_buffer(ctx.get(), &len, &err);
  if (out == nullptr) return Fail(SpngError(err));
  std::string png(static_cast<const char*>(out), len);
  std::free(out);
  return png;
}

}  // namespace vel::imaging
