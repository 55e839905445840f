// The registration record: the bytes of the module's "PIPL" resource.
//
// Layout: a 10-byte header (16-bit 1, 32-bit list version 0, 32-bit property
// count), then the properties back to back. A property is vendor '8BIM', key,
// id 0, data length, then the data padded with zeros to a multiple of 4.
// Integers are little-endian; a four-character code is a 32-bit value whose
// first character is the most significant byte, so its characters appear
// reversed in the bytes. The bytes come from the same identity constants as
// the registration call and global set-up.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrel {

inline constexpr int kPiplResourceId = 16000;
inline constexpr const char* kPiplResourceType = "PIPL";
inline constexpr int kPiplLanguage = 1033;  // English (United States)
inline constexpr std::uint32_t kPiplPropertyCount = 13;

std::vector<std::uint8_t> pipl_bytes();

}  // namespace ostrel
