// Key tables shared by every host front end: named PC keys (virtual-key code, set-1 scan
// code, extended flag), the US layout's typed characters, and CP437 <-> Unicode text.
// No window-system header here: the SDL window, headless runner and terminal all use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// A key of the PC keyboard as the key messages carry it (see ObjectPlugIn/VMKeyCodes.h).
struct TVMKeyInfo {
  std::string_view Name;  // "F1", "Up", "PgDn", "Enter", "A", "1", ...
  uint8_t VirtualKey = 0;
  uint8_t ScanCode = 0;   // PC set-1 make code
  bool Extended = false;  // the lParam extended-key bit (grey cursor block, right Ctrl/Alt)
};

// Every named key (the modifiers carry the generic VK_SHIFT/VK_CONTROL/VK_MENU that key
// messages carry; left and right differ in scan code or extended flag): Esc, F1..F12, Up, Down,
// Left, Right, Home, End, PgUp, PgDn, Ins, Del, Enter, Tab, Backspace, Space, Shift, RShift, Ctrl,
// RCtrl, Alt, RAlt, CapsLock, NumLock, ScrollLock, Pause, the letters A..Z and the digits 0..9.
std::span<const TVMKeyInfo> vmNamedKeys();

// Looks a key up by name, ignoring case; also accepts a few aliases (Escape, Return,
// PageUp, PageDown, Insert, Delete, BS, Control, Menu). nullptr when unknown.
const TVMKeyInfo* vmFindKey(std::string_view name);

// The key for a virtual-key code (the first one in the table). nullptr when unknown.
const TVMKeyInfo* vmFindKeyByVirtualKey(uint32_t virtualKey);

// How a character is typed on a US keyboard.
struct TVMCharKey {
  uint8_t VirtualKey = 0;
  uint8_t ScanCode = 0;
  bool Shift = false;  // Shift held while the key is pressed
};

// Printable ASCII (20h..7Eh) and the control characters of single keys: 0Dh Enter,
// 09h Tab, 08h Backspace, 1Bh Esc. Anything else has no key on a US keyboard.
std::optional<TVMCharKey> vmCharKey(uint8_t ch);

// CP437: the glyph a byte shows on screen. 00h maps to U+0000, 01h..1Fh and 7Fh to their
// display glyphs (smileys, arrows, house).
char32_t vmCp437ToUnicode(uint8_t ch);
// The reverse: ASCII and control codes map to themselves, other characters to their CP437
// byte; nullopt when CP437 lacks the character.
std::optional<uint8_t> vmUnicodeToCp437(char32_t ch);

// Appends the UTF-8 encoding of a code point.
void vmAppendUtf8(std::string& out, char32_t ch);
// A row of screen bytes as UTF-8; byte 00h becomes a space.
std::string vmCp437ToUtf8(std::string_view cp437);
// UTF-8 text as CP437 bytes; characters CP437 lacks and malformed bytes become
// `replacement`.
std::string vmUtf8ToCp437(std::string_view utf8, char replacement = '?');
