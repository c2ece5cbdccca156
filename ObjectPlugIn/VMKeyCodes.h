// Keyboard message numbers and virtual-key codes, as the keyboard translator takes them.
// The values are the Win32 ones, so every host backend (SDL window, headless script,
// terminal) produces the same messages a Windows window procedure would receive.
#pragma once

#include <cstdint>

// Messages.
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;

// Virtual-key codes. Letters are 41h-5Ah ('A'-'Z'), digits 30h-39h ('0'-'9').
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;  // Alt
constexpr uint32_t VK_PAUSE = 0x13;
constexpr uint32_t VK_CAPITAL = 0x14;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;  // Page Up
constexpr uint32_t VK_NEXT = 0x22;   // Page Down
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_INSERT = 0x2D;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_F1 = 0x70;
constexpr uint32_t VK_F12 = 0x7B;
constexpr uint32_t VK_NUMLOCK = 0x90;
constexpr uint32_t VK_SCROLL = 0x91;
constexpr uint32_t VK_LSHIFT = 0xA0;
constexpr uint32_t VK_RSHIFT = 0xA1;
constexpr uint32_t VK_LCONTROL = 0xA2;
constexpr uint32_t VK_RCONTROL = 0xA3;
constexpr uint32_t VK_LMENU = 0xA4;
constexpr uint32_t VK_RMENU = 0xA5;

// lParam of a key message: repeat count in bits 0-15, the OEM (PC set-1) scan code in
// bits 16-23, the extended-key flag in bit 24, the previous-state bit in 30 and the
// transition bit in 31 (set for key-up messages).
constexpr uint32_t makeKeyLParam(uint8_t scanCode, bool extended = false, bool keyUp = false) {
  return 1u | (static_cast<uint32_t>(scanCode) << 16) | (extended ? 1u << 24 : 0u) |
         (keyUp ? (1u << 30) | (1u << 31) : 0u);
}
constexpr uint8_t scanCodeOf(uint32_t lParam) {
  return static_cast<uint8_t>(lParam >> 16);
}
// lParam bit 29: Alt was held (the context code of the WM_SYS messages).
constexpr uint32_t KeyAltContextBit = 1u << 29;

// The letter keys' virtual-key codes are their capital letters.
constexpr bool vmIsLetterKey(uint32_t virtualKey) {
  return virtualKey >= 'A' && virtualKey <= 'Z';
}
