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

namespace {
constexpr uint32_t VK_CANCEL = 0x03;    // Ctrl+Break
constexpr uint32_t VK_SNAPSHOT = 0x2C;  // Print Screen

// Keys whose key-down no character follows: the shifts and locks, the cursor block, the
// function keys, Pause.
bool givesNoCharacter(uint32_t vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_PAUSE:
    case VK_CANCEL:
    case VK_SNAPSHOT:
    case VK_INSERT:
    case VK_DELETE: return true;
    default: return (vk >= VK_PRIOR && vk <= VK_DOWN) || (vk >= VK_F1 && vk <= VK_F12);
  }
}

// Ctrl+Break: the host's own key for it, or Pause with Ctrl held.
bool isBreakKey(uint32_t vk, bool ctrl) {
  return vk == VK_CANCEL || (vk == VK_PAUSE && ctrl);
}

// The set-1 scan codes a PC keyboard sends for the key: the make code, or the break code
// (make + 80h), E0-prefixed for the extended keys. Pause sends its six bytes on the press
// and nothing on the release; Ctrl+Break is E0 46 / E0 C6; Print Screen E0 2A E0 37 and
// E0 B7 E0 AA. Num Lock, which the host marks extended, is a plain key on a PC.
void addScanCodes(TVMKeyEvent& e, uint32_t vk, uint32_t lParam, bool down, bool ctrl) {
  const uint8_t release = down ? 0x00 : 0x80;
  if (isBreakKey(vk, ctrl)) {
    for (uint8_t b : {uint8_t{0xE0}, static_cast<uint8_t>(0x46 | release)}) e.addByte(b);
    return;
  }
  if (vk == VK_PAUSE) {
    if (down)
      for (uint8_t b : {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}) e.addByte(b);
    return;
  }
  if (vk == VK_SNAPSHOT) {
    const uint8_t seq[2][4] = {{0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}};
    for (uint8_t b : seq[down ? 0 : 1]) e.addByte(b);
    return;
  }
  const uint8_t scan = scanCodeOf(lParam) & 0x7F;
  if (scan == 0) return;
  if ((lParam & (1u << 24)) != 0 && vk != VK_NUMLOCK) e.addByte(0xE0);
  e.addByte(static_cast<uint8_t>(scan | release));
}
}  // namespace

void TVMKeyBoardInterface::handleChar(uint32_t ch, uint32_t lParam) {
  if (FVMKeyBoard == nullptr) return;
  const uint16_t word = static_cast<uint16_t>(keyWord(lParam) + ch);  // C < 256 (ANSI)
  for (int attempt = 0; attempt < HandleCharTries; ++attempt) {
    if (FVMKeyBoard->queueWord(word, scanCodeOf(lParam))) return;
    currentHost().sleepMs(HandleCharRetryMs);
  }
}

void TVMKeyBoardInterface::handleKey(uint32_t msg, uint32_t vk, uint32_t lParam) {
  if (FVMKeyBoard == nullptr) return;
  TVMKeyEvent e;
  const bool down = isKeyDown(msg);
  if (!down) {
    computeFlags(msg, vk, e);
    addScanCodes(e, vk, lParam, false, isCtrlDown());
    FVMKeyBoard->queueEvent(e);
    return;
  }
  // Key words made here are offered once: a full buffer loses them, the scan codes still go.
  const uint16_t k = keyWord(lParam);
  if (vk == VK_ESCAPE || (vk >= VK_PRIOR && vk <= VK_DOWN)) {
    e.addWord(k);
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
    e.addWord(word);
  } else {
    computeFlags(msg, vk, e);
    if (vk >= 'A' && vk <= 'Z') {
      if (isAltDown()) e.addWord(k);
      // Ctrl with a letter gives the control code 01h to 1Ah.
      if (isCtrlDown()) e.addWord(static_cast<uint16_t>(k + vk - 0x40));
    }
  }
  const bool ctrl = isCtrlDown();
  if (isBreakKey(vk, ctrl)) e.Action = TVMKeyBiosAction::Break;
  if (vk == VK_DELETE && ctrl && isAltDown()) e.Action = TVMKeyBiosAction::Reboot;
  addScanCodes(e, vk, lParam, true, ctrl);
  if (!givesNoCharacter(vk)) {
    e.Open = true;
    e.OpenUntil = FVMKeyBoard->machineNow() + TVMKeyBoard::OpenWaitNs;
  }
  if (!FVMKeyBoard->queueEvent(e)) {
    e.WordCount = 0;
    FVMKeyBoard->queueEvent(e);
  }
}

void TVMKeyBoardInterface::computeFlags(uint32_t msg, uint32_t vk, TVMKeyEvent& e) {
  uint8_t keyFlags = 0;
  if (isKeyDown(msg)) {
    for (const TFlagBit& entry : KeyFlagBits)
      if (entry.VirtualKey == vk) keyFlags = entry.Bit;
  }
  uint8_t shiftFlags = 0;
  IVMHost& host = currentHost();
  for (const TFlagBit& entry : ShiftFlagBits)
    if (host.getKeyState(static_cast<int>(entry.VirtualKey)) < 0) shiftFlags |= entry.Bit;
  FShiftFlags = shiftFlags;
  e.HasFlags = true;
  e.ShiftFlags = shiftFlags;
  e.KeyFlags = keyFlags;
}

void TVMKeyBoardInterface::updateShiftState(uint32_t msg, uint32_t vk, uint32_t /*lParam*/) {
  if (FVMKeyBoard == nullptr) return;
  TVMKeyEvent e;
  computeFlags(msg, vk, e);
  FVMKeyBoard->setKeyFlags(e.KeyFlags);
  FVMKeyBoard->setShiftFlags(e.ShiftFlags);
  // Keys still on their way carry older flags: these follow them.
  FVMKeyBoard->queueEvent(e);
}

bool TVMKeyBoardInterface::isShiftDown() const {
  return (FShiftFlags & 0x03) != 0;
}

bool TVMKeyBoardInterface::isAltDown() const {
  return (FShiftFlags & 0x08) != 0;
}

bool TVMKeyBoardInterface::isCtrlDown() const {
  return (FShiftFlags & 0x04) != 0;
}
