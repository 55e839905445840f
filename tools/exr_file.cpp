// OpenEXR files through the OpenEXR library, on the program's own streams.
//
// The header is read on its own first and checked (sizes, tiles, channels)
// before the library's file object, which allocates by what the header
// claims, is made. Channels R, G, B or Y, and A, of any pixel type (half,
// float, uint) arrive as float; a uint channel counts up to 2^32 - 1 as full.
// Written: float, or half float (the library rounds to nearest) on request.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfVersion.h>
#include <half.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include "tools/image_formats.h"
#include "tools/tool_error.h"

namespace ostrel::tool::formats {
namespace {

namespace Imf = OPENEXR_IMF_NAMESPACE;

// Largest tile side accepted beyond the image's own: a tile is read and held
// whole, so one far larger than the image would cost more than the image.
constexpr std::int64_t kMaxTileOverhang = 256;

// Where the header's attributes start: after the magic number and the version.
constexpr int kHeaderStart = 8;

// Full scale of a uint channel.
constexpr double kUintFull = 4294967295.0;

// Compression of written files; OpenEXR's zip, 16 rows to a block.
constexpr Imf::Compression kCompression = Imf::ZIP_COMPRESSION;

// Reads through a borrowed FILE, which it does not close. ExrReader also reads from file()
// directly, so both share one file position, and code that moves it must seek before the other
// side reads.
class FileInStream final : public Imf::IStream {
 public:
  FileInStream(std::FILE* file, const std::string& path) : Imf::IStream(path.c_str()), file_(file) {}
  // A short read throws instead of returning false, so a truncated file ends as an exception that
  // guarded turns into a run error. ferror tells a device error from a plain end of file.
  bool read(char c[], int n) override {
    if (std::fread(c, 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n)) {
      throw std::runtime_error(std::ferror(file_) != 0 ? std::generic_category().message(errno)
                                                       : "the file ends too early");
    }
    return true;
  }
  std::uint64_t tellg() override { return static_cast<std::uint64_t>(::ftello(file_)); }
  void seekg(std::uint64_t pos) override {
    if (::fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) throw std::runtime_error("cannot seek in the file");
  }
  void clear() override { std::clearerr(file_); }
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
};

// The writing counterpart, again on a borrowed FILE. Seeking is needed as well as writing, because
// the library goes back to fill in its offset table.
class FileOutStream final : public Imf::OStream {
 public:
  FileOutStream(std::FILE* file, const std::string& path) : Imf::OStream(path.c_str()), file_(file) {}
  void write(const char c[], int n) override {
    if (std::fwrite(c, 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n)) {
      throw std::runtime_error(std::generic_category().message(errno));
    }
  }
  std::uint64_t tellp() override { return static_cast<std::uint64_t>(::ftello(file_)); }
  void seekp(std::uint64_t pos) override {
    if (::fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) throw std::runtime_error("cannot seek in the file");
  }

 private:
  std::FILE* file_;
};

// Both ends of an OpenEXR window are inclusive: 0 to 1919 gives 1920. The 64-bit subtraction
// cannot overflow for any pair of ints, and an inverted window gives zero or less, which
// check_size refuses.
std::int64_t extent(int min, int max) { return static_cast<std::int64_t>(max) - min + 1; }

// Runs f, turning the library's exceptions into one run error.
template <typename F>
auto guarded(const std::string& message_path, bool reading, F&& f) {
  // The order of the handlers matters. A ToolError already carries its final message, and running
  // out of memory is not the file's fault; the std::exception handler would otherwise take
  // bad_alloc and report it as one.
  try {
    return f();
  } catch (const ToolError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw run_error(reading ? cannot_read(message_path, e.what()) : cannot_write(message_path, e.what()));
  }
}

// The constructor does the checks and fills layout_; read_rows can then fetch ranges of rows.
// input_ works on stream_, so stream_ is declared first and destroyed after it.
class ExrReader final : public Reader {
 public:
  ExrReader(std::FILE* file, const std::string& path, std::uint64_t max_pixels) : path_(path), stream_(file, path) {
    guarded(path, true, [&] { open(path, max_pixels); });
  }

