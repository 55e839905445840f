// Formats that have no reader or writer of their own yet, through OpenImageIO.
#include "tools/image_files.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "tools/image_formats.h"
#include "tools/tool_error.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace ostrel::tool {

namespace fs = std::filesystem;
using OIIO::TypeDesc;
using refhost::World;

namespace {

// Rows that a file is read or written in at a time: the file-layout copy of an
// image is only ever one strip of it, never the whole image, so a frame costs
// its world and no second full-size buffer. A multiple of the row blocks of
// compressed EXR (16 or 32 rows).
constexpr int kStripRows = 64;

// Largest width whose float rows still fit the world's 32-bit rowbytes.
constexpr std::uint64_t kMaxExtent = formats::kMaxExtent;

// OpenImageIO's messages may span lines; ours are one line.
std::string oiio_one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? std::string("unknown error") : text;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The image libraries under OpenImageIO (libpng among them) print their own
// complaints on stderr before OpenImageIO reports the error to us. The program
// reports each failure once, on one line, so stderr is muted while a file is
// being read or written (POSIX only; elsewhere the chatter stays). Frames
// rendered at once read and write files from several threads: the first to
// mute saves the real stderr and the last to finish puts it back, so no thread
// ever saves another's muted stream as the one to restore.
class QuietStderr {
 public:
  QuietStderr() {
#if !defined(_WIN32)
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.users++ > 0) return;
    std::fflush(stderr);
    s.saved = ::dup(STDERR_FILENO);
    if (s.saved < 0) return;
    if (std::FILE* null = std::fopen("/dev/null", "w")) {
      ::dup2(::fileno(null), STDERR_FILENO);
      std::fclose(null);
    }
#endif
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
  ~QuietStderr() {
#if !defined(_WIN32)
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.users > 0 || s.saved < 0) return;
    std::fflush(stderr);
    ::dup2(s.saved, STDERR_FILENO);
    ::close(s.saved);
    s.saved = -1;
#endif
  }

 private:
  struct Shared {
    std::mutex mutex;
    int users = 0;   // QuietStderr objects alive
    int saved = -1;  // the real stderr while muted
  };
  static Shared& shared() {
    static Shared s;
    return s;
  }
};

// ---------------------------------------------------------------------------
// Channel conversions. A channel is an integer counting up to its full scale
// (files: 255 or 65535; worlds: 255 or 32768) or a float where 1 is full.
// Integers change scale by rescale_channel; floats reach integers through
// trunc(clamp01(x) × full + 0.5), NaN giving 0; integers reach floats as
// v / full in single precision.
// ---------------------------------------------------------------------------

template <typename To, typename From>
To convert_channel(From v, std::uint32_t from_full, std::uint32_t to_full) {
  if constexpr (std::is_floating_point_v<From> && std::is_floating_point_v<To>) {
    return v;
  } else if constexpr (std::is_floating_point_v<From>) {
    const double c = v > 0.0f ? (v < 1.0f ? static_cast<double>(v) : 1.0) : 0.0;
    return static_cast<To>(std::trunc(c * to_full + 0.5));
  } else if constexpr (std::is_floating_point_v<To>) {
    return static_cast<float>(v) / static_cast<float>(from_full);
  } else {
    return static_cast<To>(rescale_channel(v, from_full, to_full));
  }
}

template <typename Chan>
constexpr std::uint32_t file_full() {
  return std::is_same_v<Chan, std::uint16_t> ? kFileFull16 : kFull8;
}
template <typename Chan>
constexpr std::uint32_t world_full() {
  return std::is_same_v<Chan, A_u_short> ? kWorldFull16 : kFull8;
}

template <typename WorldChan, typename FileChan>
WorldChan to_world(FileChan v) {
  return convert_channel<WorldChan>(v, file_full<FileChan>(), world_full<WorldChan>());
}

template <typename FileChan, typename WorldChan>
FileChan to_file(WorldChan v) {
  return convert_channel<FileChan>(v, world_full<WorldChan>(), file_full<FileChan>());
}

template <typename Pixel>
using ChannelOf = decltype(Pixel::alpha);

