#pragma once
// The keys a controller may press, by the code names of web keyboard events
// ("KeyA", "Enter", "ArrowLeft"), with each key's macOS virtual key code, its
// Windows code and its Linux input-event code. This desktop injects by the
// Linux code; the Windows code is kept for the same lookups on the page side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace varnisk::meetings {

struct KeyRow {
  std::string_view name;
  std::uint16_t mac;      // 0xFFFF where macOS has no such key
  std::uint16_t windows;  // 0xE0xx: virtual-key code xx; otherwise a set-1 scan code
  std::uint16_t linux_code;
};

inline constexpr std::size_t kKeyRowCount = 111;

std::span<const KeyRow> key_table();

// The Windows reading of a row: a virtual-key code or a scan code.
struct VirtualKey {
  std::uint8_t code;
  bool operator==(const VirtualKey&) const = default;
};
struct ScanCode {
  std::uint16_t code;
  bool operator==(const ScanCode&) const = default;
};
using MappedKey = std::variant<VirtualKey, ScanCode>;

// The row named exactly `name` (case matters), or none.
const KeyRow* find_key(std::string_view name);
std::optional<MappedKey> map_key_code(std::string_view name);
std::optional<std::uint16_t> linux_key_code(std::string_view name);

}  // namespace varnisk::meetings
