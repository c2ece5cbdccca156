// The key injector: turns key strokes into the message sequence a window receives, keeps
// the held-key state behind getKeyState, and parses the key text of scripts.
#include "Host/Common/VMKeyInjector.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "Host/Common/VMKeyMap.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMKeyCodes.h"

namespace {

// The casts to unsigned char keep bytes of 0x80 and above valid for std::tolower, which is
// undefined for negative values other than EOF.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool equalsNoCase(std::string_view s, std::string_view other) {
  return s.size() == other.size() && startsWithNoCase(s, other);
}

// Gives 0 for a character without a key. charFor has already returned for vk 0 when it compares
// with this, so a missing character matches no key.
uint8_t vkOfChar(char ch) {
  std::optional<TVMCharKey> k = vmCharKey(static_cast<uint8_t>(ch));
  return k ? k->VirtualKey : 0;
}

// The WM_CHAR a US keyboard gives for a key with these modifiers.
std::optional<uint8_t> charFor(uint8_t vk, bool shift, bool ctrl, bool alt) {
  if (alt || vk == 0) return std::nullopt;  // Alt combinations arrive as WM_SYSCHAR
  if (ctrl) {
    // Ctrl with a letter gives its control code: 'C' is 0x43, so Ctrl+C gives 0x03.
    if (vmIsLetterKey(vk)) return static_cast<uint8_t>(vk - 0x40);
    if (vk == VK_RETURN) return 0x0A;
    if (vk == VK_BACK) return 0x7F;
    if (vk == VK_ESCAPE) return 0x1B;
    if (vk == VK_SPACE) return 0x20;
    // The punctuation keys are looked up by character instead of by a fixed key code, so they
    // follow whatever layout vmCharKey holds.
    if (vk == vkOfChar('[')) return 0x1B;
    if (vk == vkOfChar('\\')) return 0x1C;
    if (vk == vkOfChar(']')) return 0x1D;
    return std::nullopt;
  }
  // Searches the character table backwards, from key to character. An entry with the wanted Shift
  // state ends the search, and the lowest such code wins; the unshifted character is kept as a
  // fallback for keys that ignore Shift.
  std::optional<uint8_t> unshifted;
  for (unsigned c = 0; c < 0x80; ++c) {
    std::optional<TVMCharKey> k = vmCharKey(static_cast<uint8_t>(c));
    if (!k || k->VirtualKey != vk) continue;
    if (k->Shift == shift) return static_cast<uint8_t>(c);
    if (!k->Shift) unshifted = static_cast<uint8_t>(c);
  }
  // Keys with one character only (Space, Enter, Tab, Backspace, Esc) ignore Shift.
  if (shift && unshifted && !vmIsLetterKey(vk) && !(vk >= '0' && vk <= '9')) {
    bool hasShifted = false;
    for (unsigned c = 0x21; c < 0x7F; ++c) {
      std::optional<TVMCharKey> k = vmCharKey(static_cast<uint8_t>(c));
      if (k && k->VirtualKey == vk && k->Shift) hasShifted = true;
    }
    if (!hasShifted) return unshifted;
  }
  return std::nullopt;
}

// Callers may pass a null `error` when they want no message.
void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// "Name down" or "Name up" (the text between the braces): one key, without modifiers.
std::optional<TVMKeyStroke> heldKeyStroke(std::string_view inside, std::string* error) {
  // Splits at the last space: "LShift down" gives the key "LShift" and the word "down".
  // vmParseKeyText calls this only for text with a space in it, so rfind finds one. A second space
  // stays in `key` and is refused below.
  const size_t space = inside.rfind(' ');
  const std::string_view key = inside.substr(0, space), word = inside.substr(space + 1);
  const bool down = equalsNoCase(word, "down");
  const std::string braced = "{" + std::string(inside) + "}";
  if ((!down && !equalsNoCase(word, "up")) || key.empty() ||
      key.find(' ') != std::string_view::npos) {
    setError(error, braced + ": a key is put down with {Name down} and let up with {Name up}");
    return std::nullopt;
  }
  std::optional<TVMKeyStroke> s = vmStrokeForName(key);
  if (!s) {
    setError(error, "unknown key " + std::string(key) + " in " + braced);
    return std::nullopt;
  }
  // Shift may be set without a "Shift+" prefix, because vmStrokeForName also takes it from the
  // character's own table entry. Such a name is refused too, since one step down or up could not
  // carry the modifier.
  if (s->Shift || s->Ctrl || s->Alt) {
    setError(error, braced +
                        ": one key without modifiers goes down or up; put the modifiers down "
                        "with their own {LShift down}, {LCtrl down} or {LAlt down}");
    return std::nullopt;
  }
  s->Action = down ? TVMKeyAction::Down : TVMKeyAction::Up;
  // Letting a key up types nothing; a key put down keeps its character for plan().
  if (!down) s->Char.reset();
  return s;
}

}  // namespace

