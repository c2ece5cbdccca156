// Key strokes as a window would deliver them: WM_KEYDOWN / WM_CHAR / WM_KEYUP (the SYS
// forms while Alt is held) with modifiers held across the key, plus the held-key state
// that getKeyState reports. Shared by the headless runner and the terminal front end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TVMKeyBoardInterface;

// What a stroke does with its key: presses it (down, then up), or only puts it down or
// only lets it up, as {Name down} and {Name up} in key text.
enum class TVMKeyAction : uint8_t { Press, Down, Up };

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
  // The WM_CHAR the key produces with these modifiers, if any. Modifiers that are already
  // held when the stroke is sent count too (held Shift and "a" give "A").
  std::optional<uint8_t> Char;
  // Down and Up strokes have no modifiers of their own.
  TVMKeyAction Action = TVMKeyAction::Press;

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
// vmStrokeForName; {Name down} and {Name up} put one key down or let it up (a named key,
// LShift, RShift, LCtrl, RCtrl, LAlt, RAlt, or a character typed without Shift). On a
// malformed text returns nullopt and sets `error`.
std::optional<std::vector<TVMKeyStroke>> vmParseKeyText(std::string_view text,
                                                        std::string* error = nullptr);

// One window message.
struct TVMKeyMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  uint32_t LParam = 0;
  bool operator==(const TVMKeyMessage&) const = default;
};

// How many key words the keyboard translator queues for these messages, starting with Alt
// and Ctrl held or not: one per WM_CHAR, one for Esc, the cursor and page keys and
// F1..F12, and one each for Alt and Ctrl held with a letter.
int vmKeyWordsOf(const std::vector<TVMKeyMessage>& messages, bool altHeld = false,
                 bool ctrlHeld = false);

// How long a key stays down for the guest to see it (see TVMKeyInjector::setKeyHold).
struct TVMKeyHoldTimes {
  std::chrono::milliseconds Least{10};
  std::chrono::milliseconds Most{1000};
};

// Waits on the caller's thread until `read()` has reached the count `queued()` gives on
// entry and `times.Least` has passed, but never longer than `times.Most` nor past `giveUp`.
// The counts are the keyboard's bytes queued for port 60h and read from it: a guest that
// polls the port or the shift byte sees the key down, and one that never reads does not
// hold the caller for more than `times.Most`.
void vmHoldKeyForGuest(
    const std::function<uint64_t()>& queued, const std::function<uint64_t()>& read,
    std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::time_point::max(),
    TVMKeyHoldTimes times = {});
// The same on another clock, in nanoseconds: its time now, and a wait until a time of it
// that says false when waiting cannot go on (a deterministic machine's time, which moves
// only while the caller lets the machine run).
struct TVMHoldClock {
  std::function<int64_t()> Now;
  std::function<bool(int64_t)> WaitUntil;
};
void vmHoldKeyForGuest(const std::function<uint64_t()>& queued,
                       const std::function<uint64_t()>& read, const TVMHoldClock& clock,
                       int64_t giveUp, TVMKeyHoldTimes times = {});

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
  // up, then the modifiers up in reverse order; modifiers already held stay as they are.
  // A Down stroke sends only the key down and its WM_CHAR, an Up stroke only the key up.
  // The key state changes before each message, as the host's would. The hold (if set)
  // runs after the modifiers' downs and after the key's down and WM_CHAR.
  void press(const TVMKeyStroke& stroke);
  // How many key words `press` would queue, from the current key state.
  int keyWordsFor(const TVMKeyStroke& stroke) const;

  // Called on the caller's thread while `press` holds keys down, before it sends anything
  // more: the front end waits there until the guest has seen the keys (vmHoldKeyForGuest).
  using THold = std::function<void()>;
  void setKeyHold(THold hold) { FHold = std::move(hold); }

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
    bool HoldAfter = false;  // the hold runs after this message
  };
  std::vector<TPlanned> plan(const TVMKeyStroke& stroke) const;
  void apply(const TPlanned& step);
  void setDown(int virtualKey, uint8_t scanCode, bool extended, bool down);
  bool isDown(int virtualKey) const { return (FState[virtualKey & 0xFF].load() & 0x80) != 0; }

  TSink FSink;
  THold FHold;
  // Bit 7: held; bit 0: toggled.
  std::atomic<uint8_t> FState[256] = {};
};
