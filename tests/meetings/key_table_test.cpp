// The key table: names, the Windows reading and the Linux codes this desktop injects.
#include "meetings/key_table.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <map>
#include <set>
#include <string>

namespace varnisk::meetings {
namespace {

TEST(KeyTable, HoldsEachOfTheNamedKeysOnce) {
  // Checked together with the uniqueness below: the right count alone would still pass if one key
  // were listed twice and another left out.
  ASSERT_EQ(key_table().size(), kKeyRowCount);
  std::set<std::string_view> names;
  std::set<std::uint16_t> linux_codes;
  for (const auto& row : key_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Two names with one Linux code would be indistinguishable once injected, so a duplicate here
    // is an error even when the names differ.
    EXPECT_TRUE(linux_codes.insert(row.linux_code).second) << row.name << " shares its Linux code";
  }
}

// The Linux column against the kernel's own names for the keys.
TEST(KeyTable, LinuxCodesAreTheKernelsInputEventCodes) {
  // A sample, not the whole table: F2 and KeyB, for instance, are absent, so a wrong code there is
  // not caught by this test. Add a row here when a key's code needs pinning to the kernel header.
  const std::map<std::string_view, int> kernel{
      {"KeyA", KEY_A}, {"KeyQ", KEY_Q}, {"KeyZ", KEY_Z}, {"KeyM", KEY_M}, {"Digit1", KEY_1}, {"Digit0", KEY_0},
      {"Enter", KEY_ENTER}, {"Escape", KEY_ESC}, {"Backspace", KEY_BACKSPACE}, {"Tab", KEY_TAB},
      {"Space", KEY_SPACE}, {"Minus", KEY_MINUS}, {"Equal", KEY_EQUAL}, {"BracketLeft", KEY_LEFTBRACE},
      {"BracketRight", KEY_RIGHTBRACE}, {"Backslash", KEY_BACKSLASH}, {"IntlBackslash", KEY_102ND},
      {"Semicolon", KEY_SEMICOLON}, {"Quote", KEY_APOSTROPHE}, {"Backquote", KEY_GRAVE}, {"Comma", KEY_COMMA},
      {"Period", KEY_DOT}, {"Slash", KEY_SLASH}, {"CapsLock", KEY_CAPSLOCK}, {"IntlRo", KEY_RO},
      {"IntlYen", KEY_YEN}, {"F1", KEY_F1}, {"F10", KEY_F10}, {"F11", KEY_F11}, {"F12", KEY_F12},
      {"F13", KEY_F13}, {"F15", KEY_F15}, {"Insert", KEY_INSERT}, {"Home", KEY_HOME}, {"PageUp", KEY_PAGEUP},
      {"Delete", KEY_DELETE}, {"End", KEY_END}, {"PageDown", KEY_PAGEDOWN}, {"ArrowRight", KEY_RIGHT},
      {"ArrowLeft", KEY_LEFT}, {"ArrowDown", KEY_DOWN}, {"ArrowUp", KEY_UP}, {"NumLock", KEY_NUMLOCK},
      {"NumpadDivide", KEY_KPSLASH}, {"NumpadMultiply", KEY_KPASTERISK}, {"NumpadSubtract", KEY_KPMINUS},
      {"NumpadAdd", KEY_KPPLUS}, {"NumpadEnter", KEY_KPENTER}, {"NumpadDecimal", KEY_KPDOT},
      {"NumpadEqual", KEY_KPEQUAL}, {"Numpad0", KEY_KP0}, {"Numpad5", KEY_KP5}, {"Numpad9", KEY_KP9},
      {"ShiftLeft", KEY_LEFTSHIFT}, {"ShiftRight", KEY_RIGHTSHIFT}, {"ControlLeft", KEY_LEFTCTRL},
      {"ControlRight", KEY_RIGHTCTRL}, {"AltLeft", KEY_LEFTALT}, {"AltRight", KEY_RIGHTALT},
      {"MetaLeft", KEY_LEFTMETA}, {"MetaRight", KEY_RIGHTMETA}, {"ContextMenu", KEY_COMPOSE},
      {"PrintScreen", KEY_SYSRQ}, {"ScrollLock", KEY_SCROLLLOCK}, {"Pause", KEY_PAUSE}};
  for (const auto& [name, code] : kernel) EXPECT_EQ(linux_key_code(name), code) << name;
}

// Set-1 scan codes and the kernel's codes agree for the keys of the original
// keyboard; the two columns are checked against each other everywhere else.
TEST(KeyTable, ScanCodesAgreeWithTheLinuxColumnOutsideTheKnownExceptions) {
  // Keys whose scan code is known to differ from the kernel's code. NumpadEnter must be here: it
  // shares scan code 0x1C with Enter, while the table keeps Linux codes unique, so both cannot
  // match.
  const std::set<std::string_view> differ{"IntlRo", "IntlYen", "F13", "F14", "F15", "NumpadEnter", "NumpadEqual"};
  for (const auto& row : key_table()) {
    const auto mapped = map_key_code(row.name);
    // Has to stop the test, because the next line dereferences the optional. It also demands a
    // Windows reading for every row of the table.
    ASSERT_TRUE(mapped) << row.name;
    const auto* scan = std::get_if<ScanCode>(&*mapped);
    // A null scan means the key maps to a virtual key, whose numbers are not comparable with the
    // Linux column. The rest must be equal: KeyA is 0x1E, which is 30, the same as KEY_A.
    if (!scan || differ.contains(row.name)) continue;
    EXPECT_EQ(scan->code, row.linux_code) << row.name;
  }
}

TEST(KeyTable, WindowsReading) {
  // The comparison covers the kind of code as well as its number, so ScanCode 0x25 would not
  // satisfy the VirtualKey 0x25 expected for ArrowLeft. A name that is not matched exactly, down
  // to a trailing space, gives nullopt.
  struct Case {
    const char* name;
    std::optional<MappedKey> mapped;
  } cases[] = {
      {"KeyA", ScanCode{0x1E}},
      {"Enter", ScanCode{0x1C}},
      {"NumpadEnter", ScanCode{0x1C}},  // the same scan code as Enter
      {"ArrowLeft", VirtualKey{0x25}},
      {"ControlRight", VirtualKey{0xA3}},
      {"Pause", VirtualKey{0x13}},
      {"ScrollLock", ScanCode{0x46}},
      {"keya", std::nullopt},  // names are case-sensitive
      {"", std::nullopt},
      {"KeyA ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(map_key_code(c.name), c.mapped) << c.name;
  const std::set<std::string_view> without_mac{"PrintScreen", "ScrollLock", "Pause"};
  // Works in both directions: a row outside the set fails if it holds 0xFFFF, and a row in the set
  // fails if it holds anything else. Giving one of these keys a Mac code therefore means removing
  // it from the set too.
  for (const auto& row : key_table()) EXPECT_EQ(row.mac == 0xFFFF, without_mac.contains(row.name)) << row.name;
}

}  // namespace
}  // namespace varnisk::meetings