// The character is stored before the key lookup, so a byte that no key types still gives a stroke.
// With a VirtualKey of 0, plan() sends it as a lone WM_CHAR.
TVMKeyStroke vmStrokeForChar(uint8_t ch) {
  TVMKeyStroke s;
  s.Char = ch;
  if (std::optional<TVMCharKey> k = vmCharKey(ch)) {
    s.VirtualKey = k->VirtualKey;
    s.ScanCode = k->ScanCode;
    s.Shift = k->Shift;
  }
  return s;
}

// Strips the modifier prefixes, then tries the rest as a key name and after that as a single
// character. An unknown name gives nullopt.
std::optional<TVMKeyStroke> vmStrokeForName(std::string_view name) {
  TVMKeyStroke s;
  // Passes repeat until one strips nothing, so prefixes may stand in any order. "Alt+Ctrl+X" loses
  // "Alt+" in the first pass, where Ctrl was tried too early, and "Ctrl+" in the second.
  for (bool more = true; more;) {
    more = false;
    struct TPrefix {
      std::string_view Text;
      bool TVMKeyStroke::*Flag;
    };
    static constexpr TPrefix Prefixes[] = {{"Shift+", &TVMKeyStroke::Shift},
                                           {"Ctrl+", &TVMKeyStroke::Ctrl},
                                           {"Control+", &TVMKeyStroke::Ctrl},
                                           {"Alt+", &TVMKeyStroke::Alt}};
    for (const TPrefix& p : Prefixes) {
      // The name must be longer than the prefix, so something is left to name the key: "Shift++"
      // becomes "+", while a bare "Shift+" is not stripped.
      if (name.size() > p.Text.size() && startsWithNoCase(name, p.Text)) {
        s.*(p.Flag) = true;
        name.remove_prefix(p.Text.size());
        more = true;
      }
    }
  }
  if (const TVMKeyInfo* k = vmFindKey(name)) {
    s.VirtualKey = k->VirtualKey;
    s.ScanCode = k->ScanCode;
    s.Extended = k->Extended;
  } else if (name.size() == 1) {
    std::optional<TVMCharKey> c = vmCharKey(static_cast<uint8_t>(name[0]));
    if (!c || name[0] == ' ') return std::nullopt;
    s.VirtualKey = c->VirtualKey;
    s.ScanCode = c->ScanCode;
    // Joins the typed prefix with the Shift the character itself needs, so neither one cancels the
    // other.
    s.Shift = s.Shift || c->Shift;
  } else {
    return std::nullopt;
  }
  // Must come after all modifiers are known, because they decide the character; with Alt there is
  // none.
  s.Char = charFor(s.VirtualKey, s.Shift, s.Ctrl, s.Alt);
  return s;
}

