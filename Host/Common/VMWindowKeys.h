// The window's keyboard as Win32 key messages: which key messages and WM_CHARs a key event or
// a piece of typed text becomes, the way a Windows window procedure would see them. No SDL
// header here, so the rules can be tested without a display.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMKeyMap.h"

// The modifiers held when an event happened (either side counts).
struct TVMHostModifiers {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
  bool NumLock = false;  // the lock is on
};

// A key by the name the window's key table uses: the names of vmFindKey ("A", "F1", "Up",
// "RCtrl"...), one punctuation character ("-", ";", "/"...), and the keys VMKeyMap leaves out:
// "KP0".."KP9", "KP.", "KP/", "KP*", "KP-", "KP+", "KPEnter", "PrintScreen", "LWin", "RWin",
// "Apps", "<>". The digit and point keys of the keypad are cursor keys while Num Lock is
// off. nullptr for an unknown name.
const TVMKeyInfo* vmWindowKey(std::string_view name, bool numLock);

// The messages for one key going down (also a repeat) or up: WM_KEYDOWN / WM_KEYUP, or the
// WM_SYS forms while Alt is held and for F10 and Alt themselves; after a key-down the WM_CHAR
// that translating the key produces when it types no text: 0Dh Enter, 08h Backspace, 09h Tab,
// 1Bh Esc, and with Ctrl 01h-1Ah for the letters, 0Ah Enter, 7Fh Backspace, 1Bh-1Dh for
// [ \ ]. Nothing typed while Alt is held (Windows makes that a WM_SYSCHAR).
std::vector<TVMKeyMessage> vmKeyEventMessages(const TVMKeyInfo& key, bool down,
                                              const TVMHostModifiers& mods);

// The WM_CHARs for text the keyboard typed (UTF-8), with the scan code of the key that typed it.
// Characters that code page 437 lacks and control characters are dropped, and so is all text
// typed while Ctrl or Alt is held: a Windows window gets none there either.
std::vector<TVMKeyMessage> vmTextMessages(std::string_view utf8, uint8_t scanCode,
                                          const TVMHostModifiers& mods);
