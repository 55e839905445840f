// Broken inputs through the real program and module: damaged, oversized and
// unusual image files, output paths that cannot take a file, and module files
// that are not this effect. One table; each row runs ostrel-render once, as a
// script would, and checks what the script sees:
// - the exit status: 2 for a misused command line, 1 for any other failure,
//   0 where the input is only unusual and gets converted;
// - on failure, nothing on stdout and exactly one line on stderr, which
//   starts with the row's message (a row whose message ends in a line break
//   gives the whole line);
// - nothing named after the output added to its folder (neither the output
//   nor its temporary file), nothing added to or removed from the test's own
//   folders;
// - a peak resident size far below what the oversized headers claim.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/params.h"
#include "tools/image_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;
using Rgba = std::array<unsigned char, 4>;

// What a failing run may reach at its peak. The program and the module under
// the sanitizers start at about 200 MiB; the 100000 x 100000 header alone
// would need 40 GB at 8 bits.
constexpr long kMaxPeakKib = 512 * 1024;
constexpr auto kTimeout = std::chrono::seconds(120);
constexpr int kTimedOut = -2;
constexpr int kKilledBySignal = -1;

struct ProgramRun {
  int status = 0;
  std::string out;
  std::string err;
  long peak_kib = 0;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with `args`, stdout and stderr into files in `logs`;
// waits at most kTimeout, then kills it.
ProgramRun run_program(const std::vector<std::string>& args, const fs::path& logs) {
  const fs::path out_path = logs / "stdout";
  const fs::path err_path = logs / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(OSTREL_RENDER_PROGRAM)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, OSTREL_RENDER_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << OSTREL_RENDER_PROGRAM;
    run.status = kKilledBySignal;
    return run;
  }
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  bool timed_out = false;
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.status = timed_out ? kTimedOut : WIFEXITED(status) ? WEXITSTATUS(status) : kKilledBySignal;
  run.peak_kib = usage.ru_maxrss;
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

// PNG chunks by hand, for headers no image library would write.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}
// A well-formed PNG header for w x h 8-bit RGBA pixels, followed by an empty
// IDAT chunk and the end chunk: every check up to the pixel data passes.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  const std::string ihdr = be32(w) + be32(h) + std::string{8, 6, 0, 0, 0};  // depth 8, RGBA, no interlace
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "") +
         png_chunk("IEND", "");
}

// A little-endian TIFF of one directory: w x h 8-bit RGB in one strip of
// `pixel_bytes` bytes that follow the directory.
std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v & 0xffff)) + le16(static_cast<std::uint16_t>(v >> 16)); }
std::string tiff_header_only(std::uint32_t w, std::uint32_t h, std::uint32_t pixel_bytes) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  const std::uint32_t entries = 10;
  const std::uint32_t data_at = 8 + 2 + entries * 12 + 4 + 6;  // after the directory and the bits per sample
  const Entry table[entries] = {{256, kLong, w},       {257, kLong, h},       {258, kShort, 0},
                                {259, kShort, 1},      {262, kShort, 2},      {273, kLong, data_at},
                                {277, kShort, 3},      {278, kLong, h},       {279, kLong, pixel_bytes},
                                {284, kShort, 1}};
  std::string out = std::string("II*\0", 4) + le32(8) + le16(entries);
  for (const Entry& e : table) {
    out += le16(e.tag) + le16(e.type);
    if (e.tag == 258) {
      out += le32(3) + le32(8 + 2 + entries * 12 + 4);  // three shorts, at the offset after the directory
    } else {
      out += le32(1) + (e.type == kShort ? le16(static_cast<std::uint16_t>(e.value)) + le16(0) : le32(e.value));
    }
  }
  out += le32(0) + le16(8) + le16(8) + le16(8);
  return out + std::string(pixel_bytes, '\x40');
}

// `bytes` with the 32-bit little-endian integers after the first `key`
// replaced by `values`.
std::string patched(std::string bytes, const std::string& key, std::initializer_list<std::uint32_t> values) {
  std::size_t at = bytes.find(key);
  if (at == std::string::npos) return bytes;
  at += key.size();
  for (std::uint32_t v : values) {
    bytes.replace(at, 4, le32(v));
    at += 4;
  }
  return bytes;
}