  // The tile height, or 1 for a file without tiles. read_image makes its strips a multiple of it,
  // so that a strip boundary does not cut through a row of tiles.
  std::int64_t preferred_rows() const override { return tile_rows_; }

  void read_rows(std::int64_t y0, std::int64_t rows, void* data) override {
    auto* out = static_cast<float*>(data);
    guarded(path_, true, [&] {
      const Imath::Box2i& dw = input_->header().dataWindow();
      const auto first = static_cast<int>(dw.min.y + y0);
      const auto stride = static_cast<std::size_t>(layout_.channels) * sizeof(float);
      Imf::FrameBuffer frame;
      for (std::size_t c = 0; c < names_.size(); ++c) {
        // The slices interleave the channels: each starts c floats into the first pixel and steps
        // by a whole pixel. RGBA has a stride of 16 bytes, with R at byte 0 and A at byte 12. The
        // origin says which pixel out + c stands for, so the buffer holds just the requested rows.
        frame.insert(names_[c], Imf::Slice::Make(Imf::FLOAT, out + c, Imath::V2i(dw.min.x, first), layout_.width,
                                                 rows, stride, stride * static_cast<std::size_t>(layout_.width)));
      }
      input_->setFrameBuffer(frame);
      input_->readPixels(first, static_cast<int>(first + rows - 1));
    });
    const auto count = static_cast<std::size_t>(layout_.width * rows);
    // The library converts a uint to a float of the same magnitude without scaling it, so
    // 2147483648 is brought to about 0.5 here. Half and float channels keep their values, also
    // those above 1.
    for (std::size_t c = 0; c < names_.size(); ++c) {
      if (!uint_[c]) continue;
      for (std::size_t i = 0; i < count; ++i) {
        float& v = out[i * names_.size() + c];
        v = static_cast<float>(static_cast<double>(v) / kUintFull);
      }
    }
  }

 private:
  // The file must stand at its start on entry, as read_version reads from the current position.
  // check_attribute_sizes may leave the position anywhere, hence the seek to kHeaderStart before
  // the library parses the header.
  void open(const std::string& path, std::uint64_t max_pixels) {
    const int version = read_version(path);
    check_attribute_sizes(path);
    stream_.seekg(kHeaderStart);
    Imf::Header header;
    int read_version = version;
    header.readFrom(stream_, read_version);
    if (Imf::isNonImage(version) ||
        (header.hasType() && header.type() != Imf::SCANLINEIMAGE && header.type() != Imf::TILEDIMAGE)) {
      throw run_error(cannot_read(path, "deep EXR images are not supported; flat scanline or tiled images are"));
    }
    const Imath::Box2i& data = header.dataWindow();
    const Imath::Box2i& display = header.displayWindow();
    // The data window holds the stored pixels, the display window is the layer they go into. Data
    // from 10 to 19 in a display from 0 to 99 gives width 10, layer_width 100 and x = 10. Data
    // that starts before the display gives a negative offset.
    layout_.width = extent(data.min.x, data.max.x);
    layout_.height = extent(data.min.y, data.max.y);
    layout_.layer_width = extent(display.min.x, display.max.x);
    layout_.layer_height = extent(display.min.y, display.max.y);
    layout_.x = static_cast<std::int64_t>(data.min.x) - display.min.x;
    layout_.y = static_cast<std::int64_t>(data.min.y) - display.min.y;
    check_size(path, layout_.width, layout_.height, max_pixels);
    check_size(path, layout_.layer_width, layout_.layer_height, max_pixels);
    if (header.hasTileDescription()) {
      const Imf::TileDescription& tiles = header.tileDescription();
      // Small images may have larger tiles up to the overhang: for 100 x 100 pixels, tiles of 256
      // x 256 pass and 512 x 512 do not.
      if (tiles.xSize < 1 || tiles.ySize < 1 ||
          static_cast<std::int64_t>(tiles.xSize) > std::max(layout_.width, kMaxTileOverhang) ||
          static_cast<std::int64_t>(tiles.ySize) > std::max(layout_.height, kMaxTileOverhang)) {
        throw run_error(cannot_read(path, "its tiles of " + std::to_string(tiles.xSize) + " x " +
                                              std::to_string(tiles.ySize) + " pixels are larger than the image"));
      }
      tile_rows_ = tiles.ySize;
    }
    pick_channels(path, header.channels());
    layout_.sample = Sample::kFloat;
    layout_.associated = true;
    // The attribute scan may have run into the end of the file, so the marks are dropped.
    // InputFile parses the file again from the magic number, hence the rewind; its thread count of
    // 0 keeps decoding on the calling thread.
    stream_.clear();
    stream_.seekg(0);
    input_ = std::make_unique<Imf::InputFile>(stream_, 0);
  }

