// The file formats behind image_files.h: one reader and one writer per format,
// each over its own library, all behind the same two small interfaces so that
// the conversions to and from worlds live in one place (image_files.cpp).
//
// A reader opens a file, reads its header and stops there: nothing the size of
// the image is allocated until the caller has checked the header's size
// against its limit. Its rows then come in the file's own channel type, in a
// fixed channel order: grey (1), grey and alpha (2), RGB (3) or RGBA (4).
// Readers and writers report failures as run errors (exit status 1) with one
// line naming the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <optional>
#include <string_view>

#include "refhost/world.h"
#include "tools/value_parsers.h"

namespace ostrel::tool::formats {

// A channel as a reader delivers it or a writer takes it.
enum class Sample { k8, k16, kFloat };

inline std::size_t sample_bytes(Sample s) { return s == Sample::k8 ? 1 : s == Sample::k16 ? 2 : 4; }

// What a reader found in the header.
struct FileLayout {
  // The pixels the file stores (its data window).
  std::int64_t width = 0;
  std::int64_t height = 0;
  // The layer (the file's display window) and where the data window's first
  // pixel lies in it. Only EXR files tell them apart.
  std::int64_t layer_width = 0;
  std::int64_t layer_height = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  Sample sample = Sample::k8;
  int channels = 0;         // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  bool associated = false;  // colour is multiplied by alpha in the file
};

class Reader {
 public:
  virtual ~Reader() = default;
  const FileLayout& layout() const { return layout_; }
  // Rows y0 .. y0 + rows - 1 of the data window, in order from the top and
  // each exactly once, into `data`: layout().channels samples per pixel,
  // rows packed.
  virtual void read_rows(std::int64_t y0, std::int64_t rows, void* data) = 0;
  // Rows that read_rows should be given at once: the file's own block of
  // rows (a row of tiles, a strip), so that no block is decoded twice.
  virtual std::int64_t preferred_rows() const { return 1; }
  // After the last row: checks what follows the pixels (checksums).
  virtual void finish() {}

 protected:
  FileLayout layout_;
};

// What a writer is given: rows of `channels` (3 or 4, RGB or RGBA) straight
// or, where the format stores it so, associated colour.
struct WriteLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int channels = 4;
  Sample sample = Sample::k8;
  bool exr_half = false;  // EXR stores the (float) rows in half float
};

class Writer {
 public:
  virtual ~Writer() = default;
  // The next `rows` rows, packed as for Reader::read_rows.
  virtual void write_rows(std::int64_t rows, const void* data) = 0;
  // After the last row: completes the file (everything is in `file` when it
  // returns; closing it is the caller's).
  virtual void finish() = 0;
};

// What each format stores and how.
struct Format {
  std::string_view name;        // in messages: "PNG"
  bool alpha;                   // files carry an alpha channel
  bool associated;              // colour is written multiplied by alpha (EXR; and formats without alpha,
                                // which show the image over black)
  Sample (*sample_for)(int world_bits);  // the file's channel type for a world of 8, 16 or 32 bits
  // Reads the header of `file` and checks its sizes with check_size before
  // the library allocates anything by them.
  std::unique_ptr<Reader> (*open_reader)(std::FILE* file, const std::string& path, std::uint64_t max_pixels);
  std::unique_ptr<Writer> (*open_writer)(std::FILE* file, const std::string& path, const WriteLayout& layout);
};

// A Format's open_reader and open_writer for reader and writer classes
// constructed from exactly those arguments.
template <typename R>
std::unique_ptr<Reader> open_reader_of(std::FILE* file, const std::string& path, std::uint64_t max_pixels) {
  return std::make_unique<R>(file, path, max_pixels);
}
template <typename W>
std::unique_ptr<Writer> open_writer_of(std::FILE* file, const std::string& path, const WriteLayout& layout) {
  return std::make_unique<W>(file, path, layout);
}

// The format that a file name's extension names (case does not matter), or
// null.
const Format* format_for(const std::string& path);
// The extensions that format_for knows, for messages: ".png, .exr, ...".
std::string known_extensions();

extern const Format kPng;
extern const Format kExr;
extern const Format kTiff;
extern const Format kJpeg;

// Largest width or height of any file: the float rows of a world must still
// fit its 32-bit rowbytes.
inline constexpr std::int64_t kMaxExtent = 0x7FFFFFFF / 16;

// Fails (exit status 1) when a w x h image is empty, wider or taller than
// kMaxExtent, or has more than `max_pixels` pixels.
void check_size(const std::string& path, std::int64_t w, std::int64_t h, std::uint64_t max_pixels);

// Reads an image of `format` from `file` (named `path` in messages) into a
// world, as read_image_file does.
refhost::World read_image(std::FILE* file, const Format& format, const std::string& path, std::optional<Depth> depth,
                          std::uint64_t max_pixels);

// A one-line message: line breaks become spaces, trailing spaces go.
std::string one_line(std::string text);
// "cannot read 'path': what"
std::string cannot_read(const std::string& path, const std::string& what);
std::string cannot_write(const std::string& path, const std::string& what);

}  // namespace ostrel::tool::formats
