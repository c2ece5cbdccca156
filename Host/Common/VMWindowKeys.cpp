// Key tables and message rules of the window's keyboard: VMKeyMap's keys plus the keypad and the
// Windows keys, and the WM_KEY*/WM_SYSKEY*/WM_CHAR sequence of each event.
#include "Host/Common/VMWindowKeys.h"

#include <array>
#include <string>

#include "ObjectPlugIn/VMKeyCodes.h"

namespace {

// Codes in the Windows numbering that the tables below need; the rest, such as VK_HOME and
// VK_RETURN, come in through the includes.
constexpr uint32_t VK_CLEAR = 0x0C;
constexpr uint32_t VK_F10 = 0x79;
constexpr uint32_t VK_SNAPSHOT = 0x2C;
constexpr uint32_t VK_LWIN = 0x5B;
constexpr uint32_t VK_RWIN = 0x5C;
constexpr uint32_t VK_APPS = 0x5D;
constexpr uint32_t VK_NUMPAD0 = 0x60;
constexpr uint32_t VK_MULTIPLY = 0x6A;
constexpr uint32_t VK_ADD = 0x6B;
constexpr uint32_t VK_SUBTRACT = 0x6D;
constexpr uint32_t VK_DECIMAL = 0x6E;
constexpr uint32_t VK_DIVIDE = 0x6F;
constexpr uint32_t VK_OEM_102 = 0xE2;

constexpr uint8_t vk(uint32_t v) {
  return static_cast<uint8_t>(v);
}

// The keypad's digit and point keys: the cursor key with Num Lock off, the digit with it on.
struct TPadKey {
  TVMKeyInfo CursorKey;
  TVMKeyInfo DigitKey;
};
constexpr TPadKey PadKeys[] = {
    {{"KP7", vk(VK_HOME), 0x47, false}, {"KP7", vk(VK_NUMPAD0 + 7), 0x47, false}},
    {{"KP8", vk(VK_UP), 0x48, false}, {"KP8", vk(VK_NUMPAD0 + 8), 0x48, false}},
    {{"KP9", vk(VK_PRIOR), 0x49, false}, {"KP9", vk(VK_NUMPAD0 + 9), 0x49, false}},
    {{"KP4", vk(VK_LEFT), 0x4B, false}, {"KP4", vk(VK_NUMPAD0 + 4), 0x4B, false}},
    {{"KP5", vk(VK_CLEAR), 0x4C, false}, {"KP5", vk(VK_NUMPAD0 + 5), 0x4C, false}},
    {{"KP6", vk(VK_RIGHT), 0x4D, false}, {"KP6", vk(VK_NUMPAD0 + 6), 0x4D, false}},
    {{"KP1", vk(VK_END), 0x4F, false}, {"KP1", vk(VK_NUMPAD0 + 1), 0x4F, false}},
    {{"KP2", vk(VK_DOWN), 0x50, false}, {"KP2", vk(VK_NUMPAD0 + 2), 0x50, false}},
    {{"KP3", vk(VK_NEXT), 0x51, false}, {"KP3", vk(VK_NUMPAD0 + 3), 0x51, false}},
    {{"KP0", vk(VK_INSERT), 0x52, false}, {"KP0", vk(VK_NUMPAD0), 0x52, false}},
    {{"KP.", vk(VK_DELETE), 0x53, false}, {"KP.", vk(VK_DECIMAL), 0x53, false}},
};

// Keys that Num Lock does not change. The extended flag matters where a scan code is shared: 37h
// is KP* without it and PrintScreen with it.
constexpr TVMKeyInfo OtherKeys[] = {
    {"KP/", vk(VK_DIVIDE), 0x35, true},     {"KP*", vk(VK_MULTIPLY), 0x37, false},
    {"KP-", vk(VK_SUBTRACT), 0x4A, false},  {"KP+", vk(VK_ADD), 0x4E, false},
    {"KPEnter", vk(VK_RETURN), 0x1C, true}, {"PrintScreen", vk(VK_SNAPSHOT), 0x37, true},
    {"LWin", vk(VK_LWIN), 0x5B, true},      {"RWin", vk(VK_RWIN), 0x5C, true},
    {"Apps", vk(VK_APPS), 0x5D, true},      {"<>", vk(VK_OEM_102), 0x56, false},
};

// The punctuation keys of the US layout, made from VMKeyMap's typing table.
constexpr std::string_view Punctuation = "`-=[]\\;',./";
// Built on the first call and kept until the program ends, so vmWindowKey can hand out pointers
// into it.
const std::array<TVMKeyInfo, Punctuation.size()>& punctuationKeys() {
  static const auto keys = [] {
    std::array<TVMKeyInfo, Punctuation.size()> k{};
    for (size_t i = 0; i < Punctuation.size(); ++i) {
      // The result is used directly, so a character added to Punctuation must be one that
      // vmCharKey can type.
      const auto stroke = vmCharKey(static_cast<uint8_t>(Punctuation[i]));
      k[i] = {Punctuation.substr(i, 1), stroke->VirtualKey, stroke->ScanCode, false};
    }
    return k;
  }();
  return keys;
}

// The character translating a key-down produces, 0 for none (see vmKeyEventMessages).
uint8_t controlCharOf(const TVMKeyInfo& key, const TVMHostModifiers& mods) {
  // Tested first, so Ctrl+Alt combinations give no character either.
  if (mods.Alt) return 0;
  switch (key.VirtualKey) {
    case VK_RETURN: return mods.Ctrl ? 0x0A : 0x0D;
    case VK_BACK: return mods.Ctrl ? 0x7F : 0x08;
    case VK_TAB: return mods.Ctrl ? 0 : 0x09;
    case VK_ESCAPE: return 0x1B;
    default: break;
  }
  if (!mods.Ctrl) return 0;
  // Ctrl+C: 43h - 40h = 03h; Ctrl+Z: 5Ah - 40h = 1Ah.
  if (vmIsLetterKey(key.VirtualKey)) return static_cast<uint8_t>(key.VirtualKey - 0x40);
  if (key.Name == "[") return 0x1B;
  if (key.Name == "\\") return 0x1C;
  if (key.Name == "]") return 0x1D;
  return 0;
}

}  // namespace

