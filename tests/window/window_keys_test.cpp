// The window's keyboard without a display: key events and typed text, turned into messages by
// the window's rules and fed to the real translator and keyboard, give the guest these key words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "Host/Common/VMSpeedTitle.h"
#include "Host/Common/VMWindowKeys.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMKeyCodes.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

// One keystroke as the window gets it: the keys pressed in order (modifiers first) and let go
// in reverse, and the text the host types when the last key goes down.
struct TStrokeCase {
  const char* Name;
  std::vector<const char*> Keys;
  const char* Text;
  bool NumLock;
  std::vector<uint16_t> Words;
};

const TStrokeCase StrokeCases[] = {
    {"a", {"A"}, "a", false, {0x1E61}},
    {"Shift+a", {"Shift", "A"}, "A", false, {0x1E41}},
    {"Esc", {"Esc"}, "", false, {0x0100, 0x011B}},
    {"Enter", {"Enter"}, "", false, {0x1C0D}},
    {"Ctrl+Enter", {"Ctrl", "Enter"}, "", false, {0x1C0A}},
    {"Backspace", {"Backspace"}, "", false, {0x0E08}},
    {"Tab", {"Tab"}, "", false, {0x0F09}},
    {"space", {"Space"}, " ", false, {0x3920}},
    {"semicolon", {";"}, ";", false, {0x273B}},
    {"F1", {"F1"}, "", false, {0x3B00}},
    {"Shift+F1", {"Shift", "F1"}, "", false, {0x5400}},
    {"Ctrl+F1", {"Ctrl", "F1"}, "", false, {0x5E00}},
    {"Alt+F1", {"Alt", "F1"}, "", false, {0x6800}},
    {"Shift+Ctrl+F1", {"Shift", "Ctrl", "F1"}, "", false, {0x5400}},
    {"Alt+Ctrl+F1", {"Alt", "Ctrl", "F1"}, "", false, {0x6800}},
    {"F12", {"F12"}, "", false, {0x5800}},
    {"Ctrl+c", {"Ctrl", "C"}, "c", false, {0x2E03, 0x2E03}},
    {"right Ctrl+c", {"RCtrl", "C"}, "c", false, {0x2E03, 0x2E03}},
    {"Alt+x", {"Alt", "X"}, "x", false, {0x2D00}},
    {"Ctrl+Alt+x", {"Ctrl", "Alt", "X"}, "x", false, {0x2D00, 0x2D18}},
    {"Ctrl+1 types nothing", {"Ctrl", "1"}, "1", false, {}},
    {"Alt+F4 goes to the guest", {"Alt", "F4"}, "", false, {0x6B00}},
    {"Up", {"Up"}, "", false, {0x4800}},
    {"Down", {"Down"}, "", false, {0x5000}},
    {"Left", {"Left"}, "", false, {0x4B00}},
    {"Right", {"Right"}, "", false, {0x4D00}},
    {"Home", {"Home"}, "", false, {0x4700}},
    {"PgDn", {"PgDn"}, "", false, {0x5100}},
    {"Insert", {"Ins"}, "", false, {}},
    {"Delete", {"Del"}, "", false, {}},
    {"keypad 8 without Num Lock", {"KP8"}, "", false, {0x4800}},
    {"keypad 8 with Num Lock", {"KP8"}, "8", true, {0x4838}},
    {"keypad Enter", {"KPEnter"}, "", false, {0x1C0D}},
    {"e acute", {"2"}, "\xC3\xA9", false, {0x0382}},
    {"euro sign has no CP437 byte", {"E"}, "\xE2\x82\xAC", false, {}},
};

// The virtual keys the host reports held while a modifier key is down.
std::vector<uint32_t> heldKeysOf(const TVMKeyInfo& key) {
  if (key.Name == "Shift") return {VK_SHIFT, VK_LSHIFT};
  if (key.Name == "RShift") return {VK_SHIFT, VK_RSHIFT};
  if (key.Name == "Ctrl") return {VK_CONTROL, VK_LCONTROL};
  if (key.Name == "RCtrl") return {VK_CONTROL, VK_RCONTROL};
  if (key.Name == "Alt") return {VK_MENU, VK_LMENU};
  return {key.VirtualKey};
}

