/*
 * Reads image files into a World and writes a World out as an image file, with the format chosen
 * by the file name's extension. The format's reader or writer handles strips of rows in the file's
 * channel type, and place_rows or file_rows converts them from or to the world's pixel type. Both
 * types are known only at run time, so with_sample_type and with_pixel_type select the template
 * instance. Output goes to a temporary file that is renamed after the writer has finished, so a
 * write that fails before then leaves an existing output file as it was.
 */
#include "tools/image_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tools/image_formats.h"
#include "tools/tool_error.h"

namespace ostrel::tool {

namespace fs = std::filesystem;
using formats::FileLayout;
using formats::Format;
using formats::Sample;
using refhost::World;

namespace formats {

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

struct Extension {
  std::string_view extension;
  const Format* format;
};
constexpr std::array<Extension, 6> kExtensions = {{{".png", &kPng},
                                                   {".exr", &kExr},
                                                   {".tif", &kTiff},
                                                   {".tiff", &kTiff},
                                                   {".jpg", &kJpeg},
                                                   {".jpeg", &kJpeg}}};

}  // namespace

// Only the last suffix counts, in any letter case: frame.0001.EXR gives .exr. Returns null when
// nothing matches, also for a name without an extension; the callers turn that into their own
// message.
const Format* format_for(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, and bytes above 127 can be negative as plain char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Extension& e : kExtensions) {
    if (e.extension == extension) return e.format;
  }
  return nullptr;
}

std::string known_extensions() {
  std::string list;
  for (const Extension& e : kExtensions) list += (list.empty() ? "" : ", ") + std::string(e.extension);
  return list;
}

// A library's message may span lines or end in a newline. The result has neither, and a text of
// nothing but blanks and line ends becomes "unknown error".
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? std::string("unknown error") : text;
}

std::string cannot_read(const std::string& path, const std::string& what) {
  return "cannot read " + quoted(path) + ": " + one_line(what);
}
std::string cannot_write(const std::string& path, const std::string& what) {
  return "cannot write " + quoted(path) + ": " + one_line(what);
}

void check_size(const std::string& path, std::int64_t w, std::int64_t h, std::uint64_t max_pixels) {
  if (w < 1 || h < 1) throw run_error(cannot_read(path, "the image is empty"));
  const auto uw = static_cast<std::uint64_t>(w);
  const auto uh = static_cast<std::uint64_t>(h);
  const auto extent = static_cast<std::uint64_t>(kMaxExtent);
  // The sides are tested first, so the product is taken only of sides within kMaxExtent. With a
  // limit of 1000000, 2000 x 500 passes and 2000 x 501 is refused.
  if (uw > extent || uh > extent || uw * uh > max_pixels) {
    throw run_error(quoted(path) + " is " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels, more than the limit of " + std::to_string(max_pixels) +
                    " pixels; --max-pixels raises it");
  }
}

}  // namespace formats

