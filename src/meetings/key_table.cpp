/*
 * Looks up keys by name in one constant table that holds a code per platform. Both lookups go
 * through find_key and then read one column of the row: map_key_code the Windows one, which
 * within_limits uses to accept a key name, and linux_key_code the one Injection sends. The table
 * never changes after compilation, so it needs no lock. Its size is fixed by kKeyRowCount, which
 * has to change with the rows: one row too many does not compile, while a count set too high
 * leaves rows with an empty name that an empty key name would match.
 */
#include "meetings/key_table.h"

#include <array>

namespace varnisk::meetings {
namespace {

// Zero cannot mean "no key" in this column, because KeyA has code 0x00.
constexpr std::uint16_t kNoMacKey = 0xFFFF;
// Marks a Windows code as a virtual key through its high byte: vk(0x21) is 0xE021. The code must
// fit in 8 bits, as vk(0x100) would give 0xE100, which map_key_code reads as a scan code.
constexpr std::uint16_t vk(std::uint16_t code) { return static_cast<std::uint16_t>(0xE000 | code); }

// name, macOS, Windows, Linux
constexpr std::array<KeyRow, kKeyRowCount> kKeys{{
    // letters
    {"KeyA", 0x00, 0x1E, 30}, {"KeyB", 0x0B, 0x30, 48}, {"KeyC", 0x08, 0x2E, 46}, {"KeyD", 0x02, 0x20, 32},
    {"KeyE", 0x0E, 0x12, 18}, {"KeyF", 0x03, 0x21, 33}, {"KeyG", 0x05, 0x22, 34}, {"KeyH", 0x04, 0x23, 35},
    {"KeyI", 0x22, 0x17, 23}, {"KeyJ", 0x26, 0x24, 36}, {"KeyK", 0x28, 0x25, 37}, {"KeyL", 0x25, 0x26, 38},
    {"KeyM", 0x2E, 0x32, 50}, {"KeyN", 0x2D, 0x31, 49}, {"KeyO", 0x1F, 0x18, 24}, {"KeyP", 0x23, 0x19, 25},
    {"KeyQ", 0x0C, 0x10, 16}, {"KeyR", 0x0F, 0x13, 19}, {"KeyS", 0x01, 0x1F, 31}, {"KeyT", 0x11, 0x14, 20},
    {"KeyU", 0x20, 0x16, 22}, {"KeyV", 0x09, 0x2F, 47}, {"KeyW", 0x0D, 0x11, 17}, {"KeyX", 0x07, 0x2D, 45},
    {"KeyY", 0x10, 0x15, 21}, {"KeyZ", 0x06, 0x2C, 44},
    // digits
    {"Digit1", 0x12, 0x02, 2}, {"Digit2", 0x13, 0x03, 3}, {"Digit3", 0x14, 0x04, 4}, {"Digit4", 0x15, 0x05, 5},
    {"Digit5", 0x17, 0x06, 6}, {"Digit6", 0x16, 0x07, 7}, {"Digit7", 0x1A, 0x08, 8}, {"Digit8", 0x1C, 0x09, 9},
    {"Digit9", 0x19, 0x0A, 10}, {"Digit0", 0x1D, 0x0B, 11},
    // editing and punctuation
    {"Enter", 0x24, 0x1C, 28}, {"Escape", 0x35, 0x01, 1}, {"Backspace", 0x33, 0x0E, 14}, {"Tab", 0x30, 0x0F, 15},
    {"Space", 0x31, 0x39, 57}, {"Minus", 0x1B, 0x0C, 12}, {"Equal", 0x18, 0x0D, 13},
    {"BracketLeft", 0x21, 0x1A, 26}, {"BracketRight", 0x1E, 0x1B, 27}, {"Backslash", 0x2A, 0x2B, 43},
    {"IntlBackslash", 0x0A, 0x56, 86}, {"Semicolon", 0x29, 0x27, 39}, {"Quote", 0x27, 0x28, 40},
    {"Backquote", 0x32, 0x29, 41}, {"Comma", 0x2B, 0x33, 51}, {"Period", 0x2F, 0x34, 52}, {"Slash", 0x2C, 0x35, 53},
    {"CapsLock", 0x39, 0x3A, 58}, {"IntlRo", 0x5E, 0x73, 89}, {"IntlYen", 0x5D, 0x7D, 124},
    // function keys
    {"F1", 0x7A, 0x3B, 59}, {"F2", 0x78, 0x3C, 60}, {"F3", 0x63, 0x3D, 61}, {"F4", 0x76, 0x3E, 62},
    {"F5", 0x60, 0x3F, 63}, {"F6", 0x61, 0x40, 64}, {"F7", 0x62, 0x41, 65}, {"F8", 0x64, 0x42, 66},
    {"F9", 0x65, 0x43, 67}, {"F10", 0x6D, 0x44, 68}, {"F11", 0x67, 0x57, 87}, {"F12", 0x6F, 0x58, 88},
    {"F13", 0x69, 0x64, 183}, {"F14", 0x6B, 0x65, 184}, {"F15", 0x71, 0x66, 185},
    // navigation
    {"Insert", 0x72, vk(0x2D), 110}, {"Home", 0x73, vk(0x24), 102}, {"PageUp", 0x74, vk(0x21), 104},
    {"Delete", 0x75, vk(0x2E), 111}, {"End", 0x77, vk(0x23), 107}, {"PageDown", 0x79, vk(0x22), 109},
    {"ArrowRight", 0x7C, vk(0x27), 106}, {"ArrowLeft", 0x7B, vk(0x25), 105}, {"ArrowDown", 0x7D, vk(0x28), 108},
    {"ArrowUp", 0x7E, vk(0x26), 103},
    // numeric keypad
    {"NumLock", 0x47, vk(0x90), 69}, {"NumpadDivide", 0x4B, vk(0x6F), 98}, {"NumpadMultiply", 0x43, 0x37, 55},
    {"NumpadSubtract", 0x4E, 0x4A, 74}, {"NumpadAdd", 0x45, 0x4E, 78}, {"NumpadEnter", 0x4C, 0x1C, 96},
    {"NumpadDecimal", 0x41, 0x53, 83}, {"NumpadEqual", 0x51, 0x59, 117}, {"Numpad0", 0x52, 0x52, 82},
    {"Numpad1", 0x53, 0x4F, 79}, {"Numpad2", 0x54, 0x50, 80}, {"Numpad3", 0x55, 0x51, 81},
    {"Numpad4", 0x56, 0x4B, 75}, {"Numpad5", 0x57, 0x4C, 76}, {"Numpad6", 0x58, 0x4D, 77},
    {"Numpad7", 0x59, 0x47, 71}, {"Numpad8", 0x5B, 0x48, 72}, {"Numpad9", 0x5C, 0x49, 73},
    // modifiers and system keys
    {"ShiftLeft", 0x38, 0x2A, 42}, {"ShiftRight", 0x3C, 0x36, 54}, {"ControlLeft", 0x3B, 0x1D, 29},
    {"ControlRight", 0x3E, vk(0xA3), 97}, {"AltLeft", 0x3A, 0x38, 56}, {"AltRight", 0x3D, vk(0xA5), 100},
    {"MetaLeft", 0x37, vk(0x5B), 125}, {"MetaRight", 0x36, vk(0x5C), 126}, {"ContextMenu", 0x6E, vk(0x5D), 127},
    {"PrintScreen", kNoMacKey, vk(0x2C), 99}, {"ScrollLock", kNoMacKey, 0x46, 70}, {"Pause", kNoMacKey, vk(0x13), 119},
}};

}  // namespace

std::span<const KeyRow> key_table() { return kKeys; }

// Compares row by row, at most 111 names. The pointer leads into the static table, so it stays
// valid and the caller must not free it.
const KeyRow* find_key(std::string_view name) {
  for (const auto& row : kKeys) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::optional<MappedKey> map_key_code(std::string_view name) {
  const KeyRow* row = find_key(name);
  if (!row) return std::nullopt;
  // PageUp holds 0xE021: the high byte is 0xE0, so the result is virtual key 0x21. KeyA holds
  // 0x001E and falls through to scan code 0x1E. A scan code of the form 0xE0xx therefore cannot be
  // stored in this column.
  if ((row->windows >> 8) == 0xE0) return MappedKey{VirtualKey{static_cast<std::uint8_t>(row->windows & 0xFF)}};
  return MappedKey{ScanCode{row->windows}};
}

std::optional<std::uint16_t> linux_key_code(std::string_view name) {
  const KeyRow* row = find_key(name);
  // No row lacks a Linux code, so none means only that the name is unknown. PrintScreen, which has
  // no macOS code, still gives 99.
  return row ? std::optional<std::uint16_t>(row->linux_code) : std::nullopt;
}

}  // namespace varnisk::meetings