class WindowKeys : public ::testing::TestWithParam<TStrokeCase> {
 protected:
  void SetUp() override {
    Board.FVMCPU = &CPU;
    Board.writeWord(KeyHeadAddr, KeyRingStart);
    Board.writeWord(KeyTailAddr, KeyRingStart);
    Keyboard.setKeyBoardInterface(&Translator);
    Keyboard.attachTo(&Board);
  }

  void send(const std::vector<TVMKeyMessage>& messages) {
    for (const TVMKeyMessage& m : messages) {
      if (m.Msg == WM_CHAR)
        Translator.handleChar(m.WParam, m.LParam);
      else
        Translator.handleKey(m.Msg, m.WParam, m.LParam);
    }
  }

  // Presses and releases the keys as the window would see it happen.
  void stroke(const TStrokeCase& c) {
    TVMHostModifiers mods;
    mods.NumLock = c.NumLock;
    std::vector<const TVMKeyInfo*> keys;
    for (const char* name : c.Keys) {
      const TVMKeyInfo* key = vmWindowKey(name, c.NumLock);
      ASSERT_NE(key, nullptr) << name;
      keys.push_back(key);
    }
    auto setHeld = [&](const TVMKeyInfo& key, bool down) {
      for (uint32_t vk : heldKeysOf(key)) Host.Host.KeysDown[vk] = down;
      mods.Shift = Host.Host.KeysDown[VK_SHIFT];
      mods.Ctrl = Host.Host.KeysDown[VK_CONTROL];
      mods.Alt = Host.Host.KeysDown[VK_MENU];
    };
    for (const TVMKeyInfo* key : keys) {
      setHeld(*key, true);
      send(vmKeyEventMessages(*key, true, mods));
    }
    send(vmTextMessages(c.Text, keys.back()->ScanCode, mods));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      setHeld(**it, false);
      send(vmKeyEventMessages(**it, false, mods));
    }
    Keyboard.takeQueuedKeys();  // what the BIOS's INT 9 does with them
  }

  std::vector<uint16_t> queuedWords() {
    std::vector<uint16_t> words;
    for (uint16_t p = Board.readWord(KeyHeadAddr); p != Board.readWord(KeyTailAddr);
         p = TVMKeyBoard::nextSlot(p))
      words.push_back(Board.readWord(p));
    return words;
  }

  THostScope Host;
  TVMMainBoard Board;
  TVMCentreProcessorUnit CPU;
  TVMKeyBoard Keyboard;
  TVMKeyBoardInterface Translator;
};

TEST_P(WindowKeys, GuestReceivesTheKeyWords) {
  const TStrokeCase& c = GetParam();
  stroke(c);
  EXPECT_EQ(queuedWords(), c.Words);
  // Every key is up again: no shift or key flag is left behind.
  EXPECT_EQ(Board.readByte(KeyShiftFlagsAddr), 0);
  EXPECT_EQ(Board.readByte(KeyKeyFlagsAddr), 0);
}

