// TIFF files through libtiff, on the program's own streams.
//
// Read: grey (min-is-black) or RGB, 8 or 16-bit integer or 32-bit float
// samples, contiguous or planar, in strips or tiles; the first extra sample
// is alpha, associated only where the file says so; further extra samples are
// not read. JPEG-compressed YCbCr comes out as RGB. Written: RGB(A),
// contiguous, deflate, unassociated alpha.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/image_formats.h"
#include "tools/tool_error.h"

namespace ostrel::tool::formats {
namespace {

// Largest tile side accepted beyond the image's own: a tile is decoded whole.
constexpr std::int64_t kMaxTileOverhang = 256;
// The largest block libtiff may allocate at once for its own tables, besides
// the image's rows: a directory that claims more is refused.
constexpr tmsize_t kMinSingleAlloc = tmsize_t{64} << 20;
// Rows in a strip of a written file.
constexpr std::uint32_t kWriteStripRows = 64;

// The handle is the stream that open_tiff passes to libtiff as client data.
std::FILE* file_of(thandle_t handle) { return static_cast<std::FILE*>(handle); }

// With an element size of 1 the result is a byte count, so a short read reaches libtiff as a short
// count.
extern "C" tmsize_t tiff_read_proc(thandle_t handle, void* data, tmsize_t size) {
  return static_cast<tmsize_t>(std::fread(data, 1, static_cast<std::size_t>(size), file_of(handle)));
}
extern "C" tmsize_t tiff_write_proc(thandle_t handle, void* data, tmsize_t size) {
  return static_cast<tmsize_t>(std::fwrite(data, 1, static_cast<std::size_t>(size), file_of(handle)));
}
// toff_t is unsigned and off_t signed: an offset above INT64_MAX would turn negative in the cast,
// so it is refused first. libtiff expects the new position back, not the zero that fseeko returns.
extern "C" toff_t tiff_seek_proc(thandle_t handle, toff_t offset, int whence) {
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (::fseeko(file_of(handle), static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(::ftello(file_of(handle)));
}
// The stream belongs to the caller.
extern "C" int tiff_close_proc(thandle_t) { return 0; }
// Measures by seeking to the end, then returns to the old position, because libtiff's next read or
// write goes on from there.
extern "C" toff_t tiff_size_proc(thandle_t handle) {
  std::FILE* file = file_of(handle);
  const off_t here = ::ftello(file);
  ::fseeko(file, 0, SEEK_END);
  const off_t size = ::ftello(file);
  ::fseeko(file, here, SEEK_SET);
  return static_cast<toff_t>(size);
}
// Zero tells libtiff that the file cannot be mapped, so it reads through tiff_read_proc.
extern "C" int tiff_map_proc(thandle_t, void**, toff_t*) { return 0; }
extern "C" void tiff_unmap_proc(thandle_t, void*, toff_t) {}

struct Messages {
  std::string first;  // the first error: what went wrong, later ones follow from it
};

// Returning 1 marks the message as handled, which keeps libtiff from passing it on to its global
// handler and so to stderr. Text beyond 299 characters is cut.
extern "C" int tiff_on_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
  auto* messages = static_cast<Messages*>(user_data);
  if (messages->first.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    messages->first = text;
  }
  return 1;
}
// Warnings (unknown tags and the like) leave the image readable.
extern "C" int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// Returns null when libtiff cannot open the file, with the reason, if it gave one, in `messages`.
// libtiff keeps the address of `messages` for later errors, so that object must outlive the
// returned handle. The options are needed only during the open call and are freed on return.
std::unique_ptr<TIFF, TiffClose> open_tiff(std::FILE* file, const std::string& path, const char* mode,
                                           Messages& messages, tmsize_t max_alloc) {
  const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  // Makes a damaged directory that claims huge tables fail with an error instead of exhausting
  // memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), max_alloc);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_on_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_on_warning, nullptr);
  return std::unique_ptr<TIFF, TiffClose>(TIFFClientOpenExt(path.c_str(), mode, file, tiff_read_proc, tiff_write_proc,
                                                            tiff_seek_proc, tiff_close_proc, tiff_size_proc, tiff_map_proc, tiff_unmap_proc,
                                                            options.get()));
}

// Reads rows into packed, interleaved pixels. The constructor checks the directory and settles one
// of three layouts, which read_rows then follows: contiguous strips read row by row, strips of
// separate planes, or tiles. The last two go through a whole decoded block.
class TiffReader final : public Reader {
 public:
  TiffReader(std::FILE* file, const std::string& path, std::uint64_t max_pixels) : path_(path), file_(file) {
    // Sixteen bytes a pixel is room for four float samples. The pixel count is capped before the
    // multiplication so that it cannot overflow; below 4194304 pixels the 64 MiB floor is the
    // larger limit.
    const auto limit = static_cast<tmsize_t>(std::min<std::uint64_t>(max_pixels, INT64_MAX / 64) * 16);
    // The "m" in the mode turns off memory mapping.
    tiff_ = open_tiff(file, path, "rm", messages_, std::max(limit, kMinSingleAlloc));
    if (!tiff_) fail();
    TIFF* t = tiff_.get();
    std::uint32_t w = 0, h = 0;
    // These tags have no default, so a file without them cannot be read.
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) != 1) {
      throw run_error(cannot_read(path, "the TIFF directory gives no image size"));
    }
    check_size(path, w, h, max_pixels);
    // libtiff fills these through untyped variable arguments, so each variable must have exactly
    // the width of its tag: 16 bits here, 32 bits for image and tile sizes.
    std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photometric = 0,
                  compression = COMPRESSION_NONE, extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // `extra` points into libtiff's own memory and must not be freed.
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Photometric has no default value, so its absence is tracked apart from the value 0, which is
    // a valid code.
    const bool has_photometric = TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) == 1;

