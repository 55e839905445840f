/*
 * Compares the PiPL resource bytes from pipl_bytes() with a record written out by hand, then walks
 * the same bytes as a reader would. The first test pins every byte; the second relies on the
 * length fields, stepping from one property to the next until the end.
 */
#include "host/pipl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// The expected record, written out property by property from the layout (not
// from the builder): little-endian integers, four-character codes reversed.
std::vector<std::uint8_t> expected_record() {
  std::vector<std::uint8_t> b;
  const auto u16 = [&](unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const auto bytes = [&](const std::string& s) { b.insert(b.end(), s.begin(), s.end()); };
  // A property head takes 16 bytes: marker, key, a zero and the data length. The length does not
  // count the head itself.
  const auto head = [&](const char* reversed_key, std::uint32_t length) {
    bytes("MIB8");
    bytes(reversed_key);
    u32(0);
    u32(length);
  };
  u16(1);
  u32(0);
  u32(13);
  head("dnik", 4), bytes("TKFe");
  // A length byte and 13 characters make 14 bytes, so two zeros fill the announced 16; "Stylize"
  // with its length byte is 8 and needs none.
  head("eman", 16), b.push_back(13), bytes("Ostrel Mosaic"), u16(0);
  head("gtac", 8), b.push_back(7), bytes("Stylize");
  head("4668", 12), bytes("EffectMain"), u16(0);
  head("RVPe", 4), u16(2), u16(0);
  head("RVSe", 4), u16(13), u16(29);
  head("REVe", 4), u32(0x00080601);
  head("FNIe", 2), u16(0), u16(0);
  head("OLGe", 4), u32(0);
  head("2LGe", 4), u32(0x08001408);
  head("ANMe", 16), b.push_back(13), bytes("Ostrel_Mosaic"), u16(0);
  head("LFea", 4), u32(0);
  head("LRUe", 4), u32(0);
  return b;
}

TEST(Pipl, BytesMatchTheLayout) {
  const std::vector<std::uint8_t> got = pipl_bytes();
  const std::vector<std::uint8_t> want = expected_record();
  // 10 bytes of header, 13 heads of 16 and 88 bytes of data give 306.
  ASSERT_EQ(got.size(), 298u + 8u);  // 298 plus the padded "Stylize" property
  EXPECT_EQ(got, want);
}

TEST(Pipl, PropertiesStartOnFourByteSteps) {
  const std::vector<std::uint8_t> b = pipl_bytes();
  const auto u32_at = [&](std::size_t o) {
    return static_cast<std::uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24);
  };
  std::size_t offset = 10;
  int count = 0;
  while (offset < b.size()) {
    EXPECT_EQ((offset - 10) % 4, 0u);
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset) + 4), "MIB8");
    const std::uint32_t length = u32_at(offset + 12);
    const std::string key(b.begin() + static_cast<long>(offset) + 4, b.begin() + static_cast<long>(offset) + 8);
    // 'eINF' counts 2 bytes of data yet occupies 4: 20 bytes in all.
    if (key == "FNIe") {
      EXPECT_EQ(length, 2u);
    }
    // Rounds the data up to a multiple of 4: length 2 advances 16 + 4, length 16 advances 16 + 16.
    offset += 16 + (length + 3) / 4 * 4;
    ++count;
  }
  EXPECT_EQ(offset, b.size());
  EXPECT_EQ(count, 13);
}

}  // namespace
}  // namespace ostrel
