#include "tools/image_files.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "tools/tool_error.h"

namespace ostrel::tool {
namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;
using refhost::Depth;
using refhost::World;

// Files written and read with OpenImageIO directly, so that the program's
// reader and writer are checked against the files themselves.
// `data` holds T values; the file stores `type`.
template <typename T>
void write_raw(const fs::path& path, int w, int h, int channels, TypeDesc type, const std::vector<T>& data,
               int alpha_channel = -1) {
  OIIO::ImageSpec spec(w, h, channels, type);
  spec.alpha_channel = alpha_channel;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out && out->open(path.string(), spec)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<T>::value, data.data()));
  ASSERT_TRUE(out->close());
}

template <typename T>
std::vector<T> read_raw(const fs::path& path, TypeDesc type) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path.string(), &config);
  if (!in) {
    ADD_FAILURE() << OIIO::geterror();
    return {};
  }
  const auto& spec = in->spec();
  std::vector<T> data(static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.height) *
                      static_cast<std::size_t>(spec.nchannels));
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, type, data.data()));
  return data;
}

// A world of w × h pixels, given row by row.
template <typename Pixel>
World image_of(Depth depth, A_long w, A_long h, const std::vector<Pixel>& pixels) {
  World image(depth, w, h);
  for (A_long i = 0; i < w * h; ++i) image.at<Pixel>(i % w, i / w) = pixels[static_cast<std::size_t>(i)];
  return image;
}

// The world's pixels, row by row, against `expected`; the depth must match.
template <typename Pixel>
void expect_pixels(const World& image, const std::vector<Pixel>& expected) {
  ASSERT_EQ(image.depth(), refhost::DepthOf<Pixel>::value);
  ASSERT_EQ(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto w = static_cast<std::size_t>(image.width());
    const Pixel& got = image.at<Pixel>(static_cast<A_long>(i % w), static_cast<A_long>(i / w));
    EXPECT_EQ(got.alpha, expected[i].alpha) << "pixel " << i;
    EXPECT_EQ(got.red, expected[i].red) << "pixel " << i;
    EXPECT_EQ(got.green, expected[i].green) << "pixel " << i;
    EXPECT_EQ(got.blue, expected[i].blue) << "pixel " << i;
  }
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ostrel_image_files_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
    return names;
  }
  // The exit status and message of a failing call; fails the test if it does not fail.
  template <typename Call>
  std::pair<int, std::string> failure(Call call) {
    try {
      call();
    } catch (const ToolError& e) {
      return {e.exit_status(), e.what()};
    }
    ADD_FAILURE() << "no error";
    return {0, ""};
  }

  fs::path dir;
};

TEST(Png16Conversion, EveryWorldValueSurvivesTheFile) {
  for (std::uint32_t w = 0; w <= PF_MAX_CHAN16; ++w) {
    ASSERT_EQ(png16_to_world(world_to_png16(static_cast<A_u_short>(w))), w);
  }
  EXPECT_EQ(world_to_png16(0), 0);
  EXPECT_EQ(world_to_png16(1), 2);
  EXPECT_EQ(world_to_png16(16384), 32768);
  EXPECT_EQ(world_to_png16(32767), 65533);
  EXPECT_EQ(world_to_png16(32768), 65535);
  EXPECT_EQ(world_to_png16(40000), 65535);  // above full scale
  EXPECT_EQ(png16_to_world(1), 1);
  EXPECT_EQ(png16_to_world(2), 1);
  EXPECT_EQ(png16_to_world(65533), 32767);
  EXPECT_EQ(png16_to_world(65535), 32768);
}

TEST_F(ImageFiles, Png8KeepsStraightColourBothWays) {
  // The transparent pixel still carries its colour.
  const std::vector<PF_Pixel8> pixels = {{0, 200, 100, 50}, {255, 1, 2, 3}, {128, 255, 0, 77}, {1, 9, 8, 7}};
  write_image_file(path("a.png"), image_of(Depth::k8, 2, 2, pixels));

  const auto raw = read_raw<std::uint8_t>(path("a.png"), TypeDesc::UINT8);
  const std::vector<std::uint8_t> expected_raw = {200, 100, 50, 0, 1, 2, 3, 255, 255, 0, 77, 128, 9, 8, 7, 1};
  EXPECT_EQ(raw, expected_raw);

  const World back = read_image_file(path("a.png"), std::nullopt, kDefaultMaxPixels);
  EXPECT_EQ(back.depth(), Depth::k8);
  EXPECT_EQ(back.width(), 2);
  EXPECT_EQ(back.height(), 2);
  expect_pixels(back, pixels);
}