  // The magic number and the version field, which the header follows.
  int read_version(const std::string& path) {
    unsigned char start[kHeaderStart];
    std::FILE* file = stream_.file();
    if (std::fread(start, 1, sizeof start, file) != sizeof start) {
      throw run_error(cannot_read(path, "the file ends too early"));
    }
    if (!Imf::isImfMagic(reinterpret_cast<const char*>(start))) {
      throw run_error(cannot_read(path, "not an OpenEXR file"));
    }
    // Put together low byte first, whatever the machine's byte order. Bytes 2, 2, 0, 0 give 514:
    // version 2 in the low byte and flag 512 above it.
    const int version = static_cast<int>(start[4] | start[5] << 8 | start[6] << 16 | static_cast<unsigned>(start[7]) << 24);
    if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version))) {
      throw run_error(cannot_read(path, "an OpenEXR version this library does not read"));
    }
    return version;
  }

  // The library holds each attribute of the header in memory at the size the
  // file gives it: an attribute larger than the file is refused first.
  void check_attribute_sizes(const std::string& path) {
    std::FILE* file = stream_.file();
    if (::fseeko(file, 0, SEEK_END) != 0) return;
    const off_t file_size = ::ftello(file);
    if (::fseeko(file, kHeaderStart, SEEK_SET) != 0) return;
    // Walks the attributes: a name and a type, each ended by a zero byte, then a four-byte size
    // and that many bytes of value. A malformed header just ends the walk and is left to the
    // library's own parse, which follows. The two bounds keep the walk finite on arbitrary bytes.
    for (int attribute = 0; attribute < 10000; ++attribute) {
      int text_ends = 0;  // the name, then the type
      for (int n = 0; text_ends < 2; ++n) {
        const int c = std::fgetc(file);
        if (c == EOF || n > 512) return;
        if (c == 0) {
          if (n == 0 && text_ends == 0) return;  // the end of the header
          ++text_ends;
          // The loop's ++n brings this to 0, so the type is counted from its own first character.
          n = -1;
        }
      }
      unsigned char size_bytes[4];
      if (std::fread(size_bytes, 1, 4, file) != 4) return;
      const std::uint32_t size = size_bytes[0] | size_bytes[1] << 8 | size_bytes[2] << 16 |
                                 static_cast<std::uint32_t>(size_bytes[3]) << 24;
      // Measured from the end of the size field: in a file of 1000 bytes with the field ending at
      // 300, a size of 700 passes and 701 is refused.
      if (static_cast<std::int64_t>(size) > file_size - ::ftello(file)) {
        throw run_error(cannot_read(path, "a header attribute is larger than the file"));
      }
      if (::fseeko(file, static_cast<off_t>(size), SEEK_CUR) != 0) return;
    }
  }

  // R, G, B or Y, and A; other channels are not read.
  void pick_channels(const std::string& path, const Imf::ChannelList& list) {
    const auto has = [&](const char* name) { return list.findChannel(name) != nullptr; };
    if (has("R") && has("G") && has("B")) {
      names_ = {"R", "G", "B"};
    } else if (has("Y") && !has("RY") && !has("BY")) {
      // Y beside RY or BY is luminance with separate chroma; read as Y alone it would lose its
      // colour, so it is refused.
      names_ = {"Y"};
    } else {
      std::string found;
      for (auto c = list.begin(); c != list.end(); ++c) found += (found.empty() ? "" : ", ") + std::string(c.name());
      throw run_error(cannot_read(path, "EXR channels " + (found.empty() ? std::string("(none)") : found) +
                                            "; supported: R, G, B or Y, with or without A"));
    }
    // A goes last, where place_rows looks for alpha. The order of names_ is also the order of the
    // floats within a pixel.
    if (has("A")) names_.push_back("A");
    for (const std::string& name : names_) {
      const Imf::Channel& c = *list.findChannel(name);
      if (c.xSampling != 1 || c.ySampling != 1) {
        throw run_error(cannot_read(path, "EXR channel " + name + " is subsampled; supported: full-resolution channels"));
      }
      uint_.push_back(c.type == Imf::UINT);
    }
    layout_.channels = static_cast<int>(names_.size());
  }

  std::string path_;
  FileInStream stream_;
  std::unique_ptr<Imf::InputFile> input_;
  std::vector<std::string> names_;
  std::vector<bool> uint_;
  std::int64_t tile_rows_ = 1;
};

