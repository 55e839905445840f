// JPEG files through libjpeg(-turbo).
//
// Read: 8-bit grey, or colour (YCbCr or RGB) as RGB; CMYK and others are
// refused. Written: 8-bit RGB without alpha, the image over black (colour
// multiplied by alpha), quality 98.
//
// libjpeg reports errors by longjmp; as for PNG, every call that may fail
// runs inside `guarded`, whose frame holds the jump buffer and nothing with a
// destructor.
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <memory>
#include <vector>

#include "tools/image_formats.h"
#include "tools/tool_error.h"

namespace ostrel::tool::formats {
namespace {

constexpr int kQuality = 98;
// Progressive files are decoded scan by scan; a file of more scans than any
// encoder makes is refused rather than decoded for minutes.
constexpr int kMaxScans = 1000;
// Memory libjpeg may use besides the image's rows: a progressive file keeps
// the whole image's coefficients (2 bytes per sample).
constexpr long kMemoryPerPixel = 3 * 2 * 2;
constexpr long kMemoryBase = 16L << 20;

struct ErrorState {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = "";
};

extern "C" void jpeg_on_error(j_common_ptr info) {
  auto* state = reinterpret_cast<ErrorState*>(info->err);
  (*info->err->format_message)(info, state->text);
  std::longjmp(state->jump, 1);
}

// A file that ends before its last scan is refused; libjpeg's other warnings
// (stray bytes between markers) leave the image readable.
extern "C" void jpeg_on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpeg_on_error(info);
}

extern "C" void jpeg_on_progress(j_common_ptr info) {
  if (info->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) {
      auto* state = reinterpret_cast<ErrorState*>(info->err);
      std::snprintf(state->text, sizeof state->text, "more than %d scans", kMaxScans);
      std::longjmp(state->jump, 1);
    }
  }
}

template <typename F>
bool guarded(ErrorState& state, F&& f) {
  if (setjmp(state.jump)) return false;
  f();
  return true;
}

// libjpeg's objects, released even when a constructor below throws.
struct Decompress {
  jpeg_decompress_struct info{};
  bool created = false;
  Decompress() = default;
  Decompress(const Decompress&) = delete;
  Decompress& operator=(const Decompress&) = delete;
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&info);
  }
};
struct Compress {
  jpeg_compress_struct info{};
  bool created = false;
  Compress() = default;
  Compress(const Compress&) = delete;
  Compress& operator=(const Compress&) = delete;
  ~Compress() {
    if (created) jpeg_destroy_compress(&info);
  }
};

class JpegReader final : public Reader {
 public:
  JpegReader(std::FILE* file, const std::string& path, std::uint64_t max_pixels) : path_(path) {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = jpeg_on_error;
    errors_.manager.emit_message = jpeg_on_message;
    progress_.progress_monitor = jpeg_on_progress;
    if (!guarded(errors_, [&] {
          jpeg_create_decompress(&info_);
          created_ = true;
          info_.progress = &progress_;
          jpeg_stdio_src(&info_, file);
          jpeg_read_header(&info_, TRUE);
        })) {
      fail();
    }
    check_size(path, info_.image_width, info_.image_height, max_pixels);
    if (info_.num_components == 1 && info_.jpeg_color_space == JCS_GRAYSCALE) {
      info_.out_color_space = JCS_GRAYSCALE;
    } else if (info_.num_components == 3 && (info_.jpeg_color_space == JCS_YCbCr || info_.jpeg_color_space == JCS_RGB)) {
      info_.out_color_space = JCS_RGB;
    } else {
      throw run_error(cannot_read(path, "JPEG of " + std::to_string(info_.num_components) +
                                            " components (CMYK or another colour space); supported: grey or colour"));
    }
    info_.mem->max_memory_to_use =
        kMemoryBase + kMemoryPerPixel * static_cast<long>(info_.image_width) * static_cast<long>(info_.image_height);
    if (!guarded(errors_, [&] { jpeg_start_decompress(&info_); })) fail();
    layout_.width = layout_.layer_width = info_.output_width;
    layout_.height = layout_.layer_height = info_.output_height;
    layout_.channels = info_.output_components;
    layout_.sample = Sample::k8;
  }

  void read_rows(std::int64_t, std::int64_t rows, void* data) override {
    auto* out = static_cast<JSAMPLE*>(data);
    const auto row_bytes = static_cast<std::size_t>(layout_.width * layout_.channels);
    const bool ok = guarded(errors_, [&] {
      for (std::int64_t r = 0; r < rows;) {
        JSAMPROW row = out + static_cast<std::size_t>(r) * row_bytes;
        r += jpeg_read_scanlines(&info_, &row, 1);
      }
    });
    if (!ok) fail();
  }

  void finish() override {
    if (!guarded(errors_, [&] { jpeg_finish_decompress(&info_); })) fail();
  }

 private:
  [[noreturn]] void fail() const { throw run_error(cannot_read(path_, errors_.text)); }

  std::string path_;
  ErrorState errors_;
  jpeg_progress_mgr progress_{};
  Decompress decompress_;
  jpeg_decompress_struct& info_ = decompress_.info;
  bool& created_ = decompress_.created;
};

class JpegWriter final : public Writer {
 public:
  JpegWriter(std::FILE* file, const std::string& path, const WriteLayout& layout) : path_(path), layout_(layout) {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = jpeg_on_error;
    const bool ok = guarded(errors_, [&] {
      jpeg_create_compress(&info_);
      created_ = true;
      jpeg_stdio_dest(&info_, file);
      info_.image_width = static_cast<JDIMENSION>(layout.width);
      info_.image_height = static_cast<JDIMENSION>(layout.height);
      info_.input_components = 3;
      info_.in_color_space = JCS_RGB;
      jpeg_set_defaults(&info_);
      jpeg_set_quality(&info_, kQuality, TRUE);
      jpeg_start_compress(&info_, TRUE);
    });
    if (!ok) fail();
  }

  void write_rows(std::int64_t rows, const void* data) override {
    const auto* in = static_cast<const JSAMPLE*>(data);
    const auto row_bytes = static_cast<std::size_t>(layout_.width * 3);
    const bool ok = guarded(errors_, [&] {
      for (std::int64_t r = 0; r < rows; ++r) {
        JSAMPROW row = const_cast<JSAMPLE*>(in + static_cast<std::size_t>(r) * row_bytes);
        jpeg_write_scanlines(&info_, &row, 1);
      }
    });
    if (!ok) fail();
  }

  void finish() override {
    if (!guarded(errors_, [&] { jpeg_finish_compress(&info_); })) fail();
  }

 private:
  [[noreturn]] void fail() const { throw run_error(cannot_write(path_, errors_.text)); }

  std::string path_;
  WriteLayout layout_;
  ErrorState errors_;
  Compress compress_;
  jpeg_compress_struct& info_ = compress_.info;
  bool& created_ = compress_.created;
};

Sample jpeg_sample(int) { return Sample::k8; }


}  // namespace

const Format kJpeg = {"JPEG", false, true, jpeg_sample, open_reader_of<JpegReader>, open_writer_of<JpegWriter>};

}  // namespace ostrel::tool::formats
