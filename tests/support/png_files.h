#pragma once
// Logo files for tests: the real PNGs in tests/data/brand/, and the same files
// grown to an exact byte size or given another header size (valid chunks with
// correct CRCs, so only the property under test differs).
#include <cstdint>
#include <string>
#include <vector>

#include "core/atomic_file.h"

namespace varnisk::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes brand_test_file(const std::string& name) {
  auto text = core::read_whole_file(std::string(VARNISK_SOURCE_DIR) + "/tests/data/brand/" + name);
  return text ? Bytes(text->begin(), text->end()) : Bytes{};
}

inline std::uint32_t png_crc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

inline void put_u32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A private ancillary chunk before IEND pads the file to exactly `size` bytes.
inline Bytes png_of_size(Bytes png, std::size_t size) {
  const std::size_t iend = png.size() - 12;
  const std::size_t data = size - png.size() - 12;
  Bytes chunk(12 + data, 0);
  put_u32(chunk, 0, static_cast<std::uint32_t>(data));
  chunk[4] = 'v', chunk[5] = 'a', chunk[6] = 'R', chunk[7] = 'n';
  put_u32(chunk, 8 + data, png_crc(chunk.data() + 4, 4 + data));
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(iend), chunk.begin(), chunk.end());
  return png;
}

// The same file with another width and height in its header.
inline Bytes png_with_header_size(Bytes png, std::uint32_t width, std::uint32_t height) {
  put_u32(png, 16, width);
  put_u32(png, 20, height);
  put_u32(png, 29, png_crc(png.data() + 12, 17));
  return png;
}

}  // namespace varnisk::testing