    int colours = 0;
    if (has_photometric && photometric == PHOTOMETRIC_MINISBLACK) {
      colours = 1;
    } else if (has_photometric && photometric == PHOTOMETRIC_RGB) {
      colours = 3;
    } else if (has_photometric && photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
      // Must be set before row sizes are asked for or data is read, since it changes what the
      // decoder delivers: full RGB pixels instead of subsampled YCbCr.
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      colours = 3;
    } else {
      unsupported("its colours (photometric " + (has_photometric ? std::to_string(photometric) : "missing") + ")");
    }
    // Fewer samples than colours would make copy_pixels read beyond each pixel; more are taken as
    // extra samples.
    if (spp < colours) unsupported(std::to_string(spp) + " samples per pixel");
    // Bit depth and sample format must match as a pair, so 16-bit float or 32-bit integer is
    // refused.
    Sample sample = Sample::k8;
    if (bits == 8 && format == SAMPLEFORMAT_UINT) {
      sample = Sample::k8;
    } else if (bits == 16 && format == SAMPLEFORMAT_UINT) {
      sample = Sample::k16;
    } else if (bits == 32 && format == SAMPLEFORMAT_IEEEFP) {
      sample = Sample::kFloat;
    } else {
      unsupported(std::to_string(bits) + "-bit " + (format == SAMPLEFORMAT_IEEEFP ? "float" : format == SAMPLEFORMAT_INT ? "signed" : "integer") + " samples");
    }
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) unsupported("its planar configuration");

    layout_.width = layout_.layer_width = w;
    layout_.height = layout_.layer_height = h;
    layout_.sample = sample;
    // An RGB file with five samples per pixel gives four channels: the fourth sample is alpha and
    // the fifth is skipped.
    const bool alpha = spp > colours;
    layout_.channels = colours + (alpha ? 1 : 0);
    // An extra sample of undeclared or unspecified kind counts as unassociated alpha.
    layout_.associated = alpha && extra_count > 0 && extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    samples_ = spp;
    // With a single sample both planar layouts are the same, so the simpler contiguous path
    // serves.
    separate_ = planar == PLANARCONFIG_SEPARATE && spp > 1;
    sample_bytes_ = sample_bytes(sample);