TEST_F(ImageFiles, Png16ScalesBetweenFullScales) {
  const std::vector<PF_Pixel16> pixels = {{32768, 0, 1, 16384}, {0, 32767, 32768, 2}};
  write_image_file(path("a.png"), image_of(Depth::k16, 2, 1, pixels));

  const auto raw = read_raw<std::uint16_t>(path("a.png"), TypeDesc::UINT16);
  const std::vector<std::uint16_t> expected_raw = {0, 2, 32768, 65535, 65533, 65535, 4, 0};
  EXPECT_EQ(raw, expected_raw);

  const World back = read_image_file(path("a.png"), std::nullopt, kDefaultMaxPixels);
  EXPECT_EQ(back.depth(), Depth::k16);
  expect_pixels(back, pixels);
}

TEST_F(ImageFiles, ExrStoresAssociatedAlpha) {
  const std::vector<PF_PixelFloat> pixels = {
      {0.5f, 0.25f, 1.5f, -0.5f},  // colour survives: halving is exact
      {0.0f, 0.75f, 0.1f, 0.0f},   // no alpha, no colour in the file
      {1.0f, 0.1f, 2.0f, 0.0f},
      {0.25f, 1.5f, 0.5f, 3.0f},
  };
  write_image_file(path("a.exr"), image_of(Depth::kFloat, 4, 1, pixels));

  const auto raw = read_raw<float>(path("a.exr"), TypeDesc::FLOAT);
  const std::vector<float> expected_raw = {0.125f, 0.75f, -0.25f, 0.5f,  0.0f,   0.0f,  0.0f, 0.0f,
                                           0.1f,   2.0f,  0.0f,   1.0f,  0.375f, 0.125f, 0.75f, 0.25f};
  EXPECT_EQ(raw, expected_raw);

  const World back = read_image_file(path("a.exr"), std::nullopt, kDefaultMaxPixels);
  EXPECT_EQ(back.depth(), Depth::kFloat);
  expect_pixels(back, std::vector<PF_PixelFloat>{pixels[0], {0, 0, 0, 0}, pixels[2], pixels[3]});
}

// Half float on request: the values that half holds exactly come back as
// they were; the file's channels are half.
TEST_F(ImageFiles, ExrHalfOnRequest) {
  const std::vector<PF_PixelFloat> pixels = {{1.0f, 0.5f, -2.0f, 1024.0f}, {0.25f, 0.125f, 3.0f, 0.0f}};
  write_image_file(path("h.exr"), image_of(Depth::kFloat, 2, 1, pixels), WriteOptions{true});
  auto in = OIIO::ImageInput::open(path("h.exr"));
  ASSERT_TRUE(in) << OIIO::geterror();
  EXPECT_EQ(in->spec().format, TypeDesc::HALF);
  expect_pixels(read_image_file(path("h.exr"), std::nullopt, kDefaultMaxPixels), pixels);
}

TEST_F(ImageFiles, SixteenBitTiffRoundTripsExactly) {
  const std::vector<PF_Pixel16> pixels = {{32768, 0, 1, 16384}, {3, 32767, 32768, 2}};
  write_image_file(path("a.tif"), image_of(Depth::k16, 1, 2, pixels));
  expect_pixels(read_image_file(path("a.tif"), std::nullopt, kDefaultMaxPixels), pixels);
}

TEST_F(ImageFiles, FilesConvertToTheRequestedDepth) {
  write_raw<std::uint8_t>(dir / "8.png", 1, 1, 4, TypeDesc::UINT8, {128, 255, 0, 64}, 3);
  write_raw<std::uint16_t>(dir / "16.png", 1, 1, 4, TypeDesc::UINT16, {32768, 65535, 257, 0}, 3);
  write_raw<float>(dir / "f.exr", 1, 1, 4, TypeDesc::FLOAT, {0.25f, 1.5f, -1.0f, 0.5f}, 3);

  // (v × 32768 + 127) / 255 and v / 255.
  expect_pixels(read_image_file(path("8.png"), Depth::k16, kDefaultMaxPixels),
                std::vector<PF_Pixel16>{{8224, 16448, 32768, 0}});
  expect_pixels(read_image_file(path("8.png"), Depth::kFloat, kDefaultMaxPixels),
                std::vector<PF_PixelFloat>{{64 / 255.0f, 128 / 255.0f, 1.0f, 0.0f}});
  // (v × 255 + 32767) / 65535.
  expect_pixels(read_image_file(path("16.png"), Depth::k8, kDefaultMaxPixels),
                std::vector<PF_Pixel8>{{0, 128, 255, 1}});
  // Straight colour 0.5, 3, -2 at alpha 0.5, encoded with clamping.
  expect_pixels(read_image_file(path("f.exr"), Depth::k8, kDefaultMaxPixels),
                std::vector<PF_Pixel8>{{128, 128, 255, 0}});
  expect_pixels(read_image_file(path("f.exr"), Depth::k16, kDefaultMaxPixels),
                std::vector<PF_Pixel16>{{16384, 16384, 32768, 0}});
}