// Searches the local tables first and leaves names they lack to vmFindKey. The caller gets a
// pointer into a shared table and must not free it.
const TVMKeyInfo* vmWindowKey(std::string_view name, bool numLock) {
  for (const TPadKey& pad : PadKeys)
    if (pad.CursorKey.Name == name) return numLock ? &pad.DigitKey : &pad.CursorKey;
  for (const TVMKeyInfo& key : OtherKeys)
    if (key.Name == name) return &key;
  for (const TVMKeyInfo& key : punctuationKeys())
    if (key.Name == name) return &key;
  return vmFindKey(name);
}

std::vector<TVMKeyMessage> vmKeyEventMessages(const TVMKeyInfo& key, bool down,
                                              const TVMHostModifiers& mods) {
  // The key's own code is tested besides mods.Alt, so Alt's release is a system message even if
  // the modifiers already show Alt as up.
  const bool system = mods.Alt || key.VirtualKey == VK_MENU || key.VirtualKey == VK_F10;
  uint32_t lParam = makeKeyLParam(key.ScanCode, key.Extended, !down);
  // Follows the held Alt alone: F10 by itself goes out as WM_SYSKEYDOWN without this bit.
  if (mods.Alt) lParam |= KeyAltContextBit;
  std::vector<TVMKeyMessage> messages;
  if (down) {
    messages.push_back({system ? WM_SYSKEYDOWN : WM_KEYDOWN, key.VirtualKey, lParam});
    // The character follows its key-down, and a repeat produces it again; a key-up produces none.
    if (const uint8_t ch = controlCharOf(key, mods))
      messages.push_back({WM_CHAR, ch, makeKeyLParam(key.ScanCode, key.Extended, false)});
  } else {
    messages.push_back({system ? WM_SYSKEYUP : WM_KEYUP, key.VirtualKey, lParam});
  }
  return messages;
}

std::vector<TVMKeyMessage> vmTextMessages(std::string_view utf8, uint8_t scanCode,
                                          const TVMHostModifiers& mods) {
  std::vector<TVMKeyMessage> messages;
  // Ctrl+C has already given its 03h through vmKeyEventMessages, so text arriving for it here must
  // not add a second character.
  if (mods.Ctrl || mods.Alt) return messages;
  // Characters CP437 lacks come back as 00h, which no key types.
  for (const char c : vmUtf8ToCp437(utf8, '\0')) {
    // Made unsigned before the range test: where char is signed, é (82h in CP437) would be
    // negative and be dropped as a control character.
    const auto ch = static_cast<uint8_t>(c);
    // Also drops the 00h substitutes. Enter, Tab and Backspace get their WM_CHAR from the
    // key-down, so they are not doubled here.
    if (ch < 0x20 || ch == 0x7F) continue;
    messages.push_back({WM_CHAR, ch, makeKeyLParam(scanCode)});
  }
  return messages;
}