// Takes the text piece by piece: a backslash escape, a braced key or a run of plain text. The
// first error drops all strokes gathered so far, so a caller never gets half a script; empty text
// gives an empty list.
std::optional<std::vector<TVMKeyStroke>> vmParseKeyText(std::string_view text, std::string* error) {
  std::vector<TVMKeyStroke> strokes;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        setError(error, "a backslash ends the key text");
        return std::nullopt;
      }
      const char e = text[i + 1];
      uint8_t ch = 0;
      switch (e) {
        case 'r':
        // Both line-end escapes mean the Enter character, 0x0D; no line feed is typed.
        case 'n': ch = 0x0D; break;
        case 'e': ch = 0x1B; break;
        case 't': ch = 0x09; break;
        case 'b': ch = 0x08; break;
        case '\\':
        case '{':
        case '}': ch = static_cast<uint8_t>(e); break;
        default: setError(error, std::string("unknown escape \\") + e); return std::nullopt;
      }
      strokes.push_back(vmStrokeForChar(ch));
      i += 2;
    } else if (c == '{') {
      size_t close = text.find('}', i + 1);
      // "{}}" and "{Ctrl+}}" name the closing brace itself.
      if (close != std::string_view::npos && (close == i + 1 || text[close - 1] == '+') &&
          close + 1 < text.size() && text[close + 1] == '}')
        ++close;
      if (close == std::string_view::npos) {
        setError(error, "no closing brace after {" + std::string(text.substr(i + 1)));
        return std::nullopt;
      }
      // For "{Ctrl+}}" with i at 0, the first closing brace is at 6 and follows a '+', so `close`
      // moves on to 7 and the name is the six characters "Ctrl+}".
      const std::string_view name = text.substr(i + 1, close - i - 1);
      // A space inside the braces selects the down/up form. heldKeyStroke writes its own message,
      // which is why the general one below is set only for the other form.
      const bool held = name.find(' ') != std::string_view::npos;
      std::optional<TVMKeyStroke> s = held ? heldKeyStroke(name, error) : vmStrokeForName(name);
      if (!s) {
        if (!held) setError(error, "unknown key {" + std::string(name) + "}");
        return std::nullopt;
      }
      strokes.push_back(*s);
      i = close + 1;
    } else {
      // A '}' outside a braced name is plain text, as it does not end the run. Both bytes that do
      // are ASCII, so the cut never splits a UTF-8 sequence.
      size_t end = i;
      while (end < text.size() && text[end] != '\\' && text[end] != '{') ++end;
      const std::string_view run = text.substr(i, end - i);
      // The zero byte marks a character without a code, so a real NUL in the text is refused as
      // well.
      for (char b : vmUtf8ToCp437(run, '\0')) {
        if (b == '\0') {
          setError(error, "a character in \"" + std::string(run) + "\" has no CP437 code");
          return std::nullopt;
        }
        strokes.push_back(vmStrokeForChar(static_cast<uint8_t>(b)));
      }
      i = end;
    }
  }
  return strokes;
}

// Counts the key words a message sequence is expected to produce, following Alt and Ctrl through
// it from the given start state. Ctrl+C with nothing held counts 2: one for the letter going down
// under Ctrl and one for its WM_CHAR.
int vmKeyWordsOf(const std::vector<TVMKeyMessage>& messages, bool altHeld, bool ctrlHeld) {
  bool alt = altHeld, ctrl = ctrlHeld;
  int words = 0;
  for (const TVMKeyMessage& m : messages) {
    const bool down = m.Msg == WM_KEYDOWN || m.Msg == WM_SYSKEYDOWN;
    const bool up = m.Msg == WM_KEYUP || m.Msg == WM_SYSKEYUP;
    if (m.Msg == WM_CHAR) ++words;
    // The up/down test matters because a WM_CHAR carries a character in WParam: Ctrl+R gives 0x12,
    // the same number as VK_MENU.
    if (m.WParam == VK_MENU && (down || up)) alt = down;
    if (m.WParam == VK_CONTROL && (down || up)) ctrl = down;
    if (!down) continue;
    const uint32_t vk = m.WParam;
    // These keys count on the way down, apart from any WM_CHAR. Escape with its character
    // therefore counts 2.
    if (vk == VK_ESCAPE || (vk >= VK_PRIOR && vk <= VK_DOWN) || (vk >= VK_F1 && vk <= VK_F12))
      ++words;
    else if (vmIsLetterKey(vk))
      words += (alt ? 1 : 0) + (ctrl ? 1 : 0);
  }
  return words;
}

// Blocks until the guest has read what was queued at the call, but for no less than `Least` and no
// more than `Most`. `giveUp` caps both limits, so a time already past returns at once. A false
// from WaitUntil also ends the hold.
void vmHoldKeyForGuest(const std::function<uint64_t()>& queued,
                       const std::function<uint64_t()>& read, const TVMHoldClock& clock,
                       int64_t giveUp, TVMKeyHoldTimes times) {
  const auto ns = [](std::chrono::milliseconds ms) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count();
  };
  const int64_t start = clock.Now();
  // Taken once, so words queued during the wait do not lengthen it.
  const uint64_t target = queued();
  // With a Least of 20 ms, a Most of 100 ms and giveUp 50 ms after the start, the hold lasts
  // between 20 and 50 ms.
  const int64_t least = std::min(start + ns(times.Least), giveUp);
  const int64_t most = std::min(start + ns(times.Most), giveUp);
  // Before `least` it sleeps straight through to it, as reading early cannot end the hold; after
  // that it looks every millisecond, never sleeping past `most`.
  for (;;) {
    const int64_t now = clock.Now();
    if (now >= most || (now >= least && read() >= target)) return;
    // The guest reads a byte within microseconds once its handler runs: look again soon.
    if (!clock.WaitUntil(
            std::min(now < least ? least : now + ns(std::chrono::milliseconds(1)), most)))
      return;
  }
}

