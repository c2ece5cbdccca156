// The host keyboard translator: builds key words (scan code × 256 + character) and the two
// flag bytes from the window's key messages and hands them to the keyboard device.
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"

#include "Host/VMHost.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMKeyCodes.h"

namespace {
// A full buffer makes handleChar wait for the guest to read a key. It gives up after about
// one second (100 tries, 10 ms apart) and drops the character, so a guest that stops
// reading keys cannot freeze the window.
constexpr int HandleCharTries = 100;
constexpr uint32_t HandleCharRetryMs = 10;

struct TFlagBit {
  uint32_t VirtualKey;
  uint8_t Bit;
};

// Key flags (0x418): the one key of the latest key-down.
constexpr TFlagBit KeyFlagBits[] = {
    {VK_CONTROL, 0x01}, {VK_MENU, 0x02},    {VK_PAUSE, 0x08},  {VK_SCROLL, 0x10},
    {VK_NUMLOCK, 0x20}, {VK_CAPITAL, 0x40}, {VK_INSERT, 0x80},
};

// Shift flags (0x417): the keys held down now.
constexpr TFlagBit ShiftFlagBits[] = {
    {VK_RSHIFT, 0x01}, {VK_LSHIFT, 0x02},  {VK_CONTROL, 0x04}, {VK_MENU, 0x08},
    {VK_SCROLL, 0x10}, {VK_NUMLOCK, 0x20}, {VK_CAPITAL, 0x40}, {VK_INSERT, 0x80},
};

bool isKeyDown(uint32_t msg) {
  return msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
}

uint16_t keyWord(uint32_t lParam) {
  return static_cast<uint16_t>(scanCodeOf(lParam) << 8);
}
}  // namespace

TVMKeyBoardInterface::TVMKeyBoardInterface() {
  FName = "VMKeyBoardInterface";
}

void TVMKeyBoardInterface::handleChar(uint32_t ch, uint32_t lParam) {
  if (FVMKeyBoard == nullptr) return;
  const uint16_t word = static_cast<uint16_t>(keyWord(lParam) + ch);  // C < 256 (ANSI)
  for (int attempt = 0; attempt < HandleCharTries; ++attempt) {
    if (FVMKeyBoard->putKey(word)) return;
    currentHost().sleepMs(HandleCharRetryMs);
  }
}

void TVMKeyBoardInterface::handleKey(uint32_t msg, uint32_t vk, uint32_t lParam) {
  if (FVMKeyBoard == nullptr) return;
  if (!isKeyDown(msg)) {
    updateShiftState(msg, vk, lParam);
    return;
  }
  // Keys queued here are offered once: a full buffer loses them.
  const uint16_t k = keyWord(lParam);
  if (vk == VK_ESCAPE || (vk >= VK_PRIOR && vk <= VK_DOWN)) {
    FVMKeyBoard->putKey(k);
  } else if (vk >= VK_F1 && vk <= VK_F12) {
    // Shift wins over Alt, Alt over Ctrl; the offset is added to the scan-code byte.
    uint16_t word = k;
    if (isShiftDown()) {
      word = static_cast<uint16_t>(k + 0x1900);
    } else if (isAltDown()) {
      word = static_cast<uint16_t>(k + 0x2D00);
    } else if (isCtrlDown()) {
      word = static_cast<uint16_t>(k + 0x2300);
    }
    FVMKeyBoard->putKey(word);
  } else {
    updateShiftState(msg, vk, lParam);
    if (vk >= 'A' && vk <= 'Z') {
      if (isAltDown()) FVMKeyBoard->putKey(k);
      // Ctrl with a letter gives the control code 01h to 1Ah.
      if (isCtrlDown()) FVMKeyBoard->putKey(static_cast<uint16_t>(k + vk - 0x40));
    }
  }
}

void TVMKeyBoardInterface::updateShiftState(uint32_t msg, uint32_t vk, uint32_t /*lParam*/) {
  if (FVMKeyBoard == nullptr) return;
  uint8_t keyFlags = 0;
  if (isKeyDown(msg)) {
    for (const TFlagBit& entry : KeyFlagBits)
      if (entry.VirtualKey == vk) keyFlags = entry.Bit;
  }
  FVMKeyBoard->setKeyFlags(keyFlags);

  uint8_t shiftFlags = 0;
  IVMHost& host = currentHost();
  for (const TFlagBit& entry : ShiftFlagBits)
    if (host.getKeyState(static_cast<int>(entry.VirtualKey)) < 0) shiftFlags |= entry.Bit;
  FVMKeyBoard->setShiftFlags(shiftFlags);
}

bool TVMKeyBoardInterface::isShiftDown() const {
  return FVMKeyBoard != nullptr && (FVMKeyBoard->getShiftFlags() & 0x03) != 0;
}

bool TVMKeyBoardInterface::isAltDown() const {
  return FVMKeyBoard != nullptr && (FVMKeyBoard->getShiftFlags() & 0x08) != 0;
}

bool TVMKeyBoardInterface::isCtrlDown() const {
  return FVMKeyBoard != nullptr && (FVMKeyBoard->getShiftFlags() & 0x04) != 0;
}