// Takes the strips from top to bottom. next_row_ carries the position from one write_rows call to
// the next, and finish must follow the last of them.
class ExrWriter final : public Writer {
 public:
  ExrWriter(std::FILE* file, const std::string& path, const WriteLayout& layout)
      : path_(path), layout_(layout), stream_(file, path) {
    guarded(path, false, [&] {
      Imf::Header header(static_cast<int>(layout.width), static_cast<int>(layout.height));
      header.compression() = kCompression;
      for (const char* name : {"R", "G", "B", "A"}) {
        if (std::strcmp(name, "A") != 0 || layout.channels == 4) {
          header.channels().insert(name, Imf::Channel(layout.exr_half ? Imf::HALF : Imf::FLOAT));
        }
      }
      output_ = std::make_unique<Imf::OutputFile>(stream_, header, 0);
    });
  }

  void write_rows(std::int64_t rows, const void* data) override {
    guarded(path_, false, [&] {
      const auto* in = static_cast<const float*>(data);
      const auto count = static_cast<std::size_t>(rows * layout_.width * layout_.channels);
      // The library writes half channels only from half rows: rounded to
      // nearest here.
      if (layout_.exr_half) half_rows_.assign(in, in + count);
      const std::size_t size = layout_.exr_half ? sizeof(half) : sizeof(float);
      const char* base = layout_.exr_half ? reinterpret_cast<const char*>(half_rows_.data())
                                          : reinterpret_cast<const char*>(in);
      const auto stride = static_cast<std::size_t>(layout_.channels) * size;
      Imf::FrameBuffer frame;
      int c = 0;
      for (const char* name : {"R", "G", "B", "A"}) {
        if (c == layout_.channels) break;
        // The origin names the image row that base points at: the second strip of 64 rows starts
        // at next_row_ = 64. writePixels goes on from the last line written, so the two must stay
        // in step.
        frame.insert(name, Imf::Slice::Make(layout_.exr_half ? Imf::HALF : Imf::FLOAT, base + size * c++,
                                            Imath::V2i(0, static_cast<int>(next_row_)), layout_.width, rows,
                                            stride, stride * static_cast<std::size_t>(layout_.width)));
      }
      output_->setFrameBuffer(frame);
      output_->writePixels(static_cast<int>(rows));
    });
    next_row_ += rows;
  }

  // The file's offset table goes in when the library's file object closes.
  void finish() override {
    guarded(path_, false, [&] { output_.reset(); });
  }

 private:
  std::string path_;
  WriteLayout layout_;
  FileOutStream stream_;
  std::unique_ptr<Imf::OutputFile> output_;
  std::int64_t next_row_ = 0;
  std::vector<half> half_rows_;
};

// The bit depth is ignored: 8-bit and 16-bit worlds are handed over as float rows too, and
// narrowing to half is left to write_rows.
Sample exr_sample(int) { return Sample::kFloat; }


}  // namespace

const Format kExr = {"OpenEXR", true, true, exr_sample, open_reader_of<ExrReader>, open_writer_of<ExrWriter>};

}  // namespace ostrel::tool::formats
