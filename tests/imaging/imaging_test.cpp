/*
 * Checks the imaging module's PNG decoding and encoding, square padding and Catmull-Rom scaling.
 * RawPNG uses spng directly to build PNGs in exact colour types and bit depths, so the test can
 * check how DecodePNG turns each one into premultiplied RGBA8. ReadStored reads back what
 * EncodePNG wrote without conversion. SamplePicture supplies a smooth premultiplied picture for
 * the scaling tests, which compare results byte for byte, by a colour-versus-alpha bound, or by
 * RMSE against ImageMagick. Pixels are four bytes each, stored row by row in pix.
 */
#include "imaging/imaging.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/support.h"

namespace vel::imaging {
namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// A PNG in exactly the given colour type and bit depth, from samples in the
// file's own layout (16-bit samples in host byte order, little-endian here), optionally with a tRNS chunk.
std::string RawPNG(int width, int height, int colorType, int depth, const std::vector<std::uint8_t>& samples,
                   const spng_trns* trns = nullptr, const spng_plte* plte = nullptr) {
  // SPNG_ENCODE_TO_BUFFER keeps the output in memory. spng_get_png_buffer later hands it over, and
  // it is copied into the string before std::free releases it.
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = static_cast<std::uint8_t>(depth);
  ihdr.color_type = static_cast<std::uint8_t>(colorType);
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  if (plte != nullptr) {
    EXPECT_EQ(spng_set_plte(ctx.get(), const_cast<spng_plte*>(plte)), 0);
  }
  if (trns != nullptr) {
    EXPECT_EQ(spng_set_trns(ctx.get(), const_cast<spng_trns*>(trns)), 0);
  }
  // SPNG_FMT_PNG takes the samples as the file stores them, so the caller's bytes must already be
  // packed for the chosen depth and colour type. SPNG_ENCODE_FINALIZE completes the file.
  int err = spng_encode_image(ctx.get(), samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(err, 0) << spng_strerror(err);
  std::size_t len = 0;
  void* out = spng_get_png_buffer(ctx.get(), &len, &err);
  std::string png(static_cast<const char*>(out), len);
  std::free(out);
  return png;
}

// The PNG's samples as stored: colour type, and RGBA8 bytes without any conversion.
struct Stored {
  int colorType = -1;
  std::vector<std::uint8_t> rgba;
};
// Decodes with flags 0, so no colour key is applied. Return codes are ignored, so callers pass
// only PNGs that EncodePNG produced.
Stored ReadStored(const std::string& png) {
  Context ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx.get(), &ihdr);
  std::size_t size = 0;
  spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  Stored s;
  s.colorType = ihdr.color_type;
  s.rgba.resize(size);
  spng_decode_image(ctx.get(), s.rgba.data(), size, SPNG_FMT_RGBA8, 0);
  return s;
}

// The offset is (y * width + x) * 4, computed in ptrdiff_t. For example, pixel (2, 1) of a
// 300-wide image starts at (300 + 2) * 4 = 1208.
std::vector<std::uint8_t> Pixel(const Image& img, int x, int y) {
  auto at = img.pix.begin() + (static_cast<std::ptrdiff_t>(y) * img.width + x) * 4;
  return {at, at + 4};
}

TEST(DecodePNG, PremultipliesEveryColourTypeLikeTheReferenceDecoder) {
  using V = std::vector<std::uint8_t>;
  spng_plte plte{};
  plte.n_entries = 2;
  plte.entries[0] = {200, 100, 50, 0};
  plte.entries[1] = {10, 20, 30, 0};
  spng_trns paletteAlpha{};
  paletteAlpha.n_type3_entries = 1;
  paletteAlpha.type3_alpha[0] = 128;
  spng_trns rgbKey{};
  rgbKey.red = 1, rgbKey.green = 2, rgbKey.blue = 3;
  spng_trns grayKey{};
  grayKey.gray = 7;
  struct Case {
    const char* name;
    std::string png;
    V want;  // premultiplied RGBA of the first pixel(s)
  };
  // Worked cases: 1-bit 0x80 gives the bits 1 and 0, so 255 then 0. 2-bit 0x60 gives 01 and 10, so
  // 0x55 and 0xaa. 4-bit 0x3c gives 3 and 0xc, so 0x33 and 0xcc. 16-bit bytes ff 12 form 0x12ff,
  // whose high byte is 0x12. A keyed pixel becomes all zero. Palette entry 1 has no tRNS alpha and
  // so is opaque.
  const Case cases[] = {
      // 1, 2 and 4-bit grey are widened by bit replication.
      {"grey 1-bit", RawPNG(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, {0x80}), {255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey 2-bit", RawPNG(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 2, {0x60}), {0x55, 0x55, 0x55, 255, 0xaa, 0xaa, 0xaa, 255}},
      {"grey 4-bit", RawPNG(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 4, {0x3c}), {0x33, 0x33, 0x33, 255, 0xcc, 0xcc, 0xcc, 255}},
      {"grey 16-bit is cut, not rounded", RawPNG(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, {0xff, 0x12}), {0x12, 0x12, 0x12, 255}},
      {"grey with a colour key", RawPNG(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {7, 8}, &grayKey), {0, 0, 0, 0, 8, 8, 8, 255}},
      {"rgb with a colour key", RawPNG(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3, 4, 5, 6}, &rgbKey),
       {0, 0, 0, 0, 4, 5, 6, 255}},
      // (200 * 128 * 0x101 / 0xff) >> 8 = 100; (100 ...) = 50; (50 ...) = 25.
      {"palette with alpha", RawPNG(2, 1, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1}, &paletteAlpha, &plte),
       {100, 50, 25, 128, 10, 20, 30, 255}},
      {"rgba 8-bit", RawPNG(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {255, 128, 1, 127}), {127, 63, 0, 127}},
      {"grey and alpha", RawPNG(1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {200, 64}), {50, 50, 50, 64}},
      // 16-bit: (0x8000 * 0x8080 / 0xffff) >> 8 = 0x40; alpha 0x8080 >> 8 = 0x80.
      {"rgba 16-bit premultiplied at 16 bits",
       RawPNG(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, {0x00, 0x80, 0xff, 0xff, 0x00, 0x00, 0x80, 0x80}),
       {0x40, 0x80, 0x00, 0x80}},
  };
  // Only the first want.size() bytes are compared, so single-pixel cases ignore nothing and
  // two-pixel cases check both pixels.
  for (const auto& c : cases) {
    auto img = DecodePNG(c.png);
    ASSERT_TRUE(img) << c.name << ": " << img.error().Message();
    V got(img->pix.begin(), img->pix.begin() + static_cast<std::ptrdiff_t>(c.want.size()));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(DecodePNG, RefusesBrokenAndOversizedInput) {
  std::string good = RawPNG(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3});
  // After the 8-byte signature come IHDR's length (4), type (4) and data (13), so byte 8 + 4 + 4 +
  // 13 = 29 is the first CRC byte.
  std::string badCRC = good;
  badCRC[29] ^= 0x01;  // inside the IHDR checksum
  // The 20-byte prefix ends inside IHDR. Every refusal must carry the "png: " prefix.
  const std::string cases[] = {"", "not a png at all", good.substr(0, 20), badCRC};
  for (const auto& c : cases) {
    auto img = DecodePNG(c);
    ASSERT_FALSE(img) << c.size();
    EXPECT_TRUE(img.error().Message().starts_with("png: ")) << img.error().Message();
  }
  // One 8-bit grey byte per pixel makes a single row one pixel wider than kMaxSide, which
  // DecodePNG must refuse.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(kMaxSide + 1), 0);
  auto wide = DecodePNG(RawPNG(kMaxSide + 1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, row));
  EXPECT_FALSE(wide);
}

TEST(EncodePNG, OpaqueAsRGBAndTranslucentWithAlphaTakenOut) {
  Image opaque = Image::Transparent(2, 1);
  opaque.pix = {10, 20, 30, 255, 40, 50, 60, 255};
  auto a = EncodePNG(opaque);
  ASSERT_TRUE(a);
  Stored sa = ReadStored(*a);
  EXPECT_EQ(sa.colorType, SPNG_COLOR_TYPE_TRUECOLOR);
  // Opaque input is stored as RGB, and decoding to RGBA8 adds alpha 255, so the bytes match pix
  // exactly.
  EXPECT_EQ(sa.rgba, opaque.pix);

  Image translucent = Image::Transparent(3, 1);
  // (64 * 0x101 * 0xffff / (128 * 0x101)) >> 8 = 127; a transparent pixel is all zero.
  translucent.pix = {64, 32, 0, 128, 10, 20, 30, 255, 9, 9, 9, 0};
  auto b = EncodePNG(translucent);
  ASSERT_TRUE(b);
  Stored sb = ReadStored(*b);
  EXPECT_EQ(sb.colorType, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  // Colours are un-premultiplied: 32 at alpha 128 comes out as 63. The fully transparent pixel's
  // colour 9 is dropped to 0.
  EXPECT_EQ(sb.rgba, (std::vector<std::uint8_t>{127, 63, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0}));
}

TEST(SquarePad, CentresOnATransparentSquare) {
  struct Case {
    int w, h, side, dx, dy;
  };
  // The leftover of an odd difference goes right or down. For 301x200 the gap is 101, so dy = 101
  // / 2 = 50, and the same holds for dx with 200x301.
  const Case cases[] = {{300, 200, 300, 0, 50}, {301, 200, 301, 0, 50}, {200, 301, 301, 50, 0}, {4, 4, 4, 0, 0}};
  for (const auto& c : cases) {
    Image src = Image::Transparent(c.w, c.h);
    for (std::size_t i = 0; i < src.pix.size(); ++i) src.pix[i] = 0xff;
    Image out = SquarePad(src);
    ASSERT_EQ(out.width, c.side);
    ASSERT_EQ(out.height, c.side);
    int opaque = 0;
    for (int y = 0; y < c.side; ++y) {
      for (int x = 0; x < c.side; ++x) {
        bool inside = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
        EXPECT_EQ(Pixel(out, x, y)[3], inside ? 255 : 0) << c.w << "x" << c.h << " at " << x << "," << y;
        opaque += inside;
        // Stops at the first wrong pixel, since a misplaced square would otherwise report every
        // pixel.
        if (::testing::Test::HasFailure()) return;
      }
    }
    // The opaque count confirms that the whole source landed inside the square.
    EXPECT_EQ(opaque, c.w * c.h);
  }
}

// A smooth icon-like picture: gradients, a ring and a soft transparent border.
Image SamplePicture(int side) {
  // Alpha is 1 for d up to 0.5 - 1/12 and falls linearly to 0 at d = 0.5. The ring, where |d -
  // 0.3| < 0.04, is pure red. Each channel is multiplied by alpha and rounded.
  Image img = Image::Transparent(side, side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double fx = (x + 0.5) / side, fy = (y + 0.5) / side;
      double d = std::hypot(fx - 0.5, fy - 0.5);
      double a = std::clamp((0.5 - d) * 12, 0.0, 1.0);
      double ring = std::abs(d - 0.3) < 0.04 ? 1.0 : 0.0;
      double r = std::clamp(fx * (1 - ring) + ring, 0.0, 1.0), g = fy * (1 - ring), b = 0.5 * (1 - ring);
      auto premul = [&](double v) { return static_cast<std::uint8_t>(std::lround(v * a * 255)); };
      std::uint8_t* p = img.pix.data() + (static_cast<std::size_t>(y) * side + x) * 4;
      p[0] = premul(r), p[1] = premul(g), p[2] = premul(b), p[3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
  }
  return img;
}

// The hard pattern uses alphas 255, 195, 135 and 75 by row, with colours x * a / 255, so every
// colour stays at or below its alpha.
TEST(ScaleCatmullRom, SameSizeIsAnExactCopy) {
  Image src = SamplePicture(64);
  // Also a hard pattern: every premultiplied value with its alpha.
  Image hard = Image::Transparent(256, 4);
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 4; ++y) {
      std::uint8_t* p = hard.pix.data() + (static_cast<std::size_t>(y) * 256 + x) * 4;
      std::uint8_t a = static_cast<std::uint8_t>(255 - y * 60);
      p[0] = static_cast<std::uint8_t>(x * a / 255), p[1] = static_cast<std::uint8_t>((255 - x) * a / 255), p[2] = 0;
      p[3] = a;
    }
  }
  for (const Image* img : {&src, &hard}) {
    Image out = ScaleCatmullRom(*img, img->width, img->height);
    EXPECT_EQ(out.pix, img->pix);
  }
}

// The left half is opaque white and the right half transparent. Each size must keep every colour
// at or below its pixel's alpha despite the overshoot.
TEST(ScaleCatmullRom, ColourNeverExceedsAlpha) {
  // A hard edge between opaque white and transparent: the kernel's lobes overshoot.
  Image src = Image::Transparent(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 4; ++x) std::fill_n(src.pix.begin() + (y * 8 + x) * 4, 4, 255);
  }
  for (int size : {3, 5, 13, 31}) {
    Image out = ScaleCatmullRom(src, size, size);
    for (std::size_t i = 0; i < out.pix.size(); i += 4) {
      for (int k = 0; k < 3; ++k) ASSERT_LE(out.pix[i + k], out.pix[i + 3]) << size;
    }
  }
}

// Root mean square difference over all samples, on the 0..255 scale.
double RMSE(const Image& a, const Image& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pix.size(); ++i) {
    double d = static_cast<double>(a.pix[i]) - b.pix[i];
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(a.pix.size()));
}