// The opaque alpha of a file channel.
template <typename Chan>
constexpr Chan full_value() {
  if constexpr (std::is_floating_point_v<Chan>) {
    return 1.0f;
  } else {
    return static_cast<Chan>(file_full<Chan>());
  }
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Where the colour and alpha of a file pixel are among its channels.
struct ChannelMap {
  int colour[3];    // -1: the channel is 0
  int alpha;        // -1: opaque
  int read_count;   // channels 0 .. read_count - 1 are read
};

// The file's alpha channel, -1 for none. OpenImageIO's GIF reader reports
// alpha_channel 4 for its four channels R, G, B, A: an index past the last
// channel falls back to the channel named A.
int alpha_channel(const OIIO::ImageSpec& spec) {
  if (spec.alpha_channel < 0) return -1;
  if (spec.alpha_channel < spec.nchannels) return spec.alpha_channel;
  return spec.channelindex("A");
}

ChannelMap map_channels(const OIIO::ImageSpec& spec) {
  ChannelMap map{{-1, -1, -1}, alpha_channel(spec), 0};
  int found = 0;
  for (int c = 0; c < spec.nchannels && found < 3; ++c) {
    if (c != map.alpha) map.colour[found++] = c;
  }
  if (found == 1) map.colour[1] = map.colour[2] = map.colour[0];  // grey
  for (int c : {map.colour[0], map.colour[1], map.colour[2], map.alpha}) map.read_count = std::max(map.read_count, c + 1);
  return map;
}

// Copies rows y0 .. y0 + rows - 1 of the file's data window (counted from its
// top, `data` holding just those rows) into the layer, whose pixel (0, 0) is
// the data window's (-dx, -dy), converting. `associated` divides colour by
// alpha first (the file type is then float).
template <typename FileChan, typename Pixel>
void place_pixels(const FileChan* data, const ChannelMap& map, bool associated, A_long data_w, A_long y0,
                  A_long rows, A_long dx, A_long dy, World& layer) {
  using WorldChan = ChannelOf<Pixel>;
  const auto stride = static_cast<std::size_t>(map.read_count);
  for (A_long r = 0; r < rows; ++r) {
    const A_long ly = y0 + r + dy;
    if (ly < 0 || ly >= layer.height()) continue;
    Pixel* row = layer.row<Pixel>(ly);
    for (A_long x = 0; x < data_w; ++x) {
      const A_long lx = x + dx;
      if (lx < 0 || lx >= layer.width()) continue;
      const FileChan* src = data + (static_cast<std::size_t>(r) * static_cast<std::size_t>(data_w) +
                                    static_cast<std::size_t>(x)) *
                                       stride;
      FileChan c[3];
      for (int i = 0; i < 3; ++i) c[i] = map.colour[i] >= 0 ? src[map.colour[i]] : FileChan{};
      const FileChan a = map.alpha >= 0 ? src[map.alpha] : full_value<FileChan>();
      if constexpr (std::is_same_v<FileChan, float>) {
        if (associated && a != 0.0f) {
          for (float& v : c) v = v / a;
        }
      }
      Pixel& p = row[lx];
      p.alpha = to_world<WorldChan>(a);
      p.red = to_world<WorldChan>(c[0]);
      p.green = to_world<WorldChan>(c[1]);
      p.blue = to_world<WorldChan>(c[2]);
    }
  }
}

// Calls f with a value of the pixel type of `depth`.
template <typename F>
void with_pixel_type(Depth depth, F&& f) {
  switch (depth) {
    case Depth::k8:
      f(PF_Pixel8{});
      break;
    case Depth::k16:
      f(PF_Pixel16{});
      break;
    case Depth::kFloat:
      f(PF_PixelFloat{});
      break;
  }
}

// The data window is read a strip of rows at a time into a buffer of that
// size and placed, so the file-layout copy of the whole image never exists.
// Strips of a tiled file are whole rows of tiles.
template <typename FileChan>
void read_and_place(OIIO::ImageInput& in, const std::string& path, TypeDesc type, const ChannelMap& map,
                    bool associated, World& layer) {
  const OIIO::ImageSpec& spec = in.spec();
  const int tile_rows = spec.tile_width > 0 ? std::max(spec.tile_height, 1) : 1;
  const int strip = std::min((kStripRows + tile_rows - 1) / tile_rows * tile_rows, spec.height);
  std::vector<FileChan> data(static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(strip) *
                             static_cast<std::size_t>(map.read_count));
  const auto dx = static_cast<A_long>(spec.x - spec.full_x);
  const auto dy = static_cast<A_long>(spec.y - spec.full_y);
  with_pixel_type(layer.depth(), [&](auto pixel) {
    for (int y0 = 0; y0 < spec.height; y0 += strip) {
      const int rows = std::min(strip, spec.height - y0);
      const bool ok = spec.tile_width > 0
                          ? in.read_tiles(0, 0, spec.x, spec.x + spec.width, spec.y + y0, spec.y + y0 + rows,
                                          spec.z, spec.z + 1, 0, map.read_count, type, data.data())
                          : in.read_scanlines(0, 0, spec.y + y0, spec.y + y0 + rows, spec.z, 0,
                                              map.read_count, type, data.data());
      if (!ok) throw run_error("cannot read " + quoted(path) + ": " + oiio_one_line(in.geterror()));
      place_pixels<FileChan, decltype(pixel)>(data.data(), map, associated, spec.width, y0, rows, dx, dy,
                                              layer);
    }
  });
}

void check_extent(const std::string& path, std::int64_t w, std::int64_t h, std::uint64_t max_pixels) {
  if (w < 1 || h < 1) throw run_error("cannot read " + quoted(path) + ": the image is empty");
  const auto uw = static_cast<std::uint64_t>(w);
  const auto uh = static_cast<std::uint64_t>(h);
  if (uw > kMaxExtent || uh > kMaxExtent || uw * uh > max_pixels) {
    throw run_error(quoted(path) + " is " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels, more than the limit of " + std::to_string(max_pixels) +
                    " pixels; --max-pixels raises it");
  }
}

// GIF's reader decodes the first frame while it opens the file, onto a canvas
// of the screen size in the header (up to 65535 x 65535), so that size meets
// the limit first. A file too short to tell is left to the reader to refuse.
void check_gif_screen(const std::string& path, std::uint64_t max_pixels) {
  unsigned char header[10] = {};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return;
  if (std::memcmp(header, "GIF8", 4) != 0) return;
  check_extent(path, header[6] | header[7] << 8, header[8] | header[9] << 8, max_pixels);
}

// The reader that the file's extension names, opened on the file. Left to
// itself, OpenImageIO hands a file that its own reader refuses to every other
// reader, and some of those decode the whole image while opening it at the
// size its header claims: a few bytes that happen to start like a GIF would
// cost a gigabyte. So the type follows the extension, as for the output.
std::unique_ptr<OIIO::ImageInput> open_reader(const std::string& path, const OIIO::ImageSpec& config,
                                              std::uint64_t max_pixels) {
  const std::string extension = fs::path(path).extension().string();
  if (extension.size() < 2) throw run_error("cannot read " + quoted(path) + ": no extension to tell its file type");
  auto in = OIIO::ImageInput::create(extension.substr(1));
  if (!in) {
    OIIO::geterror();  // taken, so that it is not reported again
    throw run_error("cannot read " + quoted(path) + ": no image reader for the extension " + extension);
  }
  if (std::string_view(in->format_name()) == "gif") check_gif_screen(path, max_pixels);
  OIIO::ImageSpec spec;
  if (!in->open(path, spec, config)) throw run_error("cannot read " + quoted(path) + ": " + oiio_one_line(in->geterror()));
  return in;
}

}  // namespace