TEST_F(ImageFiles, GreyAndAlphaLessFilesBecomeArgb) {
  write_raw<std::uint8_t>(dir / "grey.png", 1, 1, 1, TypeDesc::UINT8, {77});
  write_raw<std::uint8_t>(dir / "grey_alpha.png", 1, 1, 2, TypeDesc::UINT8, {77, 20}, 1);
  write_raw<std::uint8_t>(dir / "rgb.png", 1, 1, 3, TypeDesc::UINT8, {1, 2, 3});
  write_raw<float>(dir / "half.exr", 1, 1, 3, TypeDesc::HALF, {0.5f, -2.0f, 1024.0f});

  expect_pixels(read_image_file(path("grey.png"), std::nullopt, kDefaultMaxPixels),
                std::vector<PF_Pixel8>{{255, 77, 77, 77}});
  expect_pixels(read_image_file(path("grey_alpha.png"), std::nullopt, kDefaultMaxPixels),
                std::vector<PF_Pixel8>{{20, 77, 77, 77}});
  expect_pixels(read_image_file(path("rgb.png"), std::nullopt, kDefaultMaxPixels),
                std::vector<PF_Pixel8>{{255, 1, 2, 3}});
  const World half = read_image_file(path("half.exr"), std::nullopt, kDefaultMaxPixels);
  EXPECT_EQ(half.depth(), Depth::kFloat);
  expect_pixels(half, std::vector<PF_PixelFloat>{{1.0f, 0.5f, -2.0f, 1024.0f}});
}

// Formats other than PNG, EXR, TIFF and JPEG (GIF among them, which the
// program read before) are refused by their extension, naming the known ones.
TEST_F(ImageFiles, OtherFormatsAreRefusedNamingTheKnownOnes) {
  write_raw<std::uint8_t>(dir / "a.gif", 1, 1, 3, TypeDesc::UINT8, {1, 2, 3});
  const auto [status, message] = failure([&] { read_image_file(path("a.gif"), std::nullopt, kDefaultMaxPixels); });
  EXPECT_EQ(status, kExitRunError);
  EXPECT_EQ(message, "cannot read '" + path("a.gif") +
                         "': no image reader for the extension .gif; known: .png, .exr, .tif, .tiff, .jpg, .jpeg");
  EXPECT_EQ(failure([&] { check_output_path(path("b.bmp")); }).second,
            "cannot write '" + path("b.bmp") +
                "': no image writer for the extension .bmp; known: .png, .exr, .tif, .tiff, .jpg, .jpeg");
}

TEST_F(ImageFiles, LayerIsTheDisplayWindow) {
  OIIO::ImageSpec spec(1, 1, 4, TypeDesc::FLOAT);
  spec.x = 2;
  spec.y = 1;
  spec.full_x = 0;
  spec.full_y = 0;
  spec.full_width = 3;
  spec.full_height = 2;
  spec.alpha_channel = 3;
  const float px[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  auto out = OIIO::ImageOutput::create(path("w.exr"));
  ASSERT_TRUE(out->open(path("w.exr"), spec));
  ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, px));
  ASSERT_TRUE(out->close());

  const World layer = read_image_file(path("w.exr"), std::nullopt, kDefaultMaxPixels);
  ASSERT_EQ(layer.width(), 3);
  ASSERT_EQ(layer.height(), 2);
  std::vector<PF_PixelFloat> expected(6, PF_PixelFloat{0, 0, 0, 0});
  expected[5] = {1.0f, 0.5f, 0.25f, 0.125f};
  expect_pixels(layer, expected);
}