namespace {

using formats::cannot_read;
using formats::cannot_write;

// Rows that a file is read or written in at a time, when its format has no
// block of its own: the file-layout copy of an image is only ever one strip
// of it, never the whole image, so a frame costs its world and no second
// full-size buffer.
constexpr std::int64_t kStripRows = 64;

// ---------------------------------------------------------------------------
// Channel conversions. A channel is an integer counting up to its full scale
// (files: 255 or 65535; worlds: 255 or 32768) or a float where 1 is full.
// Integers change scale by rescale_channel; floats reach integers through
// trunc(clamp01(x) × full + 0.5), NaN giving 0; integers reach floats as
// v / full in single precision.
// ---------------------------------------------------------------------------

template <typename To, typename From>
To convert_channel(From v, std::uint32_t from_full, std::uint32_t to_full) {
  // Float to float is passed on unclamped, so values below 0 or above 1 survive between a float
  // file and a float world.
  if constexpr (std::is_floating_point_v<From> && std::is_floating_point_v<To>) {
    return v;
  } else if constexpr (std::is_floating_point_v<From>) {
    // NaN fails v > 0 and ends as 0. Clamping before scaling keeps the cast below in range: for a
    // full of 255, 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, truncated to 255.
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
// A 16-bit channel counts to 65535 in a file but to 32768 in a world, so its width alone does not
// tell its scale; to_world and to_file say which side a value is on.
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

// Calls f with a value of the pixel type of `depth`.
template <typename F>
void with_pixel_type(Depth depth, F&& f) {
  // The value serves only to carry its type: the callers' generic lambdas take decltype of it to
  // choose the template instance.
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

// Calls f with a value of the channel type of `sample`.
template <typename F>
void with_sample_type(Sample sample, F&& f) {
  switch (sample) {
    case Sample::k8:
      f(std::uint8_t{});
      break;
    case Sample::k16:
      f(std::uint16_t{});
      break;
    case Sample::kFloat:
      f(float{});
      break;
  }
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Copies `rows` rows of the file's data window, from row y0 (counted from its
// top; `data` holds just those rows), into the layer, converting. Grey
// becomes R = G = B and a missing alpha is opaque; associated colour is
// divided by alpha in single precision where alpha is not 0.
template <typename FileChan, typename Pixel>
void place_rows(const FileChan* data, const FileLayout& file, std::int64_t y0, std::int64_t rows, World& layer) {
  using WorldChan = ChannelOf<Pixel>;
  const int channels = file.channels;
  // One or two channels are grey without or with alpha, three or four are colour without or with
  // alpha; alpha comes last.
  const bool grey = channels < 3;
  const bool has_alpha = channels == 2 || channels == 4;
  for (std::int64_t r = 0; r < rows; ++r) {
    // The offset may put rows outside the layer: with file.y = -10 the first ten rows fall above
    // it and are skipped.
    const std::int64_t ly = y0 + r + file.y;
    if (ly < 0 || ly >= layer.height()) continue;
    Pixel* row = layer.row<Pixel>(static_cast<A_long>(ly));
    const FileChan* src = data + static_cast<std::size_t>(r * file.width * channels);
    for (std::int64_t x = 0; x < file.width; ++x, src += channels) {
      const std::int64_t lx = x + file.x;
      if (lx < 0 || lx >= layer.width()) continue;
      const FileChan c[3] = {src[0], src[grey ? 0 : 1], src[grey ? 0 : 2]};
      const FileChan a = has_alpha ? src[channels - 1] : full_value<FileChan>();
      Pixel& p = row[lx];
      p.alpha = to_world<WorldChan>(a);
      // The world gets colour that is not multiplied by alpha: a stored 0.25 at alpha 0.5 becomes
      // 0.5. At alpha 0 there is nothing to divide by, and the colour is kept as stored.
      if (file.associated && has_alpha) {
        // Through float, whatever the file's type, as the division is.
        const float fa = to_world<float>(a);
        WorldChan* out[3] = {&p.red, &p.green, &p.blue};
        for (int i = 0; i < 3; ++i) {
          const float v = to_world<float>(c[i]);
          *out[i] = to_world<WorldChan>(fa != 0.0f ? v / fa : v);
        }
      } else {
        p.red = to_world<WorldChan>(c[0]);
        p.green = to_world<WorldChan>(c[1]);
        p.blue = to_world<WorldChan>(c[2]);
      }
    }
  }
}

Depth own_depth(Sample sample) {
  return sample == Sample::k8 ? Depth::k8 : sample == Sample::k16 ? Depth::k16 : Depth::kFloat;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

namespace formats {

// The reader borrows file and is gone when this returns; closing the file is left to the caller.
// The world has the size of the layer, not of the stored data, which place_rows puts at its
// offset.
World read_image(std::FILE* file, const Format& format, const std::string& path, std::optional<Depth> depth,
                 std::uint64_t max_pixels) {
  const std::unique_ptr<Reader> reader = format.open_reader(file, path, max_pixels);
  const FileLayout& layout = reader->layout();
  check_size(path, layout.width, layout.height, max_pixels);
  check_size(path, layout.layer_width, layout.layer_height, max_pixels);
  World layer(depth.value_or(own_depth(layout.sample)), static_cast<A_long>(layout.layer_width),
              static_cast<A_long>(layout.layer_height));
  const std::int64_t block = std::max<std::int64_t>(reader->preferred_rows(), 1);
  // Rounds the 64 rows up to whole blocks, then caps them at the image's height: a block of 1 or
  // 16 gives 64, 48 gives 96 and 100 gives 100.
  const std::int64_t strip = std::min(layout.height, (kStripRows + block - 1) / block * block);
  with_sample_type(layout.sample, [&](auto sample) {
    using FileChan = decltype(sample);
    std::vector<FileChan> data(static_cast<std::size_t>(layout.width * strip * layout.channels));
    with_pixel_type(layer.depth(), [&](auto pixel) {
      for (std::int64_t y0 = 0; y0 < layout.height; y0 += strip) {
        const std::int64_t rows = std::min(strip, layout.height - y0);
        reader->read_rows(y0, rows, data.data());
        place_rows<FileChan, decltype(pixel)>(data.data(), layout, y0, rows, layer);
      }
    });
  });
  reader->finish();
  return layer;
}

}  // namespace formats

World read_image_file(const std::string& path, std::optional<Depth> depth, std::uint64_t max_pixels) {
  std::error_code ec;
  // Tested first because on some systems fopen opens a folder for reading and the failure comes
  // only at the first read. The error_code overloads keep these checks from throwing file system
  // errors.
  if (fs::is_directory(path, ec)) throw run_error(cannot_read(path, "it is a folder"));
  if (!fs::exists(path, ec)) throw run_error(cannot_read(path, "no such file"));
  const Format* format = formats::format_for(path);
  if (format == nullptr) {
    const std::string extension = fs::path(path).extension().string();
    throw run_error(cannot_read(path, (extension.empty() ? std::string("no extension to tell its file type")
                                                         : "no image reader for the extension " + extension) +
                                          "; known: " + formats::known_extensions()));
  }
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) throw run_error(cannot_read(path, std::generic_category().message(errno)));
  return formats::read_image(file.get(), *format, path, depth, max_pixels);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

// The temporary file beside the output, created exclusively and open for
// writing; removed on destruction unless committed by renaming it into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& final_path) : final_(final_path) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      // In the output's own folder, so that the rename can replace the output without copying
      // between file systems. For out.png a name looks like .out.png.123.part.
      const fs::path candidate =
          final_.parent_path() / ("." + final_.filename().string() + "." + std::to_string(random()) + ".part");
      // "x": fail if it exists, so no other writer's file is ever taken over.
      // "+": TIFF reads back what it has written.
      if (std::FILE* f = std::fopen(candidate.string().c_str(), "w+bx")) {
        file_.reset(f);
        path_ = candidate;
        return;
      }
      // A name already taken is worth another try with a new number; another error, such as a
      // folder without write permission, would just come back.
      if (errno != EEXIST) throw run_error(cannot_write(final_.string(), std::generic_category().message(errno)));
    }
    throw run_error(cannot_write(final_.string(), "no free temporary name beside it"));
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Runs after success and after errors. path_ is set only once the file has been created, and
  // commit clears it, so what is removed here is this object's own unfinished file, closed first.
  ~TemporaryFile() {
    file_.reset();
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }

  std::FILE* file() const { return file_.get(); }

  // Closes the file and renames it into place.
  void commit() {
    // Buffered data may meet a full disk only now, so the flush and the close are both checked
    // before the rename puts the file in place.
    const bool flushed = std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
    const int error = errno;
    // release gives up ownership, so the destructor does not close the file a second time.
    const bool closed = std::fclose(file_.release()) == 0;
    if (!flushed || !closed) throw run_error(cannot_write(final_.string(), std::generic_category().message(error)));
    std::error_code ec;
    fs::rename(path_, final_, ec);
    if (ec) throw run_error(cannot_write(final_.string(), ec.message()));
    // An empty path_ tells the destructor that nothing is left to remove. After a throw above it
    // is still set, and the temporary file is removed.
    path_.clear();
  }

 private:
  fs::path final_;
  fs::path path_;
  FilePtr file_;
};

// Rows y0 .. y1 - 1 of the image as `channels` (3 or 4) channels of FileChan
// per pixel, into `data`. `premultiply` multiplies colour by alpha in single
// precision first.
template <typename FileChan, typename Pixel>
void file_rows(const World& image, A_long y0, A_long y1, int channels, bool premultiply, FileChan* data) {
  for (A_long y = y0; y < y1; ++y) {
    const Pixel* row = image.row<Pixel>(y);
    for (A_long x = 0; x < image.width(); ++x) {
      const Pixel& p = row[x];
      // The reverse of the division in place_rows: colour 0.5 at alpha 0.5 is stored as 0.25. At
      // alpha 0 any finite colour is stored as 0, so reading the file back does not restore it.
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

int world_bits(Depth depth) { return depth == Depth::k8 ? 8 : depth == Depth::k16 ? 16 : 32; }

const Format& output_format(const std::string& path) {
  const Format* format = formats::format_for(path);
  if (format == nullptr) {
    const std::string extension = fs::path(path).extension().string();
    throw run_error(cannot_write(path, (extension.empty() ? std::string("no extension to tell its file type")
                                                          : "no image writer for the extension " + extension) +
                                           "; known: " + formats::known_extensions()));
  }
  return *format;
}

}  // namespace

// Creates nothing, so it can also be called before any rendering is done, to report a bad output
// path early.
void check_output_path(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw run_error(cannot_write(path, "it is a folder"));
  output_format(path);
  const fs::path parent = fs::path(path).parent_path();
  // A bare name such as out.png has an empty parent and means the current folder.
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    throw run_error(cannot_write(path, "no folder '" + parent.string() + "'"));
  }
}

void write_image_file(const std::string& path, const World& image, const WriteOptions& options) {
  check_output_path(path);
  if (!image.valid() || image.width() < 1 || image.height() < 1) {
    throw run_error(cannot_write(path, "the image has no pixels"));
  }
  const Format& format = output_format(path);
  formats::WriteLayout layout;
  layout.width = image.width();
  layout.height = image.height();
  // Without alpha in the format, file_rows drops the world's alpha and packs three values to a
  // pixel; the strip buffer below is sized by the same count.
  layout.channels = format.alpha ? 4 : 3;
  layout.sample = format.sample_for(world_bits(image.depth()));
  layout.exr_half = options.exr_half;

  TemporaryFile temp{fs::path(path)};
  // Declared after temp and so destroyed before it: when an error unwinds, the writer goes while
  // its FILE is still open. The data goes to temp's file, but path is the final name, which is the
  // one messages should show.
  const std::unique_ptr<formats::Writer> writer = format.open_writer(temp.file(), path, layout);
  const A_long strip = std::min<A_long>(kStripRows, image.height());
  with_sample_type(layout.sample, [&](auto sample) {
    using FileChan = decltype(sample);
    std::vector<FileChan> data(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(strip) *
                               static_cast<std::size_t>(layout.channels));
    with_pixel_type(image.depth(), [&](auto pixel) {
      for (A_long y0 = 0; y0 < image.height(); y0 += strip) {
        const A_long y1 = std::min(y0 + strip, image.height());
        file_rows<FileChan, decltype(pixel)>(image, y0, y1, layout.channels, format.associated, data.data());
        writer->write_rows(y1 - y0, data.data());
      }
    });
  });
  // Must come before commit, which closes the file: a writer may still have data to put out, as
  // the OpenEXR one has its offset table.
  writer->finish();
  temp.commit();
}

}  // namespace ostrel::tool