World formats::oiio_read_image_file(const std::string& path, std::optional<Depth> depth, std::uint64_t max_pixels) {

  // Keep unassociated alpha as stored (PNG, most TIFF): the world wants
  // straight colour, and premultiplying would lose it where alpha is low.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  const QuietStderr quiet;
  const auto in = open_reader(path, config, max_pixels);
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.deep || spec.depth > 1) throw run_error("cannot read " + quoted(path) + ": not a flat 2D image");
  check_extent(path, spec.width, spec.height, max_pixels);
  check_extent(path, spec.full_width, spec.full_height, max_pixels);

  const ChannelMap map = map_channels(spec);
  const bool associated = map.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  const TypeDesc::BASETYPE base = static_cast<TypeDesc::BASETYPE>(spec.format.basetype);
  const Depth own = base == TypeDesc::UINT8 ? Depth::k8 : base == TypeDesc::UINT16 ? Depth::k16 : Depth::kFloat;
  World layer(depth.value_or(own), static_cast<A_long>(spec.full_width), static_cast<A_long>(spec.full_height));
  // Integer files keep their exact values; anything else, and any file whose
  // colour must be divided by alpha, goes through float.
  if (!associated && base == TypeDesc::UINT8) {
    read_and_place<std::uint8_t>(*in, path, TypeDesc::UINT8, map, false, layer);
  } else if (!associated && base == TypeDesc::UINT16) {
    read_and_place<std::uint16_t>(*in, path, TypeDesc::UINT16, map, false, layer);
  } else {
    read_and_place<float>(*in, path, TypeDesc::FLOAT, map, associated, layer);
  }
  in->close();
  return layer;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

std::unique_ptr<OIIO::ImageOutput> create_output(const std::string& path) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    throw run_error("cannot write " + quoted(path) + ": " + oiio_one_line(OIIO::geterror()));
  }
  return out;
}

// The temporary file beside the output, created exclusively; removed on
// destruction unless committed by renaming it into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& final_path) : final_(final_path) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate =
          final_.parent_path() / ("." + final_.filename().string() + "." + std::to_string(random()) + ".part");
      // "x": fail if it exists, so no other writer's file is ever taken over.
      if (std::FILE* f = std::fopen(candidate.string().c_str(), "wbx")) {
        std::fclose(f);
        path_ = candidate;
        return;
      }
      if (errno != EEXIST) {
        throw run_error("cannot write " + quoted(final_.string()) + ": " + std::generic_category().message(errno));
      }
    }
    throw run_error("cannot write " + quoted(final_.string()) + ": no free temporary name beside it");
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }

  const fs::path& path() const { return path_; }

  void commit() {
    std::error_code ec;
    fs::rename(path_, final_, ec);
    if (ec) throw run_error("cannot write " + quoted(final_.string()) + ": " + ec.message());
    path_.clear();
  }

 private:
  fs::path final_;
  fs::path path_;
};

