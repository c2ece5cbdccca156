// TVMKeyBoardInterface: turns the host window's keyboard messages (Win32 numbering, see
// VMKeyCodes.h) into key presses and releases for the keyboard device: the scan codes a PC
// keyboard sends, with the BIOS key words and flag bytes the BIOS commits for them.
#pragma once

#include <cstdint>

#include "VMClassHardware.h"

class TVMKeyBoard;
struct TVMKeyEvent;

class TVMKeyBoardInterface : public TVMHardware {
 public:
  TVMKeyBoardInterface();

  // WM_CHAR: queues scan code × 256 + character with its key's press, waiting for room
  // while the ring and the words on their way fill it.
  void handleChar(uint32_t ch, uint32_t lParam);
  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP: keys without a character, Alt and
  // Ctrl with letters, and the flag bytes.
  void handleKey(uint32_t msg, uint32_t vk, uint32_t lParam);
  // Rewrites the key-flag byte from the message and the shift-flag byte from the keys the
  // host reports held, at once. The window calls it on focus with msg = WM_KEYUP.
  void updateShiftState(uint32_t msg, uint32_t vk, uint32_t lParam);

  // The modifiers as the host last reported them (the guest's own flag bytes follow them
  // once the BIOS has taken the keys).
  bool isShiftDown() const;
  bool isAltDown() const;
  bool isCtrlDown() const;

  // Set by TVMKeyBoard::setKeyBoardInterface; not owned.
  TVMKeyBoard* FVMKeyBoard = nullptr;

 private:
  // The flag bytes for this message: the key-flag byte from the message, the shift-flag
  // byte from the keys the host reports held.
  void computeFlags(uint32_t msg, uint32_t vk, TVMKeyEvent& e);
  uint8_t FShiftFlags = 0;
};