    tiled_ = TIFFIsTiled(t) != 0;
    if (tiled_) {
      std::uint32_t tw = 0, th = 0;
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
      // An image 100 pixels wide may have tiles up to 256 wide, one of 5000 up to 5000. A zero
      // side would keep the loops of read_rows from advancing.
      if (tw < 1 || th < 1 || tw > std::max<std::int64_t>(w, kMaxTileOverhang) ||
          th > std::max<std::int64_t>(h, kMaxTileOverhang)) {
        throw run_error(cannot_read(path, "its tiles of " + std::to_string(tw) + " x " + std::to_string(th) +
                                              " pixels are larger than the image"));
      }
      block_w_ = tw;
      block_rows_ = th;
    } else if (separate_) {
      std::uint32_t rows_per_strip = h;
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
      block_w_ = w;
      // The tag's default is the largest 32-bit value, meaning one strip for the whole image; it
      // is clamped to the height, and a zero is raised to 1.
      block_rows_ = std::clamp<std::int64_t>(rows_per_strip, 1, h);
    }
  }

  // Stays 1 for contiguous strips; otherwise it is the height of a tile or strip.
  std::int64_t preferred_rows() const override { return block_rows_; }

  // Fills `data` with `rows` rows without padding. For tiles and separate planes y0 must be a
  // multiple of preferred_rows(), because copying starts at the first row of the block that holds
  // y0.
  void read_rows(std::int64_t y0, std::int64_t rows, void* data) override {
    auto* out = static_cast<unsigned char*>(data);
    const std::size_t out_pixel = sample_bytes_ * static_cast<std::size_t>(layout_.channels);
    const std::size_t out_row = out_pixel * static_cast<std::size_t>(layout_.width);
    TIFF* t = tiff_.get();
    if (!tiled_ && !separate_) {
      // Contiguous strips row by row: libtiff decodes each strip as it goes.
      const auto in_row = static_cast<std::size_t>(TIFFScanlineSize64(t));
      // copy_pixels reads this many bytes from each row, so a shorter scanline is an error. 100
      // pixels of three 16-bit samples need 600.
      if (in_row < static_cast<std::size_t>(layout_.width) * samples_ * sample_bytes_) fail();
      row_.resize(in_row);
      for (std::int64_t r = 0; r < rows; ++r) {
        if (TIFFReadScanline(t, row_.data(), static_cast<std::uint32_t>(y0 + r), 0) < 0) fail();
        copy_pixels(row_.data(), samples_, static_cast<std::size_t>(layout_.width), out + r * out_row, 0,
                    layout_.channels);
      }
      return;
    }
    // Blocks (tiles, or strips of separate planes) of block_rows_ rows; the
    // caller asks for whole blocks but the last.
    const std::size_t in_samples = separate_ ? 1 : samples_;
    const auto block_w = static_cast<std::size_t>(block_w_);
    // The size of a full block, even at the image's edges: a 256 x 256 tile of 8-bit RGB takes
    // 196608 bytes.
    const std::size_t block_bytes = block_w * static_cast<std::size_t>(block_rows_) * in_samples * sample_bytes_;
    block_.resize(block_bytes);
    for (std::int64_t b = y0; b < y0 + rows; b += block_rows_) {
      // At a height of 1000 with blocks of 256 rows, the last block starts at 768 and gives 232
      // rows.
      const std::int64_t block_h = std::min(block_rows_, layout_.height - b);
      // Only planes that become output channels are decoded; contiguous tiles hold all samples in
      // one pass.
      const int planes = separate_ ? layout_.channels : 1;
      for (int plane = 0; plane < planes; ++plane) {
        // Strips are as wide as the image, so for them this loop runs once.
        for (std::int64_t x = 0; x < layout_.width; x += block_w_) {
          const auto px = static_cast<std::uint32_t>(x);
          const auto py = static_cast<std::uint32_t>(b);
          const auto s = static_cast<std::uint16_t>(plane);
          const tmsize_t got =
              tiled_ ? TIFFReadEncodedTile(t, TIFFComputeTile(t, px, py, 0, s), block_.data(),
                                           static_cast<tmsize_t>(block_bytes))
                     : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, py, s), block_.data(),
                                            static_cast<tmsize_t>(block_bytes));
          if (got < 0) fail();
          // Drops the padding of a tile that sticks out over the right edge.
          const auto columns = static_cast<std::size_t>(std::min<std::int64_t>(block_w_, layout_.width - x));
          for (std::int64_t r = 0; r < block_h; ++r) {
            // Rows in the block lie a full block width apart, even when fewer columns are copied.
            const unsigned char* src = block_.data() + static_cast<std::size_t>(r) * block_w * in_samples * sample_bytes_;
            unsigned char* dst = out + static_cast<std::size_t>(b - y0 + r) * out_row + static_cast<std::size_t>(x) * out_pixel;
            if (separate_) {
              // Each plane fills one channel, so a pixel is complete only after the last plane.
              copy_pixels(src, 1, columns, dst, plane, 1);
            } else {
              copy_pixels(src, samples_, columns, dst, 0, layout_.channels);
            }
          }
        }
      }
    }
  }

 private:
  // `count` pixels of `in_samples` samples each, their first `take` samples
  // into output channels from `first` on.
  void copy_pixels(const unsigned char* in, std::size_t in_samples, std::size_t count, unsigned char* out, int first,
                   int take) const {
    // Strides differ when samples are dropped: five 16-bit samples step the input by 10 bytes and
    // the output by 8, with 8 bytes copied each time.
    const std::size_t in_pixel = in_samples * sample_bytes_;
    const std::size_t out_pixel = static_cast<std::size_t>(layout_.channels) * sample_bytes_;
    const std::size_t bytes = static_cast<std::size_t>(take) * sample_bytes_;
    out += static_cast<std::size_t>(first) * sample_bytes_;
    for (std::size_t i = 0; i < count; ++i) std::memcpy(out + i * out_pixel, in + i * in_pixel, bytes);
  }

  [[noreturn]] void unsupported(const std::string& what) const {
    throw run_error(cannot_read(path_, "TIFF with " + what +
                                           "; supported: grey or RGB, with or without alpha, of 8 or 16-bit "
                                           "integer or 32-bit float samples"));
  }
  // Prefers libtiff's own first error, then a stream that hit its end, then a general message.
  [[noreturn]] void fail() const {
    throw run_error(cannot_read(path_, !messages_.first.empty() ? messages_.first
                                       : std::feof(file_) != 0  ? std::string("the file ends too early")
                                                                : std::string("not a readable TIFF file")));
  }

  std::string path_;
  // Borrowed: the caller closes it.
  std::FILE* file_;
  // Declared before tiff_ so that it is destroyed after it; closing may still report errors into
  // it.
  Messages messages_;
  std::unique_ptr<TIFF, TiffClose> tiff_;
  // Samples per pixel as stored in the file, which may exceed layout_.channels.
  std::size_t samples_ = 1;
  std::size_t sample_bytes_ = 1;
  bool separate_ = false;
  bool tiled_ = false;
  // Stays 0 for contiguous strips, whose path does not use it.
  std::int64_t block_w_ = 0;
  std::int64_t block_rows_ = 1;
  std::vector<unsigned char> row_;
  std::vector<unsigned char> block_;
};