void vmHoldKeyForGuest(const std::function<uint64_t()>& queued,
                       const std::function<uint64_t()>& read,
                       std::chrono::steady_clock::time_point giveUp, TVMKeyHoldTimes times) {
  using TClock = std::chrono::steady_clock;
  // Deadline and clock readings must share one scale, here nanoseconds since the epoch of
  // steady_clock.
  const auto ns = [](TClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  const TVMHoldClock host{
      [&] { return ns(TClock::now()); },
      [](int64_t at) {
        std::this_thread::sleep_until(TClock::time_point(
            std::chrono::duration_cast<TClock::duration>(std::chrono::nanoseconds(at))));
        // Sleeping on the host clock is never cut short, so the loop ends by its own limits.
        return true;
      }};
  vmHoldKeyForGuest(queued, read, host, ns(giveUp), times);
}

TVMKeyInjector::TVMKeyInjector(TSink sink) : FSink(std::move(sink)) {}

// The sink holds a reference, so the translator must outlive it and every injector that uses it.
TVMKeyInjector::TSink TVMKeyInjector::translatorSink(TVMKeyBoardInterface& translator) {
  return [&translator](const TVMKeyMessage& m) {
    if (m.Msg == WM_CHAR)
      translator.handleChar(m.WParam, m.LParam);
    else
      translator.handleKey(m.Msg, m.WParam, m.LParam);
  };
}

// Works out all steps of a stroke without sending anything or touching FState. Since the state
// stays as it was, the local `alt` follows what the planned steps will have done to Alt. press()
// carries the steps out; messagesFor() only lists them.
std::vector<TVMKeyInjector::TPlanned> TVMKeyInjector::plan(const TVMKeyStroke& stroke) const {
  std::vector<TPlanned> steps;
  bool alt = isDown(VK_MENU);
  auto down = [&](uint8_t vk, uint8_t scan, bool ext) {
    // Set before the message is built, so that Alt's own press is already a WM_SYSKEYDOWN with the
    // context bit.
    if (vk == VK_MENU) alt = true;
    uint32_t lParam = makeKeyLParam(scan, ext, false) | (alt ? KeyAltContextBit : 0);
    steps.push_back({{alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lParam}, vk, true});
    return lParam;
  };
  // The mirror of `down`: Alt is cleared after its message is built, so its own release still goes
  // out as WM_SYSKEYUP.
  auto up = [&](uint8_t vk, uint8_t scan, bool ext) {
    uint32_t lParam = makeKeyLParam(scan, ext, true) | (alt ? KeyAltContextBit : 0);
    steps.push_back({{alt ? WM_SYSKEYUP : WM_KEYUP, vk, lParam}, vk, false});
    if (vk == VK_MENU) alt = false;
  };
  // The character with the modifiers held when the key goes down: the stroke's own and those
  // already held.
  auto charNow = [&]() -> std::optional<uint8_t> {
    // The stroke's ready character holds only for its own modifiers. If Shift is already held and
    // the stroke is a plain 'a', the states differ and charFor looks up the shifted character.
    // Without a key there is nothing to look up, so the character stays.
    const bool shift = stroke.Shift || isDown(VK_SHIFT), ctrl = stroke.Ctrl || isDown(VK_CONTROL);
    if (stroke.VirtualKey == 0 ||
        (shift == stroke.Shift && ctrl == stroke.Ctrl && alt == stroke.Alt))
      return stroke.Char;
    return charFor(stroke.VirtualKey, shift, ctrl, alt);
  };
  auto keyDown = [&] {
    const uint32_t lParam = down(stroke.VirtualKey, stroke.ScanCode, stroke.Extended);
    // The WM_CHAR repeats the lParam of its key press. Its StateKey of -1 tells apply() to leave
    // the key state alone.
    if (const std::optional<uint8_t> ch = charNow())
      steps.push_back({{WM_CHAR, *ch, lParam}, -1, false});
    // Marks the last step, so the hold falls after the character if there is one, and before the
    // release.
    steps.back().HoldAfter = true;
  };
  if (stroke.Action == TVMKeyAction::Down) {
    keyDown();
    return steps;
  }
  if (stroke.Action == TVMKeyAction::Up) {
    up(stroke.VirtualKey, stroke.ScanCode, stroke.Extended);
    return steps;
  }
  struct TMod {
    bool Wanted;
    uint8_t VirtualKey;
    uint8_t ScanCode;
  };
  // These scan codes, sent without the extended flag, make setDown() count the left-hand modifiers
  // as pressed.
  const TMod mods[] = {{stroke.Ctrl, static_cast<uint8_t>(VK_CONTROL), 0x1D},
                       {stroke.Alt, static_cast<uint8_t>(VK_MENU), 0x38},
                       {stroke.Shift, static_cast<uint8_t>(VK_SHIFT), 0x2A}};
  bool pressed[3] = {};
  for (int m = 0; m < 3; ++m) {
    // A modifier already held is not pressed again, and so not released below: it stays down after
    // the stroke. The last test keeps a stroke of the modifier key itself from pressing it twice.
    if (mods[m].Wanted && !isDown(mods[m].VirtualKey) && mods[m].VirtualKey != stroke.VirtualKey) {
      down(mods[m].VirtualKey, mods[m].ScanCode, false);
      pressed[m] = true;
    }
  }
  // Steps exist here only if a modifier was pressed. The hold gives the guest time to see it
  // before the key arrives.
  if (!steps.empty()) steps.back().HoldAfter = true;
  if (stroke.VirtualKey != 0) {
    keyDown();
    up(stroke.VirtualKey, stroke.ScanCode, stroke.Extended);
  } else if (stroke.Char) {
    steps.push_back({{WM_CHAR, *stroke.Char, makeKeyLParam(0)}, -1, false});
  }
  // Lets go in reverse order: Ctrl, Alt, Shift go down and Shift, Alt, Ctrl come up. Ctrl's
  // release follows Alt's and is a plain WM_KEYUP unless Alt was held before.
  for (int m = 2; m >= 0; --m) {
    if (pressed[m]) up(mods[m].VirtualKey, mods[m].ScanCode, false);
  }
  return steps;
}

std::vector<TVMKeyMessage> TVMKeyInjector::messagesFor(const TVMKeyStroke& stroke) const {
  std::vector<TVMKeyMessage> out;
  for (const TPlanned& p : plan(stroke)) out.push_back(p.Message);
  return out;
}

// The state changes before the message goes out, so a sink that asks getKeyState() sees the key as
// the message describes it. Bit 24 of the lParam is the extended flag.
void TVMKeyInjector::apply(const TPlanned& step) {
  if (step.StateKey >= 0) {
    setDown(step.StateKey, scanCodeOf(step.Message.LParam), (step.Message.LParam >> 24) & 1,
            step.Down);
  }
  if (FSink) FSink(step.Message);
}

// The whole plan is made before the first step is applied, so the state changes along the way do
// not alter later steps.
void TVMKeyInjector::press(const TVMKeyStroke& stroke) {
  for (const TPlanned& p : plan(stroke)) {
    apply(p);
    if (p.HoldAfter && FHold) FHold();
  }
}

// Starts from the Alt and Ctrl state of this moment and changes none of it. Ask before pressing,
// as a stroke that puts a modifier down changes the answer.
int TVMKeyInjector::keyWordsFor(const TVMKeyStroke& stroke) const {
  return vmKeyWordsOf(messagesFor(stroke), isDown(VK_MENU), isDown(VK_CONTROL));
}

void TVMKeyInjector::setDown(int virtualKey, uint8_t scanCode, bool extended, bool down) {
  auto set = [this, down](int vk) {
    // Bit 7 means down, bit 0 is the toggle, which flips only when a key that was up goes down.
    // From 0x00: down 0x81, repeated down 0x81, up 0x01, down 0x80, up 0x00.
    uint8_t old = FState[vk].load();
    uint8_t now = down ? static_cast<uint8_t>(0x80 | ((old & 0x80) ? old & 1 : (old & 1) ^ 1))
                       : static_cast<uint8_t>(old & 1);
    FState[vk].store(now);
  };
  // The generic modifier codes follow their left and right keys.
  auto sided = [&](int generic, int left, int right, bool isRight) {
    set(isRight ? right : left);
    // Read after the side has been stored: the generic key stays down until both sides are up. Its
    // own toggle bit is carried over unchanged.
    const bool any = isDown(left) || isDown(right);
    FState[generic].store(static_cast<uint8_t>((any ? 0x80 : 0) | (FState[generic].load() & 1)));
  };
  if (virtualKey == static_cast<int>(VK_SHIFT))
    sided(VK_SHIFT, VK_LSHIFT, VK_RSHIFT, scanCode == 0x36);
  else if (virtualKey == static_cast<int>(VK_CONTROL))
    sided(VK_CONTROL, VK_LCONTROL, VK_RCONTROL, extended);
  else if (virtualKey == static_cast<int>(VK_MENU))
    sided(VK_MENU, VK_LMENU, VK_RMENU, extended);
  else
    set(virtualKey & 0xFF);
}

void TVMKeyInjector::keyDown(uint8_t virtualKey, uint8_t scanCode, bool extended) {
  // The state is not updated until apply(), so Alt's own press has to be tested by its code.
  // keyUp() needs no such test, because Alt still counts as held there.
  const bool alt = isDown(VK_MENU) || virtualKey == VK_MENU;
  apply({{alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey,
          makeKeyLParam(scanCode, extended, false) | (alt ? KeyAltContextBit : 0)},
         virtualKey,
         true});
}

void TVMKeyInjector::keyUp(uint8_t virtualKey, uint8_t scanCode, bool extended) {
  const bool alt = isDown(VK_MENU);
  apply({{alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey,
          makeKeyLParam(scanCode, extended, true) | (alt ? KeyAltContextBit : 0)},
         virtualKey,
         false});
}

// Follows the Windows result: the top bit, which makes the value negative, means down and the
// lowest bit is the toggle. Codes outside 0 to 255 read as up.
int16_t TVMKeyInjector::getKeyState(int virtualKey) const {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  const uint8_t s = FState[virtualKey].load();
  return static_cast<int16_t>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

// Sends a release for each key still held, in the order of the key codes. Keys with codes below
// VK_LMENU go up while a held Alt still counts, so their releases are WM_SYSKEYUP.
void TVMKeyInjector::releaseAll() {
  for (int vk = 1; vk < 256; ++vk) {
    // The generic modifiers are skipped because releasing their left and right keys clears them in
    // setDown().
    if (vk == static_cast<int>(VK_SHIFT) || vk == static_cast<int>(VK_CONTROL) ||
        vk == static_cast<int>(VK_MENU) || !isDown(vk))
      continue;
    const TVMKeyInfo* k = vmFindKeyByVirtualKey(static_cast<uint32_t>(vk));
    // A held key missing from the table is still released, with scan code 0.
    uint8_t scan = k ? k->ScanCode : 0;
    bool ext = k ? k->Extended : false;
    uint8_t msgKey = static_cast<uint8_t>(vk);
    if (vk == static_cast<int>(VK_LSHIFT) || vk == static_cast<int>(VK_RSHIFT)) {
      // The message carries the generic code, and the scan code or extended flag names the side.
      // VK_RSHIFT goes out as VK_SHIFT with 0x36, which setDown() turns back into VK_RSHIFT; a
      // wrong side would leave the key held.
      msgKey = VK_SHIFT;
      scan = vk == static_cast<int>(VK_RSHIFT) ? 0x36 : 0x2A;
      ext = false;
    } else if (vk == static_cast<int>(VK_LCONTROL) || vk == static_cast<int>(VK_RCONTROL)) {
      msgKey = VK_CONTROL;
      scan = 0x1D;
      ext = vk == static_cast<int>(VK_RCONTROL);
    } else if (vk == static_cast<int>(VK_LMENU) || vk == static_cast<int>(VK_RMENU)) {
      msgKey = VK_MENU;
      scan = 0x38;
      ext = vk == static_cast<int>(VK_RMENU);
    }
    keyUp(msgKey, scan, ext);
  }
}