// Files are read and written a band of rows at a time; 150 rows take two full
// bands and a partial one, and every pixel differs from every other, so a row
// placed in the wrong band or repeated shows.
TEST_F(ImageFiles, TallImagesKeepEveryRowBothWays) {
  constexpr A_long kW = 3;
  constexpr A_long kH = 150;
  std::vector<PF_Pixel16> pixels;
  std::vector<std::uint16_t> expected_raw;
  for (A_long y = 0; y < kH; ++y) {
    for (A_long x = 0; x < kW; ++x) {
      const PF_Pixel16 p{static_cast<A_u_short>(32768 - y), static_cast<A_u_short>(200 * y + x),
                         static_cast<A_u_short>(x), static_cast<A_u_short>(y)};
      pixels.push_back(p);
      for (A_u_short v : {p.red, p.green, p.blue, p.alpha}) expected_raw.push_back(world_to_png16(v));
    }
  }
  write_image_file(path("tall.png"), image_of(Depth::k16, kW, kH, pixels));
  EXPECT_EQ(read_raw<std::uint16_t>(path("tall.png"), TypeDesc::UINT16), expected_raw);
  expect_pixels(read_image_file(path("tall.png"), std::nullopt, kDefaultMaxPixels), pixels);
}

// A tiled file is read in whole rows of tiles (24 rows here, so bands of 72),
// with its data window off the layer's corner: one column left of it, five
// rows below its top, and five transparent rows under it.
TEST_F(ImageFiles, TiledFileWithOffsetDataWindowKeepsEveryPixel) {
  constexpr int kW = 3;
  constexpr int kH = 150;
  OIIO::ImageSpec spec(kW, kH, 4, TypeDesc::FLOAT);
  spec.x = -1;
  spec.y = 5;
  spec.full_x = 0;
  spec.full_y = 0;
  spec.full_width = kW - 1;
  spec.full_height = kH + 10;
  spec.tile_width = 2;
  spec.tile_height = 24;
  spec.alpha_channel = 3;
  std::vector<float> data;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (float v : {static_cast<float>(y), static_cast<float>(x), 0.25f * static_cast<float>(y), 1.0f}) {
        data.push_back(v);
      }
    }
  }
  auto out = OIIO::ImageOutput::create(path("tiled.exr"));
  ASSERT_TRUE(out && out->open(path("tiled.exr"), spec)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, data.data()));
  ASSERT_TRUE(out->close());

  std::vector<PF_PixelFloat> expected(static_cast<std::size_t>((kW - 1) * (kH + 10)),
                                      PF_PixelFloat{0, 0, 0, 0});
  for (int ly = 5; ly < kH + 5; ++ly) {
    for (int lx = 0; lx < kW - 1; ++lx) {
      const int y = ly - 5;
      expected[static_cast<std::size_t>(ly * (kW - 1) + lx)] = {
          1.0f, static_cast<float>(y), static_cast<float>(lx + 1), 0.25f * static_cast<float>(y)};
    }
  }
  expect_pixels(read_image_file(path("tiled.exr"), std::nullopt, kDefaultMaxPixels), expected);
}