INSTANTIATE_TEST_SUITE_P(Strokes, WindowKeys, ::testing::ValuesIn(StrokeCases),
                         [](const ::testing::TestParamInfo<TStrokeCase>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.Name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// The message kinds themselves: system keys never show up as plain key messages (a window
// would hand those to the system menu), and key-ups carry the transition bits.
struct TMessageCase {
  const char* Name;
  const char* Key;
  bool Down;
  bool Alt;
  std::vector<TVMKeyMessage> Messages;
};

constexpr uint32_t AltBit = 1u << 29;
const TMessageCase MessageCases[] = {
    {"Alt down", "Alt", true, true, {{WM_SYSKEYDOWN, VK_MENU, makeKeyLParam(0x38) | AltBit}}},
    {"Alt up", "Alt", false, false, {{WM_SYSKEYUP, VK_MENU, makeKeyLParam(0x38, false, true)}}},
    {"F10 down", "F10", true, false, {{WM_SYSKEYDOWN, 0x79, makeKeyLParam(0x44)}}},
    {"F10 up", "F10", false, false, {{WM_SYSKEYUP, 0x79, makeKeyLParam(0x44, false, true)}}},
    {"F4 with Alt", "F4", true, true, {{WM_SYSKEYDOWN, 0x73, makeKeyLParam(0x3E) | AltBit}}},
    {"right Alt",
     "RAlt",
     true,
     true,
     {{WM_SYSKEYDOWN, VK_MENU, makeKeyLParam(0x38, true) | AltBit}}},
    {"Up is extended", "Up", true, false, {{WM_KEYDOWN, VK_UP, makeKeyLParam(0x48, true)}}},
    {"Esc types 1Bh",
     "Esc",
     true,
     false,
     {{WM_KEYDOWN, VK_ESCAPE, makeKeyLParam(0x01)}, {WM_CHAR, 0x1B, makeKeyLParam(0x01)}}},
    {"a up", "A", false, false, {{WM_KEYUP, 'A', makeKeyLParam(0x1E, false, true)}}},
};

TEST(WindowKeyMessages, SystemKeysAndKeyUps) {
  for (const TMessageCase& c : MessageCases) {
    const TVMKeyInfo* key = vmWindowKey(c.Key, false);
    ASSERT_NE(key, nullptr) << c.Name;
    TVMHostModifiers mods;
    mods.Alt = c.Alt;
    EXPECT_EQ(vmKeyEventMessages(*key, c.Down, mods), c.Messages) << c.Name;
  }
}

// The title names what each drive holds and the pace from --speed and --deterministic, and F12
// switches the pace between the speed and max, back and forth, only when a speed was given.
struct TTitleCase {
  const char* Drives;  // TVMPCMachine::drivesText
  uint64_t SpeedHz;
  bool Deterministic;
  const char* Title;
  bool F12Taken;
  const char* AfterF12;
};

const TTitleCase TitleCases[] = {
    {"A: game.img  B: -", 0, false, "VUVuve - A: game.img  B: -", false,
     "VUVuve - A: game.img  B: -"},
    {"A: DOS.bin", 4'770'000, false, "VUVuve - A: DOS.bin | 4.77 MHz", true,
     "VUVuve - A: DOS.bin | max"},
    {"A: -  C: hd.img  D: data.img", 8'000'000, true,
     "VUVuve - A: -  C: hd.img  D: data.img | 8 MHz, deterministic", true,
     "VUVuve - A: -  C: hd.img  D: data.img | max, deterministic"},
    {"A: DOS.bin", 0, true, "VUVuve - A: DOS.bin | max, deterministic", false,
     "VUVuve - A: DOS.bin | max, deterministic"},
    // Before the machine says what its drives hold.
    {"", 0, false, "VUVuve", false, "VUVuve"},
    {"", 4'770'000, false, "VUVuve - 4.77 MHz", true, "VUVuve - max"},
};

TEST(WindowTitle, DrivesSpeedAndF12) {
  for (const TTitleCase& c : TitleCases) {
    TVMMachineTime time;
    time.configure({c.SpeedHz, c.Deterministic, std::nullopt});
    EXPECT_EQ(vmMachineTitle(c.Drives, time), c.Title);
    EXPECT_EQ(vmSpeedKeyTaken(time), c.F12Taken) << c.Title;
    time.togglePacing();
    EXPECT_EQ(vmMachineTitle(c.Drives, time), c.AfterF12) << c.Title;
    time.togglePacing();
    EXPECT_EQ(vmMachineTitle(c.Drives, time), c.Title) << "F12 twice";
  }
}

}  // namespace