// Writes rows from top to bottom. The constructor sets every tag before the first row, as libtiff
// fixes the layout once data is written; write_rows may then be called repeatedly, and finish()
// comes last.
class TiffWriter final : public Writer {
 public:
  TiffWriter(std::FILE* file, const std::string& path, const WriteLayout& layout) : path_(path), layout_(layout) {
    tiff_ = open_tiff(file, path, "w", messages_, kMinSingleAlloc);
    if (!tiff_) fail();
    TIFF* t = tiff_.get();
    const bool is_float = layout.sample == Sample::kFloat;
    const auto bits = static_cast<std::uint16_t>(sample_bytes(layout.sample) * 8);
    // The chain stops at the first tag that fails. Compression must come before the predictor,
    // because the predictor tag is known to libtiff only once the deflate codec is chosen.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(layout.width)) == 1 &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(layout.height)) == 1 &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(layout.channels)) == 1 &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) == 1 &&
              TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) == 1 &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1 &&
              TIFFSetField(t, TIFFTAG_PREDICTOR, is_float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL) == 1 &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kWriteStripRows) == 1;
    // RGB accounts for three samples, so the fourth must be declared as extra, here as alpha not
    // multiplied into the colours.
    if (ok && layout.channels == 4) {
      const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) == 1;
    }
    if (!ok) fail();
    row_bytes_ = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.channels) *
                 sample_bytes(layout.sample);
  }

  // Takes packed rows of row_bytes_ bytes each and carries on where the previous call stopped.
  void write_rows(std::int64_t rows, const void* data) override {
    const auto* in = static_cast<const unsigned char*>(data);
    row_.resize(row_bytes_);
    for (std::int64_t r = 0; r < rows; ++r) {
      // libtiff may encode the row in place (the predictor), so it gets a copy.
      std::memcpy(row_.data(), in + static_cast<std::size_t>(r) * row_bytes_, row_bytes_);
      if (TIFFWriteScanline(tiff_.get(), row_.data(), static_cast<std::uint32_t>(next_row_), 0) != 1) fail();
      ++next_row_;
    }
  }

  // Writes out the pending strip and the directory while an error can still be thrown; TIFFClose
  // returns no status.
  void finish() override {
    if (TIFFFlush(tiff_.get()) != 1) fail();
  }

 private:
  [[noreturn]] void fail() const {
    throw run_error(cannot_write(path_, messages_.first.empty() ? std::string("libtiff failed") : messages_.first));
  }

  std::string path_;
  WriteLayout layout_;
  Messages messages_;
  // Comes after messages_ for the same reason as in TiffReader.
  std::unique_ptr<TIFF, TiffClose> tiff_;
  std::size_t row_bytes_ = 0;
  std::vector<unsigned char> row_;
  // Row number in the image, kept across calls to write_rows.
  std::int64_t next_row_ = 0;
};

// Depths other than 8 and 16 are written as float.
Sample tiff_sample(int world_bits) {
  return world_bits == 8 ? Sample::k8 : world_bits == 16 ? Sample::k16 : Sample::kFloat;
}


}  // namespace

const Format kTiff = {"TIFF", true, false, tiff_sample, open_reader_of<TiffReader>, open_writer_of<TiffWriter>};

}  // namespace ostrel::tool::formats