// Every layout the readers convert, in the committed seed files of their fuzz
// targets (palette with tRNS, 2-bit grey, interlaced, 16-bit grey with tRNS;
// half, float, uint, tiled, Y + A, an offset data window; planar and tiled
// TIFF, associated alpha, float; grey and colour JPEG), read by the program and
// by OpenImageIO: the program's float layer must hold OpenImageIO's values as
// the value rules convert them (integers v / full, associated colour divided
// by alpha, grey to R = G = B, a missing alpha opaque, nothing outside the data
// window).
TEST(ImageFileLayouts, ReadersAgreeWithAnIndependentReader) {
  int files = 0;
  for (const char* format : {"png", "exr", "tiff", "jpeg"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(OSTREL_SOURCE_DIR) / "tests/fuzz/seeds" / format)) {
      const std::string file = entry.path().string();
      SCOPED_TRACE(file);
      ++files;
      OIIO::ImageSpec config;
      config.attribute("oiio:UnassociatedAlpha", 1);
      auto in = OIIO::ImageInput::open(file, &config);
      ASSERT_TRUE(in) << OIIO::geterror();
      const OIIO::ImageSpec spec = in->spec();
      const int n = spec.nchannels;
      const bool integer = spec.format == TypeDesc::UINT8 || spec.format == TypeDesc::UINT16;
      const float full = spec.format == TypeDesc::UINT8 ? 255.0f : 65535.0f;
      std::vector<float> values(static_cast<std::size_t>(spec.width * spec.height * n));
      if (integer) {
        std::vector<std::uint16_t> raw(values.size());
        ASSERT_TRUE(in->read_image(0, 0, 0, n, TypeDesc::UINT16, raw.data()));
        // UINT16 from 8-bit files is v * 257.
        const float scale = spec.format == TypeDesc::UINT8 ? 257.0f : 1.0f;
        for (std::size_t i = 0; i < raw.size(); ++i) values[i] = static_cast<float>(raw[i]) / scale / full;
      } else {
        ASSERT_TRUE(in->read_image(0, 0, 0, n, TypeDesc::FLOAT, values.data()));
      }
      const bool alpha = n == 2 || n == 4;
      const bool associated = alpha && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

      const World layer = read_image_file(file, Depth::kFloat, kDefaultMaxPixels);
      ASSERT_EQ(layer.width(), spec.full_width);
      ASSERT_EQ(layer.height(), spec.full_height);
      for (A_long y = 0; y < layer.height(); ++y) {
        for (A_long x = 0; x < layer.width(); ++x) {
          const int dx = x + spec.full_x - spec.x;
          const int dy = y + spec.full_y - spec.y;
          PF_PixelFloat want{0, 0, 0, 0};
          if (dx >= 0 && dy >= 0 && dx < spec.width && dy < spec.height) {
            const float* v = &values[static_cast<std::size_t>((dy * spec.width + dx) * n)];
            const bool grey = n < 3;
            want = {alpha ? v[n - 1] : 1.0f, v[0], v[grey ? 0 : 1], v[grey ? 0 : 2]};
            if (associated && want.alpha != 0.0f) {
              want.red /= want.alpha;
              want.green /= want.alpha;
              want.blue /= want.alpha;
            }
          }
          const PF_PixelFloat& got = layer.at<PF_PixelFloat>(x, y);
          ASSERT_EQ(got.alpha, want.alpha) << x << "," << y;
          ASSERT_EQ(got.red, want.red) << x << "," << y;
          ASSERT_EQ(got.green, want.green) << x << "," << y;
          ASSERT_EQ(got.blue, want.blue) << x << "," << y;
        }
      }
    }
  }
  EXPECT_GE(files, 17);
}

TEST_F(ImageFiles, SameImageGivesSameBytes) {
  const auto image8 = image_of(Depth::k8, 1, 2, std::vector<PF_Pixel8>{{255, 1, 2, 3}, {9, 8, 7, 6}});
  const auto imagef = image_of(Depth::kFloat, 1, 1, std::vector<PF_PixelFloat>{{0.5f, 1, 2, 3}});
  for (const char* ext : {".png", ".exr", ".tif"}) {
    const auto& image = std::string(ext) == ".exr" ? imagef : image8;
    write_image_file(path("a") + ext, image);
    write_image_file(path("b") + ext, image);
    EXPECT_EQ(bytes_of(path("a") + ext), bytes_of(path("b") + ext)) << ext;
  }
}

TEST_F(ImageFiles, ReplacesAnExistingOutputAndLeavesNothingElse) {
  std::ofstream(path("out.png")) << "old";
  write_image_file(path("out.png"), image_of(Depth::k8, 1, 1, std::vector<PF_Pixel8>{{255, 4, 5, 6}}));
  EXPECT_EQ(read_raw<std::uint8_t>(path("out.png"), TypeDesc::UINT8), (std::vector<std::uint8_t>{4, 5, 6, 255}));
  EXPECT_EQ(listing(), std::set<std::string>{path("out.png")});
}

// Damaged inputs and unusable outputs go through the program: the table in
// broken_inputs_test.cpp.

TEST_F(ImageFiles, SizeLimitIsCheckedFromTheHeader) {
  write_raw<float>(dir / "a.exr", 3, 3, 3, TypeDesc::FLOAT, std::vector<float>(27, 0.5f));
  EXPECT_NO_THROW(read_image_file(path("a.exr"), std::nullopt, 9));
  const auto [status, message] = failure([&] { read_image_file(path("a.exr"), std::nullopt, 8); });
  EXPECT_EQ(status, kExitRunError);
  EXPECT_EQ(message, "'" + path("a.exr") + "' is 3 x 3 pixels, more than the limit of 8 pixels; --max-pixels raises it");

  // Pixel data cut off: the limit is still reported first, before any pixel is read.
  const std::string whole = bytes_of(dir / "a.exr");
  std::ofstream(path("cut.exr"), std::ios::binary) << whole.substr(0, whole.size() - 8);
  EXPECT_NE(failure([&] { read_image_file(path("cut.exr"), std::nullopt, 8); }).second.find("--max-pixels"),
            std::string::npos);
  EXPECT_EQ(failure([&] { read_image_file(path("cut.exr"), std::nullopt, 9); }).second.rfind("cannot read", 0),
            0u);
}

}  // namespace
}  // namespace ostrel::tool