// The file's channel type, before the format has its say.
TypeDesc wanted_type(const std::string& format, Depth depth) {
  if (format == "openexr") return TypeDesc::FLOAT;
  if (format == "png") return depth == Depth::k8 ? TypeDesc::UINT8 : TypeDesc::UINT16;
  switch (depth) {
    case Depth::k8:
      return TypeDesc::UINT8;
    case Depth::k16:
      return TypeDesc::UINT16;
    case Depth::kFloat:
      break;
  }
  return TypeDesc::FLOAT;
}

// Rows y0 .. y1 - 1 of the image as `channels` (3 or 4) channels of FileChan
// per pixel, into `data`. `premultiply` multiplies colour by alpha in single
// precision first.
template <typename FileChan, typename Pixel>
void file_rows(const World& image, A_long y0, A_long y1, int channels, bool premultiply, FileChan* data) {
  for (A_long y = y0; y < y1; ++y) {
    const Pixel* row = image.row<Pixel>(y);
    for (A_long x = 0; x < image.width(); ++x) {
      const Pixel& p = row[x];
      if (premultiply) {
        const float a = to_file<float>(p.alpha);
        for (float c : {to_file<float>(p.red), to_file<float>(p.green), to_file<float>(p.blue)}) {
          *data++ = to_file<FileChan>(c * a);
        }
        if (channels == 4) *data++ = to_file<FileChan>(a);
      } else {
        *data++ = to_file<FileChan>(p.red);
        *data++ = to_file<FileChan>(p.green);
        *data++ = to_file<FileChan>(p.blue);
        if (channels == 4) *data++ = to_file<FileChan>(p.alpha);
      }
    }
  }
}

template <typename FileChan>
bool write_pixels(OIIO::ImageOutput& out, TypeDesc type, const World& image, int channels,
                  bool premultiply) {
  const A_long strip = std::min<A_long>(kStripRows, image.height());
  std::vector<FileChan> data(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(strip) *
                             static_cast<std::size_t>(channels));
  bool ok = true;
  with_pixel_type(image.depth(), [&](auto pixel) {
    for (A_long y0 = 0; ok && y0 < image.height(); y0 += strip) {
      const A_long y1 = std::min(y0 + strip, image.height());
      file_rows<FileChan, decltype(pixel)>(image, y0, y1, channels, premultiply, data.data());
      ok = out.write_scanlines(y0, y1, 0, type, data.data());
    }
  });
  return ok;
}

}  // namespace

void formats::oiio_check_output_path(const std::string& path) {
  std::error_code ec;
  create_output(path);
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    throw run_error("cannot write " + quoted(path) + ": no folder " + quoted(parent.string()));
  }
}

void formats::oiio_write_image_file(const std::string& path, const World& image) {
  auto out = create_output(path);
  const std::string format = out->format_name();
  const bool has_alpha = out->supports("alpha") != 0;
  const int channels = has_alpha ? 4 : 3;
  // EXR stores associated alpha; a file without alpha shows the image over black.
  const bool premultiply = format == "openexr" || !has_alpha;

  OIIO::ImageSpec spec(image.width(), image.height(), channels, wanted_type(format, image.depth()));
  if (has_alpha) spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", premultiply ? 0 : 1);
  spec.attribute("DateTime", "");  // no time stamp: equal images give equal bytes

  TemporaryFile temp{fs::path(path)};
  const QuietStderr quiet;
  if (!out->open(temp.path().string(), spec)) {
    throw run_error("cannot write " + quoted(path) + ": " + oiio_one_line(out->geterror()));
  }
  // The format may have settled on another channel type than asked for.
  const TypeDesc type = out->spec().format;
  bool ok = false;
  if (type == TypeDesc::UINT8) {
    ok = write_pixels<std::uint8_t>(*out, type, image, channels, premultiply);
  } else if (type == TypeDesc::UINT16) {
    ok = write_pixels<std::uint16_t>(*out, type, image, channels, premultiply);
  } else {
    ok = write_pixels<float>(*out, TypeDesc::FLOAT, image, channels, premultiply);
  }
  ok = out->close() && ok;
  if (!ok) throw run_error("cannot write " + quoted(path) + ": " + oiio_one_line(out->geterror()));
  temp.commit();
}

}  // namespace ostrel::tool