class BrokenInputs : public ::testing::Test {
 protected:
  struct Case {
    std::string name;
    std::vector<std::string> args;  // options, then the input and output files
    int status;
    std::string message;        // the start of the line on stderr, after "ostrel-render: "
    std::optional<Rgba> pixel;  // a run that succeeds: every output pixel
  };

  void SetUp() override {
    root = fs::temp_directory_path() / ("ostrel_broken_inputs_" + std::to_string(std::random_device{}()));
    for (const char* sub : {"in", "out", "logs", "in/folder.png", "out/taken.png"}) {
      fs::create_directories(root / sub);
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root / "locked", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  std::string in(const char* name) const { return (root / "in" / name).string(); }
  std::string out(const char* name) const { return (root / "out" / name).string(); }

  void write_file(const char* name, const std::string& bytes) const {
    std::ofstream(in(name), std::ios::binary) << bytes;
  }
  // A w x h image of one pixel value, `pixel` holding its channels.
  template <typename T>
  static void write_uniform(const std::string& path, int w, int h, const std::vector<T>& pixel, int alpha_channel,
                            TypeDesc type) {
    std::vector<T> data;
    for (int i = 0; i < w * h; ++i) data.insert(data.end(), pixel.begin(), pixel.end());
    OIIO::ImageSpec spec(w, h, static_cast<int>(pixel.size()), type);
    spec.alpha_channel = alpha_channel;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    auto file = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(file && file->open(path, spec)) << OIIO::geterror();
    ASSERT_TRUE(file->write_image(OIIO::BaseTypeFromC<T>::value, data.data()));
    ASSERT_TRUE(file->close());
  }
  // A w x h 8-bit RGB image of zeros, written a row at a time: the
  // program's peak size is measured from its start, which begins as a copy
  // of this process, so this process never holds the whole image.
  static void write_zeros(const std::string& path, int w, int h) {
    const std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3, 0);
    auto file = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(file && file->open(path, OIIO::ImageSpec(w, h, 3, TypeDesc::UINT8))) << OIIO::geterror();
    for (int y = 0; y < h; ++y) ASSERT_TRUE(file->write_scanline(y, 0, TypeDesc::UINT8, row.data()));
    ASSERT_TRUE(file->close());
  }
  // A w x h 8-bit RGBA PNG whose pixels all differ, so that it compresses
  // into several hundred bytes of pixel data to cut into.
  void write_varied_png(const char* name, int w, int h) const {
    std::vector<unsigned char> data;
    for (int i = 0; i < w * h; ++i) {
      for (int k : {1, 3, 7, 11}) data.push_back(static_cast<unsigned char>(i * k + i / 7));
    }
    OIIO::ImageSpec spec(w, h, 4, TypeDesc::UINT8);
    spec.alpha_channel = 3;
    auto file = OIIO::ImageOutput::create(in(name));
    ASSERT_TRUE(file && file->open(in(name), spec) && file->write_image(TypeDesc::UINT8, data.data()) &&
                file->close());
  }
  void write_prefix(const char* name, const char* whole, std::size_t size) const {
    write_file(name, slurp(in(whole)).substr(0, size));
  }

  void write_inputs() {
    write_uniform<unsigned char>(in("good.png"), 4, 3, {kColour.begin(), kColour.end()}, 3, TypeDesc::UINT8);
    write_uniform<unsigned char>(in("grey.png"), 5, 2, {77}, -1, TypeDesc::UINT8);
    write_uniform<unsigned char>(in("grey_alpha.png"), 5, 2, {77, 20}, 1, TypeDesc::UINT8);
    write_uniform<unsigned char>(in("rgb.png"), 5, 2, {1, 2, 3}, -1, TypeDesc::UINT8);
    write_uniform<unsigned char>(in("five.tif"), 3, 2, {9, 8, 7, 60, 250}, 3, TypeDesc::UINT8);
    write_uniform<float>(in("good.exr"), 16, 16, {0.5f, 0.25f, 0.125f, 1.0f}, 3, TypeDesc::FLOAT);
    write_varied_png("varied.png", 32, 32);

    write_file("empty.png", "");
    write_file("text.png", "not an image");
    write_file("gif.png", "GIF89a, not a PNG at all");
    std::string magic = slurp(in("good.png"));
    magic[1] = 'Q';  // "\x89QNG..."
    write_file("magic.png", magic);
    write_prefix("cut_header.png", "good.png", 20);
    write_prefix("cut_pixels.png", "varied.png", slurp(in("varied.png")).size() / 2);
    write_prefix("cut_header.exr", "good.exr", 40);
    write_prefix("cut_pixels.exr", "good.exr", slurp(in("good.exr")).size() / 2);
    write_file("huge.png", png_header_only(100000, 100000));
    // GIF's logical screen, 65535 x 65535, and the trailer.
    write_file("huge.gif", std::string("GIF89a\xff\xff\xff\xff\0\0\0;", 14));
    write_file("good.xyz", slurp(in("good.png")));

    // TIFF, JPEG and EXR files to damage, written by OpenImageIO.
    write_uniform<unsigned char>(in("good.tif"), 16, 16, {kColour.begin(), kColour.end()}, 3, TypeDesc::UINT8);
    write_uniform<unsigned char>(in("good.jpg"), 64, 64, {200, 120, 40}, -1, TypeDesc::UINT8);
    write_prefix("cut_header.tif", "good.tif", 6);
    // libtiff writes the directory last; this one has it first, so that a cut
    // ends in the pixels.
    const std::string small_tiff = tiff_header_only(16, 16, 16 * 16 * 3);
    write_file("small.tif", small_tiff);
    write_file("cut_pixels.tif", small_tiff.substr(0, small_tiff.size() - 400));
    write_prefix("cut_header.jpg", "good.jpg", 100);
    write_prefix("cut_pixels.jpg", "good.jpg", slurp(in("good.jpg")).size() - 60);
    // Checksums and compressed data: a byte of the PNG's pixel data changed
    // (its CRC no longer matches); the EXR's zip data overwritten.
    std::string png_crc = slurp(in("varied.png"));
    const std::size_t idat = png_crc.find("IDAT");
    png_crc[idat + 20] = static_cast<char>(png_crc[idat + 20] ^ 0x55);
    write_file("bad_crc.png", png_crc);
    std::string exr_zip = slurp(in("good.exr"));
    for (std::size_t i = exr_zip.size() - 40; i < exr_zip.size() - 8; ++i) exr_zip[i] = static_cast<char>(0xA5);
    write_file("bad_data.exr", exr_zip);
    // Headers that claim more than the limit, on small files.
    write_file("huge.tif", tiff_header_only(100000, 100000, 48));
    std::string jpeg = slurp(in("good.jpg"));
    const std::size_t sof = jpeg.find("\xff\xc0");
    if (sof != std::string::npos) {
      jpeg[sof + 5] = jpeg[sof + 7] = '\xff';  // height and width 65344 and more
      jpeg[sof + 6] = jpeg[sof + 8] = '\x40';
    }
    write_file("huge.jpg", jpeg);
    write_file("huge.exr", patched(patched(slurp(in("good.exr")), std::string("dataWindow\0box2i\0", 17) + le32(16),
                                           {0, 0, 99999, 99999}),
                                   std::string("displayWindow\0box2i\0", 20) + le32(16), {0, 0, 99999, 99999}));
    // Decompression bombs: 4096 x 4096 pixels of one value in a few kilobytes,
    // under a limit of a million pixels.
    for (const char* name : {"bomb.png", "bomb.tif", "bomb.jpg", "bomb.exr"}) write_zeros(in(name), 4096, 4096);
    // Files under another format's extension.
    write_file("png.tif", slurp(in("good.png")));
    write_file("tif.jpg", slurp(in("good.tif")));
    write_file("jpg.exr", slurp(in("good.jpg")));
    write_file("exr.png", slurp(in("good.exr")));
    write_file("not_a_library.so", "this is no shared object\n");
  }

  // An output folder the program cannot write to. A folder without write
  // permission stops any user but root; for root, /proc, which no user can
  // create files in.
  fs::path read_only_folder() const {
    if (::geteuid() == 0) return "/proc";
    fs::create_directory(root / "locked");
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    return root / "locked";
  }

  std::vector<Case> cases() {
    const std::string good = in("good.png");
    const std::string png = out("out.png");
    const auto cannot_read = [](const std::string& path) { return "cannot read '" + path + "': "; };
    const auto cannot_write = [](const std::string& path) { return "cannot write '" + path + "': "; };
    const std::string default_limit = std::to_string(ostrel::tool::kDefaultMaxPixels);
    const std::string kKnown = ".png, .exr, .tif, .tiff, .jpg, .jpeg";
    const auto over_limit = [](const std::string& path, const char* size, const std::string& limit) {
      return "'" + path + "' is " + size + " pixels, more than the limit of " + limit +
             " pixels; --max-pixels raises it\n";
    };
    const auto module = [&](const std::string& file) {
      return std::vector<std::string>{"--module", file, good, png};
    };
    const fs::path read_only_dir = read_only_folder();
    const std::string read_only = (read_only_dir / "ostrel_out.png").string();

    return {
        // Input files.
        {"empty file", {in("empty.png"), png}, 1, cannot_read(in("empty.png")), {}},
        {"text, not an image", {in("text.png"), png}, 1, cannot_read(in("text.png")), {}},
        {"another format's magic number", {in("gif.png"), png}, 1, cannot_read(in("gif.png")), {}},
        {"PNG with a wrong magic number", {in("magic.png"), png}, 1, cannot_read(in("magic.png")), {}},
        {"PNG cut in its header", {in("cut_header.png"), png}, 1, cannot_read(in("cut_header.png")), {}},
        {"PNG cut in its pixels", {in("cut_pixels.png"), png}, 1, cannot_read(in("cut_pixels.png")), {}},
        {"EXR cut in its header", {in("cut_header.exr"), png}, 1, cannot_read(in("cut_header.exr")), {}},
        {"EXR cut in its pixels", {in("cut_pixels.exr"), png}, 1, cannot_read(in("cut_pixels.exr")), {}},
        {"TIFF cut in its header", {in("cut_header.tif"), png}, 1, cannot_read(in("cut_header.tif")), {}},
        {"TIFF cut in its pixels", {in("cut_pixels.tif"), png}, 1, cannot_read(in("cut_pixels.tif")), {}},
        {"JPEG cut in its header", {in("cut_header.jpg"), png}, 1, cannot_read(in("cut_header.jpg")), {}},
        {"JPEG cut in its pixels", {in("cut_pixels.jpg"), png}, 1, cannot_read(in("cut_pixels.jpg")), {}},
        {"PNG pixel data failing its CRC", {in("bad_crc.png"), png}, 1, cannot_read(in("bad_crc.png")), {}},
        {"EXR with damaged zip data", {in("bad_data.exr"), png}, 1, cannot_read(in("bad_data.exr")), {}},
        {"PNG named .tif", {in("png.tif"), png}, 1, cannot_read(in("png.tif")), {}},
        {"TIFF named .jpg", {in("tif.jpg"), png}, 1, cannot_read(in("tif.jpg")), {}},
        {"JPEG named .exr", {in("jpg.exr"), png}, 1, cannot_read(in("jpg.exr")) + "not an OpenEXR file\n", {}},
        {"EXR named .png", {in("exr.png"), png}, 1, cannot_read(in("exr.png")), {}},
        {"image of no known type",
         {in("good.xyz"), png},
         1,
         cannot_read(in("good.xyz")) + "no image reader for the extension .xyz; known: " + kKnown + "\n",
         {}},
        {"missing file", {in("missing.png"), png}, 1, cannot_read(in("missing.png")) + "no such file\n", {}},
        {"folder as input", {in("folder.png"), png}, 1, cannot_read(in("folder.png")) + "it is a folder\n", {}},

        // Sizes: refused from the header before any pixel is read, unless
        // the limit is raised.
        {"header claiming 100000 x 100000",
         {in("huge.png"), png},
         1,
         over_limit(in("huge.png"), "100000 x 100000", default_limit),
         {}},
        {"GIF, no longer read", {in("huge.gif"), png}, 1,
         cannot_read(in("huge.gif")) + "no image reader for the extension .gif; known: " + kKnown + "\n", {}},
        {"TIFF header claiming 100000 x 100000",
         {in("huge.tif"), png},
         1,
         over_limit(in("huge.tif"), "100000 x 100000", default_limit),
         {}},
        {"JPEG header claiming 65344 x 65344",
         {in("huge.jpg"), png},
         1,
         over_limit(in("huge.jpg"), "65344 x 65344", default_limit),
         {}},
        {"EXR header claiming 100000 x 100000",
         {in("huge.exr"), png},
         1,
         over_limit(in("huge.exr"), "100000 x 100000", default_limit),
         {}},
        {"PNG bomb", {"--max-pixels", "1000000", in("bomb.png"), png}, 1,
         over_limit(in("bomb.png"), "4096 x 4096", "1000000"), {}},
        {"TIFF bomb", {"--max-pixels", "1000000", in("bomb.tif"), png}, 1,
         over_limit(in("bomb.tif"), "4096 x 4096", "1000000"), {}},
        {"JPEG bomb", {"--max-pixels", "1000000", in("bomb.jpg"), png}, 1,
         over_limit(in("bomb.jpg"), "4096 x 4096", "1000000"), {}},
        {"EXR bomb", {"--max-pixels", "1000000", in("bomb.exr"), png}, 1,
         over_limit(in("bomb.exr"), "4096 x 4096", "1000000"), {}},
        {"image above a lowered limit",
         {"--max-pixels", "11", good, png},
         1,
         over_limit(good, "4 x 3", "11"),
         {}},
        {"same image with the limit raised to its size", {"--max-pixels", "12", good, png}, 0, "", kColour},
        {"upsampling beyond the limit",
         {"--downsample", "100000/1", good, png},
         1,
         "the layer at this downsampling would exceed the limit of " + default_limit +
             " pixels; --max-pixels raises it\n",
         {}},
        {"limit of zero", {"--max-pixels", "0", in("huge.png"), png}, 2,
         "--max-pixels: '0' is not a positive whole number\n", {}},

        // Channel counts other than RGBA are converted. Centre sampling
        // without antialiasing shows each tile's source pixel as it is.
        {"grey", {"--sample", "center", "--no-antialias", in("grey.png"), png}, 0, "", Rgba{77, 77, 77, 255}},
        {"grey and alpha",
         {"--sample", "center", "--no-antialias", in("grey_alpha.png"), png},
         0,
         "",
         Rgba{77, 77, 77, 20}},
        {"RGB without alpha", {"--sample", "center", "--no-antialias", in("rgb.png"), png}, 0, "", Rgba{1, 2, 3, 255}},
        {"TIFF with its directory first",
         {"--sample", "center", "--no-antialias", in("small.tif"), png},
         0,
         "",
         Rgba{64, 64, 64, 255}},
        {"RGBA and a fifth channel",
         {"--sample", "center", "--no-antialias", in("five.tif"), png},
         0,
         "",
         Rgba{9, 8, 7, 60}},

        // Output paths.
        {"output folder missing", {good, out("missing/out.png")}, 1, cannot_write(out("missing/out.png")), {}},
        {"output folder is a file", {good, in("good.png") + "/out.png"}, 1,
         cannot_write(in("good.png") + "/out.png"), {}},
        {"output folder read-only (" + read_only_dir.string() + ")", {good, read_only}, 1, cannot_write(read_only), {}},
        {"output is a folder", {good, out("taken.png")}, 1, cannot_write(out("taken.png")) + "it is a folder\n", {}},
        {"output of no known type", {good, out("out.unknownext")}, 1, cannot_write(out("out.unknownext")), {}},

        // Module files.
        {"module missing", module(in("missing.so")), 1, "module file not found: " + in("missing.so") + "\n", {}},
        {"module is a folder", module(in("folder.png")), 1,
         "module path is a directory: " + in("folder.png") + "\n", {}},
        {"module is not a library", module(in("not_a_library.so")), 1,
         "not a loadable library: " + in("not_a_library.so"), {}},
        {"module without PluginDataEntryFunction2", module(OSTREL_MODULE_WITHOUT_REGISTRATION), 1,
         std::string("module ") + OSTREL_MODULE_WITHOUT_REGISTRATION + " does not export PluginDataEntryFunction2\n",
         {}},
        {"module without EffectMain", module(OSTREL_MODULE_WITHOUT_EFFECT_MAIN), 1,
         std::string("module ") + OSTREL_MODULE_WITHOUT_EFFECT_MAIN + " does not export EffectMain\n", {}},
        {"registration answering an error", module(OSTREL_MODULE_REGISTRATION_FAILS), 1,
         "the module's registration failed with error 512\n", {}},
        {"registration without an effect", module(OSTREL_MODULE_REGISTERS_NOTHING), 1,
         std::string("'") + OSTREL_MODULE_REGISTERS_NOTHING + "' did not register an effect\n", {}},
        {"another effect's module", module(OSTREL_OTHER_EFFECT_MODULE), 1,
         "the module declares 3 parameters, not the " + std::to_string(ostrel::kDeclaredParamCount) + " this program knows\n",
         {}},
    };
  }

  // Every path under the test's folder, and its size for files.
  std::set<std::string> listing() const {
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
      if (e.path().parent_path() == root / "logs") continue;
      entries.insert(e.path().string() + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
    }
    return entries;
  }
  // Entries of the output's folder named after the output: the output
  // itself, or the temporary file it is written to.
  static std::vector<std::string> named_after(const fs::path& output) {
    std::vector<std::string> found;
    std::error_code ec;
    if (!fs::is_directory(output.parent_path(), ec)) return found;
    for (const auto& e : fs::directory_iterator(output.parent_path(), ec)) {
      if (e.path().filename().string().find(output.filename().string()) != std::string::npos) {
        found.push_back(e.path().string());
      }
    }
    return found;
  }
  static std::vector<Rgba> read_pixels(const std::string& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto file = OIIO::ImageInput::open(path, &config);
    if (!file || file->spec().nchannels != 4) {
      ADD_FAILURE() << path << ": " << OIIO::geterror();
      return {};
    }
    std::vector<Rgba> pixels(static_cast<std::size_t>(file->spec().width) *
                             static_cast<std::size_t>(file->spec().height));
    EXPECT_TRUE(file->read_image(0, 0, 0, 4, TypeDesc::UINT8, pixels.data()));
    return pixels;
  }

  // Failed checks so far in this test.
  static int failed_checks() {
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
  }

  static constexpr Rgba kColour = {200, 120, 40, 255};
  fs::path root;
};

TEST_F(BrokenInputs, EveryCaseFailsCleanlyOrConverts) {
  ASSERT_NO_FATAL_FAILURE(write_inputs());
  const std::vector<Case> table = cases();
  int failed_cases = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const int failures_before = failed_checks();
    const auto before = listing();
    const fs::path output = c.args.back();
    const auto named_before = named_after(output);
    const ProgramRun run = run_program(c.args, root / "logs");

    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.pixel) {
      EXPECT_EQ(run.err, "");
      const std::vector<Rgba> pixels = read_pixels(output.string());
      EXPECT_FALSE(pixels.empty());
      for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], *c.pixel) << "pixel " << i;
      fs::remove(output);
    } else {
      const std::string expected = "ostrel-render: " + c.message;
      EXPECT_EQ(run.err.substr(0, expected.size()), expected);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(run.err.back(), '\n') << run.err;
      EXPECT_LT(run.peak_kib, kMaxPeakKib);
    }
    EXPECT_EQ(named_after(output), named_before);
    EXPECT_EQ(listing(), before);

    const bool failed = failed_checks() > failures_before;
    failed_cases += failed ? 1 : 0;
    const std::string line = run.err.substr(0, run.err.find('\n'));
    std::printf("%s%s: exit %d, peak %ld MiB%s%s\n", failed ? "FAILED " : "", c.name.c_str(), run.status,
                run.peak_kib / 1024, line.empty() ? "" : ", ", line.c_str());
  }
  std::printf("broken inputs: %zu cases run, %d failures\n", table.size(), failed_cases);
}

}  // namespace