TEST(ScaleCatmullRom, MatchesImageMagicksCatromWithinASmallError) {
  std::string convert = support::LookPath("convert");
  // Skips rather than fails when the reference tool is absent.
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not on PATH (scripts/setup installs it)";
  support::TempDir dir;
  Image src = SamplePicture(300);
  auto png = EncodePNG(src);
  ASSERT_TRUE(png);
  support::WriteFile(dir / "src.png", *png);
  // The reference works on what the file holds, as ours does.
  auto stored = DecodePNG(*png);
  ASSERT_TRUE(stored);
  // The sizes cover both shrinking and enlarging the 300-pixel source.
  for (int size : {48, 72, 96, 144, 192, 512, 1024}) {
    std::string out = (dir / ("ref-" + std::to_string(size) + ".png")).string();
    // The "!" in the geometry makes convert produce exactly size x size, ignoring aspect.
    std::string geometry = std::to_string(size) + "x" + std::to_string(size) + "!";
    // PATH is narrowed so convert runs with only the system directories.
    auto run = support::RunBinary(convert, {(dir / "src.png").string(), "-filter", "Catrom", "-resize", geometry, out},
                                  {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(run.status, 0) << run.err;
    auto ref = DecodePNG(support::ReadFile(out));
    ASSERT_TRUE(ref) << ref.error().Message();
    Image ours = ScaleCatmullRom(*stored, size, size);
    ASSERT_EQ(ref->width, size);
    ASSERT_EQ(ref->height, size);
    // About 0.5 comes from truncating to 8 bits where the reference rounds; the
    // nearest other kernel (Lanczos) is at 0.75 and more.
    EXPECT_LT(RMSE(ours, *ref), 0.7) << size;
  }
}

}  // namespace
}  // namespace vel::imaging
