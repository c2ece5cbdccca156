// Key strokes as a window would deliver them: WM_KEYDOWN / WM_CHAR / WM_KEYUP (the SYS
// forms while Alt is held) with modifiers held across the key, plus the held-key state
// that getKeyState reports. Shared by the headless runner and the terminal front end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TVMKeyBoardInterface;

// One key press with the modifiers held across it.
struct TVMKeyStroke {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
  // The key; VirtualKey 0 means no key at all: only a WM_CHAR with scan code 0 is sent
  // (characters that have no key on a US keyboard, e.g. CP437 letters).
  uint8_t VirtualKey = 0;
  uint8_t ScanCode = 0;
  bool Extended = false;
  // The WM_CHAR the key produces with these modifiers, if any.
  std::optional<uint8_t> Char;

  bool operator==(const TVMKeyStroke&) const = default;
};

// The stroke that types a CP437 character on a US keyboard (Shift for capitals and the
// upper symbols; 0Dh Enter, 09h Tab, 08h Backspace, 1Bh Esc).
TVMKeyStroke vmStrokeForChar(uint8_t ch);

// A key by name with optional modifier prefixes: "F1", "Shift+F1", "Ctrl+X", "Alt+x",
// "Ctrl+Alt+Del", "Ctrl+[". Names are those of vmFindKey or one printable character;
// case does not matter. nullopt for an unknown name. Char follows the host rules: none
// while Alt is held, the control code for Ctrl with a letter.
std::optional<TVMKeyStroke> vmStrokeForName(std::string_view name);

// Parses key text: UTF-8 characters are typed as on a US keyboard; \r (or \n) is Enter,
// \e Esc, \t Tab, \b Backspace, \\ a backslash, \{ a brace; {Name} is a named key as in
// vmStrokeForName. On a malformed text returns nullopt and sets `error`.
std::optional<std::vector<TVMKeyStroke>> vmParseKeyText(std::string_view text,
                                                        std::string* error = nullptr);

// One window message.
struct TVMKeyMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  uint32_t LParam = 0;
  bool operator==(const TVMKeyMessage&) const = default;
};

// How many key words the keyboard translator queues for these messages when it starts with
// no modifier held: one per WM_CHAR, one for Esc, the cursor and page keys and F1..F12,
// and one each for Alt and Ctrl held with a letter.
int vmKeyWordsOf(const std::vector<TVMKeyMessage>& messages);

class TVMKeyInjector {
 public:
  using TSink = std::function<void(const TVMKeyMessage&)>;

  // Messages go to `sink`, on the caller's thread.
  explicit TVMKeyInjector(TSink sink);
  // A sink that dispatches like the window procedure: WM_CHAR to handleChar, the four key
  // messages to handleKey.
  static TSink translatorSink(TVMKeyBoardInterface& translator);

  // The messages `press` would send, starting from the current key state; sends nothing.
  std::vector<TVMKeyMessage> messagesFor(const TVMKeyStroke& stroke) const;
  // Sends the stroke: modifiers down (Ctrl, Alt, Shift), the key down, its WM_CHAR, the key
  // up, then the modifiers up in reverse order. The key state changes before each
  // message, as the host's would.
  void press(const TVMKeyStroke& stroke);

  // Single key transitions, for front ends that see separate down and up events.
  void keyDown(uint8_t virtualKey, uint8_t scanCode, bool extended);
  void keyUp(uint8_t virtualKey, uint8_t scanCode, bool extended);

  // IVMHost::getKeyState for the keys this injector holds: negative while held; bit 0
  // toggles on every press (the lock state of Caps, Num and Scroll Lock).
  int16_t getKeyState(int virtualKey) const;
  // Lets go of every held key, sending the key-up messages.
  void releaseAll();

 private:
  struct TPlanned {
    TVMKeyMessage Message;
    int StateKey;  // virtual key whose state changes before the message; -1 none
    bool Down;
  };
  std::vector<TPlanned> plan(const TVMKeyStroke& stroke) const;
  void apply(const TPlanned& step);
  void setDown(int virtualKey, uint8_t scanCode, bool extended, bool down);
  bool isDown(int virtualKey) const { return (FState[virtualKey & 0xFF].load() & 0x80) != 0; }

  TSink FSink;
  // Bit 7: held; bit 0: toggled.
  std::atomic<uint8_t> FState[256] = {};
};
