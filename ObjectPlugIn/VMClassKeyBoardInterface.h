// TVMKeyBoardInterface: turns the host window's keyboard messages (Win32 numbering, see
// VMKeyCodes.h) into BIOS key words and flag bytes and hands them to the keyboard device.
#pragma once

#include <cstdint>

#include "VMClassHardware.h"

class TVMKeyBoard;

class TVMKeyBoardInterface : public TVMHardware {
 public:
  TVMKeyBoardInterface();

  // WM_CHAR: queues scan code × 256 + character, waiting for room in a full buffer.
  void handleChar(uint32_t ch, uint32_t lParam);
  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP: keys without a character, Alt and
  // Ctrl with letters, and the flag bytes.
  void handleKey(uint32_t msg, uint32_t vk, uint32_t lParam);
  // Rewrites the key-flag byte from the message and the shift-flag byte from the keys the
  // host reports held. The window calls it on focus with msg = WM_KEYUP.
  void updateShiftState(uint32_t msg, uint32_t vk, uint32_t lParam);

  bool isShiftDown() const;
  bool isAltDown() const;
  bool isCtrlDown() const;

  // Set by TVMKeyBoard::setKeyBoardInterface; not owned.
  TVMKeyBoard* FVMKeyBoard = nullptr;
};
