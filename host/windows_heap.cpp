// The Windows module's operator new and delete: large blocks the module frees
// are kept for its next allocation of the same size.
//
// The Windows heap gives every block above its virtual-memory threshold (half
// a megabyte on 64-bit Windows) straight back to the system when it is freed,
// and decommits large free stretches of its segments; so does wine's. A render
// allocates its cell table and its bands' scratch sums anew each time, and
// without this every one of those pages faulted in fresh (zeroed by the
// system) on every render: a small-cell render under wine spent more time in
// those faults than in its cell pass. Blocks of a few tens of KiB count too:
// every band job allocates its column tables (tens of KiB at full HD) and the
// shading pass its per-column tables, and under wine taking them from the
// heap anew cost a full-HD Square render about 40 % more than the Linux
// module. Kept blocks go back to the heap when the module is unloaded.
//
// Every block carries a 16-byte header with its size, so that the unsized
// delete knows it; 16 bytes keep the alignment operator new promises. Aligned
// new and delete keep the C++ runtime's own versions, which pair up by
// themselves.
#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Blocks from this size up are kept, at most kSlots of them and kKeepBytes in
// all; a block that does not fit goes back to the heap.
constexpr std::size_t kSmallestKept = 16 * 1024;
constexpr std::size_t kKeepBytes = 64 * 1024 * 1024;
constexpr int kSlots = 128;
constexpr std::size_t kHeader = 16;

struct Slot {
  std::size_t bytes;  // 0: empty
  void* block;        // as malloc returned it, header included
};

// Constant-initialised, so that allocations made while the module's statics
// are being built find it ready.
struct KeptBlocks {
  SRWLOCK lock = SRWLOCK_INIT;
  std::size_t kept = 0;
  Slot slots[kSlots] = {};

  ~KeptBlocks() {
    for (Slot& s : slots) {
      if (s.bytes != 0) std::free(s.block);
      s = Slot{0, nullptr};
    }
    kept = 0;
  }
};

KeptBlocks kept_blocks;

void* take_kept(std::size_t bytes) noexcept {
  void* block = nullptr;
  AcquireSRWLockExclusive(&kept_blocks.lock);
  for (Slot& s : kept_blocks.slots) {
    if (s.bytes == bytes) {
      block = s.block;
      s = Slot{0, nullptr};
      kept_blocks.kept -= bytes;
      break;
    }
  }
  ReleaseSRWLockExclusive(&kept_blocks.lock);
  return block;
}

bool keep(void* block, std::size_t bytes) noexcept {
  bool kept = false;
  AcquireSRWLockExclusive(&kept_blocks.lock);
  if (kept_blocks.kept + bytes <= kKeepBytes) {
    for (Slot& s : kept_blocks.slots) {
      if (s.bytes == 0) {
        s = Slot{bytes, block};
        kept_blocks.kept += bytes;
        kept = true;
        break;
      }
    }
  }
  ReleaseSRWLockExclusive(&kept_blocks.lock);
  return kept;
}

void* allocate(std::size_t bytes) noexcept {
  if (bytes > static_cast<std::size_t>(-1) - kHeader) return nullptr;
  void* block = bytes >= kSmallestKept ? take_kept(bytes) : nullptr;
  if (block == nullptr) block = std::malloc(kHeader + bytes);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = bytes;
  return static_cast<std::byte*>(block) + kHeader;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<std::byte*>(p) - kHeader;
  const std::size_t bytes = *static_cast<const std::size_t*>(block);
  if (bytes >= kSmallestKept && keep(block, bytes)) return;
  std::free(block);
}

void* allocate_or_throw(std::size_t bytes) {
  for (;;) {
    if (void* p = allocate(bytes)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate_or_throw(bytes); }
void* operator new[](std::size_t bytes) { return allocate_or_throw(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
