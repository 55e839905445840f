// PNG files through libpng.
//
// libpng reports errors by longjmp. Every call that may fail runs inside
// `guarded`, whose own frame holds the jump buffer and no object with a
// destructor, so nothing is skipped when libpng jumps out.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/image_formats.h"
#include "tools/tool_error.h"

namespace ostrel::tool::formats {
namespace {

// Largest ancillary chunk libpng may hold in memory, decompressed (text and
// colour profiles, which are skipped anyway): a compressed chunk that would
// inflate beyond it is dropped.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// zlib level and row filter of written files. The program's images are mostly
// flat tiles: the "up" filter turns the rows inside a tile into zeros, and a
// fast level then costs a fraction of the default's time for about the same
// size.
constexpr int kCompressionLevel = 3;
constexpr int kRowFilter = PNG_FILTER_UP;

struct Messages {
  char text[200] = "";
};

extern "C" void png_on_error(png_structp png, png_const_charp message) {
  auto* messages = static_cast<Messages*>(png_get_error_ptr(png));
  std::strncpy(messages->text, message, sizeof messages->text - 1);
  png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, extra data after the pixels) leave the
// image readable; the program says nothing of them.
extern "C" void png_on_warning(png_structp, png_const_charp) {}

template <typename F>
bool guarded(png_structp png, F&& f) {
  if (setjmp(png_jmpbuf(png))) return false;
  f();
  return true;
}

bool little_endian() {
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// libpng's structures, released even when a constructor below throws.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ReadStructs() = default;
  ReadStructs(const ReadStructs&) = delete;
  ReadStructs& operator=(const ReadStructs&) = delete;
  ~ReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};
struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  WriteStructs() = default;
  WriteStructs(const WriteStructs&) = delete;
  WriteStructs& operator=(const WriteStructs&) = delete;
  ~WriteStructs() { png_destroy_write_struct(&png, &info); }
};

class PngReader final : public Reader {
 public:
  PngReader(std::FILE* file, const std::string& path, std::uint64_t max_pixels) : path_(path), file_(file) {
    structs_.png = png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages_, png_on_error, png_on_warning);
    if (png_ == nullptr) throw run_error(cannot_read(path, "out of memory"));
    structs_.info = info_ = png_create_info_struct(png_);
    if (info_ == nullptr) throw run_error(cannot_read(path, "out of memory"));
    png_uint_32 w = 0, h = 0;
    int bits = 0, colour = 0, interlace = 0;
    const bool ok = guarded(png_, [&] {
      png_init_io(png_, file);
      png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
      png_set_chunk_malloc_max(png_, kMaxChunkBytes);
      // Metadata chunks play no part in the pixel values, and this libpng
      // allocates a text chunk's claimed length before reading it (a 370-byte
      // file claiming 2 GB of text took 2 GB and seconds): skip them unread.
      static constexpr png_byte kIgnored[] =
          "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0hIST\0pCAL\0sCAL\0oFFs\0pHYs\0tIME\0bKGD\0";
      png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnored, 13);
      png_read_info(png_, info_);
      png_get_IHDR(png_, info_, &w, &h, &bits, &colour, &interlace, nullptr, nullptr);
    });
    if (!ok) fail();
    check_size(path, w, h, max_pixels);
    const bool ok2 = guarded(png_, [&] {
      // Every layout to 8 or 16-bit grey, grey + alpha, RGB or RGBA, values as
      // stored; a tRNS chunk becomes alpha.
      if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
      if (colour == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(png_);
      if (png_get_valid(png_, info_, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png_);
      if (bits == 16 && little_endian()) png_set_swap(png_);
      passes_ = png_set_interlace_handling(png_);
      png_read_update_info(png_, info_);
    });
    if (!ok2) fail();
    layout_.width = layout_.layer_width = w;
    layout_.height = layout_.layer_height = h;
    layout_.sample = png_get_bit_depth(png_, info_) == 16 ? Sample::k16 : Sample::k8;
    layout_.channels = png_get_channels(png_, info_);
    row_bytes_ = png_get_rowbytes(png_, info_);
  }

  void read_rows(std::int64_t y0, std::int64_t rows, void* data) override {
    auto* out = static_cast<unsigned char*>(data);
    if (passes_ > 1) {
      // An interlaced image's rows are complete only after the last pass, so
      // it is decoded whole, once, at its file layout.
      if (whole_.empty()) {
        whole_.resize(row_bytes_ * static_cast<std::size_t>(layout_.height));
        std::vector<png_bytep> pointers(static_cast<std::size_t>(layout_.height));
        for (std::size_t y = 0; y < pointers.size(); ++y) pointers[y] = whole_.data() + y * row_bytes_;
        if (!guarded(png_, [&] { png_read_image(png_, pointers.data()); })) fail();
      }
      std::memcpy(out, whole_.data() + static_cast<std::size_t>(y0) * row_bytes_,
                  static_cast<std::size_t>(rows) * row_bytes_);
      return;
    }
    const bool ok = guarded(png_, [&] {
      for (std::int64_t r = 0; r < rows; ++r) png_read_row(png_, out + static_cast<std::size_t>(r) * row_bytes_, nullptr);
    });
    if (!ok) fail();
  }

  // The rest of the image data and the chunks after it: the data's checksum
  // and the end of the file.
  void finish() override {
    if (!guarded(png_, [&] { png_read_end(png_, nullptr); })) fail();
  }

 private:
  [[noreturn]] void fail() const {
    throw run_error(cannot_read(path_, std::feof(file_) != 0 ? "the file ends too early" : messages_.text));
  }

  std::string path_;
  std::FILE* file_;
  Messages messages_;
  ReadStructs structs_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int passes_ = 1;
  std::size_t row_bytes_ = 0;
  std::vector<unsigned char> whole_;
};

class PngWriter final : public Writer {
 public:
  PngWriter(std::FILE* file, const std::string& path, const WriteLayout& layout) : path_(path), layout_(layout) {
    structs_.png = png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages_, png_on_error, png_on_warning);
    if (png_ == nullptr) throw run_error(cannot_write(path, "out of memory"));
    structs_.info = info_ = png_create_info_struct(png_);
    if (info_ == nullptr) throw run_error(cannot_write(path, "out of memory"));
    const int bits = layout.sample == Sample::k8 ? 8 : 16;
    const bool ok = guarded(png_, [&] {
      png_init_io(png_, file);
      png_set_compression_level(png_, kCompressionLevel);
      png_set_filter(png_, PNG_FILTER_TYPE_BASE, kRowFilter);
      png_set_IHDR(png_, info_, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
                   bits, layout.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
      png_write_info(png_, info_);
      if (bits == 16 && little_endian()) png_set_swap(png_);
    });
    if (!ok) fail();
    row_bytes_ = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.channels) *
                 sample_bytes(layout.sample);
  }

  void write_rows(std::int64_t rows, const void* data) override {
    const auto* in = static_cast<const unsigned char*>(data);
    const bool ok = guarded(png_, [&] {
      for (std::int64_t r = 0; r < rows; ++r) png_write_row(png_, in + static_cast<std::size_t>(r) * row_bytes_);
    });
    if (!ok) fail();
  }

  void finish() override {
    if (!guarded(png_, [&] { png_write_end(png_, nullptr); })) fail();
  }

 private:
  [[noreturn]] void fail() const { throw run_error(cannot_write(path_, messages_.text)); }

  std::string path_;
  WriteLayout layout_;
  Messages messages_;
  WriteStructs structs_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::size_t row_bytes_ = 0;
};

Sample png_sample(int world_bits) { return world_bits == 8 ? Sample::k8 : Sample::k16; }


}  // namespace

const Format kPng = {"PNG", true, false, png_sample, open_reader_of<PngReader>, open_writer_of<PngWriter>};

}  // namespace ostrel::tool::formats
