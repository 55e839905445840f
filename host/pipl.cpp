/*
 * Serialises the module's identity constants into the bytes of the registration record. pipl_bytes
 * writes the header and then the properties through a PiplWriter, which appends to a single
 * vector, and finally moves that vector out. Lengths go in ahead of the data, so the length passed
 * to property must agree with what its fill callback then writes.
 */
#include "host/pipl.h"

#include <cstring>
#include <string_view>

#include "host/effect_api_support.h"
#include "host/identity.h"

namespace ostrel {

namespace {

// The array of five is four characters and the terminator, so a key of another length does not
// compile.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return api::four_char_code(code[0], code[1], code[2], code[3]);
}

class PiplWriter {
 public:
  // Low byte first; bits above 16 are dropped.
  void u16(std::uint32_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  // Low half first, so 0x00080601 becomes 01 06 08 00.
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }

  // One property: data as produced by `fill`, its length as counted, padded.
  template <typename Fill>
  void property(const char (&key)[5], std::uint32_t counted_length, Fill fill) {
    u32(fourcc("8BIM"));
    u32(fourcc(key));
    u32(0);
    u32(counted_length);
    // Padding is measured from the start of the data, not of the record, whose 10-byte header
    // would shift the count by two.
    const std::size_t start = bytes_.size();
    fill();
    while ((bytes_.size() - start) % 4 != 0) bytes_.push_back(0);
  }

  void raw(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void byte(std::uint8_t b) { bytes_.push_back(b); }

  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Rounds up to a multiple of 4: 4 stays 4 and 14 becomes 16.
constexpr std::uint32_t padded(std::size_t n) { return static_cast<std::uint32_t>((n + 3) / 4 * 4); }

// A length-prefixed string property: length byte, characters, zero padding.
void pascal_property(PiplWriter& w, const char (&key)[5], std::string_view s) {
  // The counted length includes the padding: the 13 characters of the display name and the length
  // byte make 14, counted as 16. One length byte limits the string to 255 characters.
  w.property(key, padded(1 + s.size()), [&] {
    w.byte(static_cast<std::uint8_t>(s.size()));
    w.raw(s);
  });
}

}  // namespace

std::vector<std::uint8_t> pipl_bytes() {
  namespace id = identity;
  PiplWriter w;
  w.u16(1);
  w.u32(0);
  // Must equal the number of property calls that follow; adding or removing one means changing the
  // constant as well.
  w.u32(kPiplPropertyCount);

  w.property("kind", 4, [&] { w.u32(static_cast<std::uint32_t>(id::kKind)); });
  pascal_property(w, "name", id::kDisplayName);
  pascal_property(w, "catg", id::kCategory);
  const std::string_view entry = id::kEntryPoint;
  // The entry point as a zero-terminated string, padded.
  w.property("8664", padded(entry.size() + 1), [&] {
    w.raw(entry);
    // A string_view leaves out the terminator, so it is written here, and the length above allows
    // for it.
    w.byte(0);
  });
  w.property("ePVR", 4, [&] {
    w.u16(static_cast<std::uint32_t>(id::kRecordVersionMajor));
    w.u16(static_cast<std::uint32_t>(id::kRecordVersionMinor));
  });
  w.property("eSVR", 4, [&] {
    w.u16(static_cast<std::uint32_t>(id::kApiVersionMajor));
    w.u16(static_cast<std::uint32_t>(id::kApiVersionMinor));
  });
  w.property("eVER", 4, [&] { w.u32(id::kVersion); });
  // The information flags are 16 bits; the two padding bytes are not counted.
  w.property("eINF", 2, [&] { w.u16(static_cast<std::uint32_t>(id::kInfoFlags)); });
  w.property("eGLO", 4, [&] { w.u32(static_cast<std::uint32_t>(id::kOutFlags)); });
  w.property("eGL2", 4, [&] { w.u32(static_cast<std::uint32_t>(id::kOutFlags2)); });
  pascal_property(w, "eMNA", id::kMatchName);
  w.property("aeFL", 4, [&] { w.u32(0); });  // reserved information, unused here
  pascal_property(w, "eURL", id::kSupportUrl);
  return w.take();
}

}  // namespace ostrel
