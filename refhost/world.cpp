#include "refhost/world.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel::refhost {
namespace {

// Worlds made here carry their pixel format in reserved_long1, which the module never reads.
A_long format_tag(Depth depth) noexcept { return pixel_format(depth); }

std::size_t channel_bytes(Depth depth) noexcept { return pixel_bytes(depth) / 4; }

// Frame memory kept for reuse: at most this much in all (a 4K float frame is
// 133 MB), and only blocks from this size up; smaller blocks the heap reuses
// well by itself.
constexpr std::size_t kKeepBytes = 512 * 1024 * 1024;
constexpr std::size_t kSmallestKept = 1024 * 1024;

std::atomic<bool> keep_frames{false};

// Freed frame blocks by size. Without it, a heap that hands large blocks back
// to the system (every one on Windows, and under wine each time) makes every
// new frame fault in fresh pages, which costs more than many renders do.
struct FrameCache {
  std::mutex mutex;
  std::multimap<std::size_t, std::byte*> free;
  std::size_t kept = 0;  // bytes in `free`
};

// Never destroyed: worlds that live until the program ends (static ones
// included) may give their blocks back after every static destructor ran.
FrameCache& frame_cache() {
  static FrameCache* cache = new FrameCache;
  return *cache;
}

bool kept_size(std::size_t bytes) noexcept {
  return bytes >= kSmallestKept && keep_frames.load(std::memory_order_relaxed);
}

// `bytes` of zeroed pixel memory.
std::unique_ptr<std::byte[], PixelRelease> take_pixels(std::size_t bytes) {
  if (kept_size(bytes)) {
    FrameCache& cache = frame_cache();
    std::byte* block = nullptr;
    {
      std::lock_guard<std::mutex> lock(cache.mutex);
      if (auto it = cache.free.find(bytes); it != cache.free.end()) {
        block = it->second;
        cache.free.erase(it);
        cache.kept -= bytes;
      }
    }
    if (block != nullptr) {
      std::memset(block, 0, bytes);
      return {block, PixelRelease{bytes}};
    }
  }
  return {new std::byte[bytes](), PixelRelease{bytes}};
}

}  // namespace

void PixelRelease::operator()(std::byte* pixels) const noexcept {
  if (pixels == nullptr) return;
  if (kept_size(bytes)) {
    FrameCache& cache = frame_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.kept + bytes <= kKeepBytes) {
      cache.free.emplace(bytes, pixels);
      cache.kept += bytes;
      return;
    }
  }
  delete[] pixels;
}

std::size_t pixel_bytes(Depth depth) noexcept {
  switch (depth) {
    case Depth::k16:
      return sizeof(PF_Pixel16);
    case Depth::kFloat:
      return sizeof(PF_PixelFloat);
    case Depth::k8:
      break;
  }
  return sizeof(PF_Pixel8);
}

PF_PixelFormat pixel_format(Depth depth) noexcept {
  switch (depth) {
    case Depth::k16:
      return PF_PixelFormat_ARGB64;
    case Depth::kFloat:
      return PF_PixelFormat_ARGB128;
    case Depth::k8:
      break;
  }
  return PF_PixelFormat_ARGB32;
}

std::optional<Depth> depth_from_format(PF_PixelFormat format) noexcept {
  switch (format) {
    case PF_PixelFormat_ARGB32:
      return Depth::k8;
    case PF_PixelFormat_ARGB64:
      return Depth::k16;
    case PF_PixelFormat_ARGB128:
      return Depth::kFloat;
    default:
      return std::nullopt;
  }
}

void reuse_frame_memory() noexcept {
  keep_frames.store(true, std::memory_order_relaxed);
#if defined(__GLIBC__)
  // Blocks above the mmap threshold go back to the system when freed. Serving
  // every block from the heap, and trimming the heap only past the kept
  // amount, keeps the pages of the module's own frame-sized blocks mapped.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeepBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeepBytes));
#endif
}

Depth depth_of(const PF_EffectWorld& world) noexcept {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    if (world.reserved_long1 == format_tag(d)) return d;
  }
  return (world.world_flags & PF_WorldFlag_DEEP) != 0 ? Depth::k16 : Depth::k8;
}

void describe_world(PF_EffectWorld& world, Depth depth, A_long width, A_long height, A_long rowbytes,
                    void* data) noexcept {
  world = PF_EffectWorld{};
  world.world_flags = PF_WorldFlag_WRITEABLE | (depth == Depth::k16 ? PF_WorldFlag_DEEP : 0);
  world.data = static_cast<PF_PixelPtr>(data);
  world.rowbytes = rowbytes;
  world.width = width;
  world.height = height;
  world.extent_hint = {0, 0, width, height};
  world.pix_aspect_ratio = {1, 1};
  world.reserved_long1 = format_tag(depth);
}

World::World(Depth depth, A_long width, A_long height, A_long rowbytes) : depth_(depth), valid_(true) {
  if (width < 0 || height < 0) throw std::invalid_argument("a world cannot have a negative size");
  const std::size_t packed = static_cast<std::size_t>(width) * pixel_bytes(depth);
  if (rowbytes == 0) {
    if (packed > 0x7FFFFFFF) throw std::invalid_argument("world too wide");
    rowbytes = static_cast<A_long>(packed);
  }
  if (rowbytes < 0 || static_cast<std::size_t>(rowbytes) < packed) {
    throw std::invalid_argument("rowbytes " + std::to_string(rowbytes) + " cannot hold a row of " +
                                std::to_string(width) + " pixels");
  }
  if (static_cast<std::size_t>(rowbytes) % channel_bytes(depth) != 0) {
    throw std::invalid_argument("rowbytes " + std::to_string(rowbytes) + " misaligns the channels");
  }
  const std::size_t bytes = static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(height);
  if (width > 0 && height > 0) pixels_ = take_pixels(bytes);
  describe_world(def_, depth, width, height, rowbytes, pixels_.get());
}

World::World(World&& other) noexcept
    : pixels_(std::move(other.pixels_)), def_(other.def_), depth_(other.depth_), valid_(other.valid_) {
  other.def_ = PF_EffectWorld{};
  other.valid_ = false;
}

World& World::operator=(World&& other) noexcept {
  if (this != &other) {
    pixels_ = std::move(other.pixels_);
    def_ = other.def_;
    depth_ = other.depth_;
    valid_ = other.valid_;
    other.def_ = PF_EffectWorld{};
    other.valid_ = false;
  }
  return *this;
}

void World::check_inside(const PF_LRect& rect, const char* what) const {
  if (!valid_ || rect.left < 0 || rect.top < 0 || rect.right > width() || rect.bottom > height() ||
      rect.right < rect.left || rect.bottom < rect.top) {
    throw std::invalid_argument(std::string(what) + ": rectangle outside the world");
  }
}

World World::view_rect(const PF_LRect& rect) const {
  check_inside(rect, "view_rect");
  World out;
  const A_long w = rect.right - rect.left;
  const A_long h = rect.bottom - rect.top;
  void* data = nullptr;
  if (w > 0 && h > 0) {
    // The module only reads its input; the const is dropped because the
    // world record has a single, writable data pointer.
    data = const_cast<std::byte*>(row<std::byte>(rect.top) + static_cast<std::size_t>(rect.left) * pixel_bytes(depth_));
  }
  describe_world(out.def_, depth_, w, h, w > 0 && h > 0 ? rowbytes() : 0, data);
  out.def_.world_flags &= ~PF_WorldFlag_WRITEABLE;
  out.depth_ = depth_;
  out.valid_ = true;
  return out;
}

World World::copy_rect(const PF_LRect& rect) const {
  check_inside(rect, "copy_rect");
  World out(depth_, rect.right - rect.left, rect.bottom - rect.top);
  const std::size_t bytes = static_cast<std::size_t>(out.width()) * pixel_bytes(depth_);
  for (A_long y = 0; y < out.height() && bytes > 0; ++y) {
    std::memcpy(out.row<std::byte>(y), row<std::byte>(rect.top + y) + static_cast<std::size_t>(rect.left) * pixel_bytes(depth_),
                bytes);
  }
  return out;
}

namespace {

A_long downsampled_extent(A_long size, PF_RationalScale scale) {
  const double den = scale.den == 0 ? 1.0 : static_cast<double>(scale.den);
  const double v = std::trunc(static_cast<double>(size) * static_cast<double>(scale.num) / den + 0.5);
  if (!(v >= 1.0)) return 1;
  if (v > 2147483647.0) throw std::invalid_argument("downsampled layer too large");
  return static_cast<A_long>(v);
}

A_long full_resolution_index(A_long i, PF_RationalScale scale, A_long size) {
  const double den = scale.den == 0 ? 1.0 : static_cast<double>(scale.den);
  const double v = std::floor((static_cast<double>(i) + 0.5) * den / static_cast<double>(scale.num));
  return v >= static_cast<double>(size - 1) ? size - 1 : static_cast<A_long>(v);
}

}  // namespace

Size downsampled_size(A_long width, A_long height, PF_RationalScale downsample_x,
                      PF_RationalScale downsample_y) {
  return {downsampled_extent(width, downsample_x), downsampled_extent(height, downsample_y)};
}

World downsample(const World& full, PF_RationalScale downsample_x, PF_RationalScale downsample_y) {
  if (!full.valid() || full.width() < 1 || full.height() < 1) {
    throw std::invalid_argument("downsample: the layer has no pixels");
  }
  if (downsample_x.num < 1 || downsample_y.num < 1) {
    throw std::invalid_argument("downsample: factors must be positive");
  }
  const Size size = downsampled_size(full.width(), full.height(), downsample_x, downsample_y);
  World out(full.depth(), size.width, size.height);
  const std::size_t px = pixel_bytes(full.depth());
  for (A_long y = 0; y < size.height; ++y) {
    const std::byte* src = full.row<std::byte>(full_resolution_index(y, downsample_y, full.height()));
    std::byte* dst = out.row<std::byte>(y);
    for (A_long x = 0; x < size.width; ++x) {
      const auto sx = static_cast<std::size_t>(full_resolution_index(x, downsample_x, full.width()));
      std::memcpy(dst + static_cast<std::size_t>(x) * px, src + sx * px, px);
    }
  }
  return out;
}

}  // namespace ostrel::refhost
