// The shared key helpers: the key and CP437 tables, the key-text syntax of scripts, the
// message sequences the injector sends, and the key words they leave in the guest's ring
// when they go through the real keyboard translator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "GuestFixture.h"
#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMKeyMap.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMKeyCodes.h"

namespace {

TEST(HostKeyMap, NamedKeysByNameAliasAndCase) {
  struct TCase {
    const char* Name;
    const char* Canonical;  // nullptr: unknown
    uint8_t ScanCode;
    bool Extended;
  };
  const TCase cases[] = {
      {"F1", "F1", 0x3B, false},      {"f10", "F10", 0x44, false},
      {"F11", "F11", 0x57, false},    {"F12", "F12", 0x58, false},
      {"Up", "Up", 0x48, true},       {"PgDn", "PgDn", 0x51, true},
      {"PageUp", "PgUp", 0x49, true}, {"Delete", "Del", 0x53, true},
      {"escape", "Esc", 0x01, false}, {"Return", "Enter", 0x1C, false},
      {"x", "X", 0x2D, false},        {"0", "0", 0x0B, false},
      {"F13", nullptr, 0, false},     {"", nullptr, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVMKeyInfo* k = vmFindKey(c.Name);
    if (c.Canonical == nullptr) {
      EXPECT_EQ(k, nullptr);
      continue;
    }
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Name, c.Canonical);
    EXPECT_EQ(k->ScanCode, c.ScanCode);
    EXPECT_EQ(k->Extended, c.Extended);
  }
}

TEST(HostKeyMap, EveryPrintableCharacterHasAKey) {
  for (int ch = 0x20; ch < 0x7F; ++ch) {
    SCOPED_TRACE(ch);
    std::optional<TVMCharKey> k = vmCharKey(static_cast<uint8_t>(ch));
    ASSERT_TRUE(k.has_value());
    EXPECT_NE(k->ScanCode, 0);
    const bool upperRow = std::string_view("~!@#$%^&*()_+{}|:\"<>?").find(static_cast<char>(ch)) !=
                          std::string_view::npos;
    EXPECT_EQ(k->Shift, upperRow || (ch >= 'A' && ch <= 'Z'));
  }
  EXPECT_FALSE(vmCharKey(0x80).has_value());
  EXPECT_FALSE(vmCharKey(0x01).has_value());
}

TEST(HostKeyMap, Cp437RoundTripsAndConvertsText) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::optional<uint8_t> back = vmUnicodeToCp437(vmCp437ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_TRUE(back.has_value());
    // Control codes read back as themselves; their glyphs are only for display.
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(vmCp437ToUtf8(std::string("\0A\xB3\x01\xE1", 5)), " A│☺ß");
  EXPECT_EQ(vmUtf8ToCp437("é╔═ab"),
            "\x82\xC9\xCD"
            "ab");
  EXPECT_EQ(vmUtf8ToCp437("x€y"), "x?y");   // not in CP437
  EXPECT_EQ(vmUtf8ToCp437("a\xC3"), "a?");  // cut-off sequence
  EXPECT_EQ(vmUtf8ToCp437("\xFF"
                          "b",
                          '#'),
            "#b");  // not UTF-8 at all
}

TEST(HostKeyText, ParsesCharactersEscapesAndNamedKeys) {
  struct TCase {
    const char* Text;
    std::vector<TVMKeyStroke> Strokes;
  };
  auto key = [](bool shift, bool ctrl, bool alt, uint8_t vk, uint8_t scan, bool ext,
                std::optional<uint8_t> ch) {
    return TVMKeyStroke{shift, ctrl, alt, vk, scan, ext, ch};
  };
  const TCase cases[] = {
      {"aB", {key(0, 0, 0, 'A', 0x1E, 0, 'a'), key(1, 0, 0, 'B', 0x30, 0, 'B')}},
      {"\\r\\n\\e\\t\\b",
       {key(0, 0, 0, VK_RETURN, 0x1C, 0, 0x0D), key(0, 0, 0, VK_RETURN, 0x1C, 0, 0x0D),
        key(0, 0, 0, VK_ESCAPE, 0x01, 0, 0x1B), key(0, 0, 0, VK_TAB, 0x0F, 0, 0x09),
        key(0, 0, 0, VK_BACK, 0x0E, 0, 0x08)}},
      {"\\\\\\{", {key(0, 0, 0, 0xDC, 0x2B, 0, '\\'), key(1, 0, 0, 0xDB, 0x1A, 0, '{')}},
      {"{F12}{Up}", {key(0, 0, 0, 0x7B, 0x58, 0, {}), key(0, 0, 0, VK_UP, 0x48, 1, {})}},
      {"{Shift+F1}{alt+x}", {key(1, 0, 0, 0x70, 0x3B, 0, {}), key(0, 0, 1, 'X', 0x2D, 0, {})}},
      {"{Ctrl+c}{Ctrl+Alt+Del}",
       {key(0, 1, 0, 'C', 0x2E, 0, 0x03), key(0, 1, 1, VK_DELETE, 0x53, 1, {})}},
      {"{Shift+Tab}{Ctrl+[}",
       {key(1, 0, 0, VK_TAB, 0x0F, 0, 0x09), key(0, 1, 0, 0xDB, 0x1A, 0, 0x1B)}},
      {"{}}{Ctrl++}", {key(1, 0, 0, 0xDD, 0x1B, 0, '}'), key(1, 1, 0, 0xBB, 0x0D, 0, {})}},
      {"{Shift}", {key(0, 0, 0, VK_SHIFT, 0x2A, 0, {})}},
      {"é", {key(0, 0, 0, 0, 0, 0, 0x82)}},  // no US key: WM_CHAR only
      {"", {}},
  };
  auto held = [](TVMKeyStroke s, TVMKeyAction action) {
    s.Action = action;
    return s;
  };
  const TCase heldCases[] = {
      {"{LShift down}{rctrl UP}",
       {held(key(0, 0, 0, VK_SHIFT, 0x2A, 0, {}), TVMKeyAction::Down),
        held(key(0, 0, 0, VK_CONTROL, 0x1D, 1, {}), TVMKeyAction::Up)}},
      // A Down keeps the character the key gives alone; an Up has none.
      {"{a down}{Left Down}{; up}",
       {held(key(0, 0, 0, 'A', 0x1E, 0, 'a'), TVMKeyAction::Down),
        held(key(0, 0, 0, VK_LEFT, 0x4B, 1, {}), TVMKeyAction::Down),
        held(key(0, 0, 0, 0xBA, 0x27, 0, {}), TVMKeyAction::Up)}},
  };
  for (const TCase& c : heldCases) {
    SCOPED_TRACE(c.Text);
    std::string error;
    auto strokes = vmParseKeyText(c.Text, &error);
    ASSERT_TRUE(strokes.has_value()) << error;
    EXPECT_EQ(*strokes, c.Strokes);
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string error;
    auto strokes = vmParseKeyText(c.Text, &error);
    ASSERT_TRUE(strokes.has_value()) << error;
    EXPECT_EQ(*strokes, c.Strokes);
  }
}

TEST(HostKeyText, RejectsMalformedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"{F13}", "unknown key {F13}"},
      {"{}", "unknown key {}"},
      {"{Ctrl+}", "unknown key {Ctrl+}"},
      {"ab{F1", "no closing brace after {F1"},
      {"\\q", "unknown escape \\q"},
      {"abc\\", "a backslash ends the key text"},
      {"x€", "a character in \"x€\" has no CP437 code"},
      {"{LShift sideways}",
       "{LShift sideways}: a key is put down with {Name down} and let up with {Name up}"},
      {"{LShift  down}",
       "{LShift  down}: a key is put down with {Name down} and let up with {Name up}"},
      {"{ down}", "{ down}: a key is put down with {Name down} and let up with {Name up}"},
      {"{F1 down up}",
       "{F1 down up}: a key is put down with {Name down} and let up with {Name up}"},
      {"{LWin down}", "unknown key LWin in {LWin down}"},
      {"{Ctrl+A down}",
       "{Ctrl+A down}: one key without modifiers goes down or up; put the modifiers down with "
       "their own {LShift down}, {LCtrl down} or {LAlt down}"},
      {"{! up}",
       "{! up}: one key without modifiers goes down or up; put the modifiers down with "
       "their own {LShift down}, {LCtrl down} or {LAlt down}"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(vmParseKeyText(text, &error).has_value());
    EXPECT_EQ(error, message);
  }
}

TEST(HostKeyInjector, SendsWindowMessagesAndHoldsModifiersAcrossTheKey) {
  std::vector<TVMKeyMessage> sent;
  std::vector<int16_t> shiftSeen;
  TVMKeyInjector* self = nullptr;
  TVMKeyInjector injector([&](const TVMKeyMessage& m) {
    sent.push_back(m);
    shiftSeen.push_back(self->getKeyState(VK_LSHIFT));
  });
  self = &injector;

  injector.press(*vmStrokeForName("Shift+A"));
  const uint32_t shiftDown = makeKeyLParam(0x2A), shiftUp = makeKeyLParam(0x2A, false, true);
  const uint32_t aDown = makeKeyLParam(0x1E), aUp = makeKeyLParam(0x1E, false, true);
  EXPECT_EQ(sent, (std::vector<TVMKeyMessage>{{WM_KEYDOWN, VK_SHIFT, shiftDown},
                                              {WM_KEYDOWN, 'A', aDown},
                                              {WM_CHAR, 'A', aDown},
                                              {WM_KEYUP, 'A', aUp},
                                              {WM_KEYUP, VK_SHIFT, shiftUp}}));
  // Shift reads as held from its own key-down to just before its key-up.
  EXPECT_EQ(shiftSeen, (std::vector<int16_t>{-32767, -32767, -32767, -32767, 1}));
  EXPECT_GE(injector.getKeyState(VK_SHIFT), 0);

  // Alt turns every message into its SYS form, the Alt key's own included; no WM_CHAR.
  sent.clear();
  injector.press(*vmStrokeForName("Alt+Up"));
  ASSERT_EQ(sent.size(), 4u);
  const uint32_t context = 1u << 29;
  EXPECT_EQ(sent[0], (TVMKeyMessage{WM_SYSKEYDOWN, VK_MENU, makeKeyLParam(0x38) | context}));
  EXPECT_EQ(sent[1], (TVMKeyMessage{WM_SYSKEYDOWN, VK_UP, makeKeyLParam(0x48, true) | context}));
  EXPECT_EQ(sent[2].Msg, WM_SYSKEYUP);
  EXPECT_EQ(sent[3].Msg, WM_SYSKEYUP);
  EXPECT_EQ(sent[3].WParam, VK_MENU);
  for (int vk = 1; vk < 256; ++vk) EXPECT_GE(injector.getKeyState(vk), 0) << vk;
}

TEST(HostKeyInjector, KeyDownAndReleaseAllKeepTheKeyState) {
  std::vector<TVMKeyMessage> sent;
  TVMKeyInjector injector([&](const TVMKeyMessage& m) { sent.push_back(m); });
  injector.keyDown(VK_CONTROL, 0x1D, true);  // right Ctrl
  injector.keyDown(VK_INSERT, 0x52, true);
  EXPECT_LT(injector.getKeyState(VK_CONTROL), 0);
  EXPECT_LT(injector.getKeyState(VK_RCONTROL), 0);
  EXPECT_GE(injector.getKeyState(VK_LCONTROL), 0);
  EXPECT_LT(injector.getKeyState(VK_INSERT), 0);
  injector.releaseAll();
  EXPECT_GE(injector.getKeyState(VK_CONTROL), 0);
  EXPECT_GE(injector.getKeyState(VK_INSERT), 0);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].Msg, WM_KEYUP);
  EXPECT_EQ(sent[3].Msg, WM_KEYUP);
  // The lock bit toggles with each press.
  EXPECT_EQ(injector.getKeyState(VK_INSERT), 1);
}

// Held keys and the front end's hold: each key text, sent to a fresh injector, gives these
// messages, with Hold where the hold ran; the keys listed stay held afterwards.
TEST(HostKeyInjector, HeldKeysSendOnlyTheirDownOrUpAndChangeLaterKeys) {
  constexpr TVMKeyMessage Hold{};
  constexpr uint32_t Alt = KeyAltContextBit;
  auto down = [](uint8_t scan, bool ext = false) { return makeKeyLParam(scan, ext); };
  auto up = [](uint8_t scan, bool ext = false) { return makeKeyLParam(scan, ext, true); };
  struct TCase {
    const char* Text;
    std::vector<TVMKeyMessage> Sent;
    std::vector<int> HeldAfter;
  };
  const TCase cases[] = {
      {"{LShift down}a{LShift up}",
       {{WM_KEYDOWN, VK_SHIFT, down(0x2A)},
        Hold,
        {WM_KEYDOWN, 'A', down(0x1E)},
        {WM_CHAR, 'A', down(0x1E)},
        Hold,
        {WM_KEYUP, 'A', up(0x1E)},
        {WM_KEYUP, VK_SHIFT, up(0x2A)}},
       {}},
      {"{RShift down}1",
       {{WM_KEYDOWN, VK_SHIFT, down(0x36)},
        Hold,
        {WM_KEYDOWN, '1', down(0x02)},
        {WM_CHAR, '!', down(0x02)},
        Hold,
        {WM_KEYUP, '1', up(0x02)}},
       {VK_SHIFT, VK_RSHIFT}},
      {"{RCtrl down}c{RCtrl up}",
       {{WM_KEYDOWN, VK_CONTROL, down(0x1D, true)},
        Hold,
        {WM_KEYDOWN, 'C', down(0x2E)},
        {WM_CHAR, 0x03, down(0x2E)},
        Hold,
        {WM_KEYUP, 'C', up(0x2E)},
        {WM_KEYUP, VK_CONTROL, up(0x1D, true)}},
       {}},
      {"{LCtrl down}", {{WM_KEYDOWN, VK_CONTROL, down(0x1D)}, Hold}, {VK_CONTROL, VK_LCONTROL}},
      // Alt held: the SYS forms and no character.
      {"{RAlt down}x{RAlt up}",
       {{WM_SYSKEYDOWN, VK_MENU, down(0x38, true) | Alt},
        Hold,
        {WM_SYSKEYDOWN, 'X', down(0x2D) | Alt},
        Hold,
        {WM_SYSKEYUP, 'X', up(0x2D) | Alt},
        {WM_SYSKEYUP, VK_MENU, up(0x38, true) | Alt}},
       {}},
      {"{LAlt down}", {{WM_SYSKEYDOWN, VK_MENU, down(0x38) | Alt}, Hold}, {VK_MENU, VK_LMENU}},
      {"{a down}{Left down}{F1 up}",
       {{WM_KEYDOWN, 'A', down(0x1E)},
        {WM_CHAR, 'a', down(0x1E)},
        Hold,
        {WM_KEYDOWN, VK_LEFT, down(0x4B, true)},
        Hold,
        {WM_KEYUP, VK_F1, up(0x3B)}},
       {'A', VK_LEFT}},
      // A stroke's modifier that is already held is neither put down again nor let up.
      {"{LShift down}{Shift+F1}b",
       {{WM_KEYDOWN, VK_SHIFT, down(0x2A)},
        Hold,
        {WM_KEYDOWN, VK_F1, down(0x3B)},
        Hold,
        {WM_KEYUP, VK_F1, up(0x3B)},
        {WM_KEYDOWN, 'B', down(0x30)},
        {WM_CHAR, 'B', down(0x30)},
        Hold,
        {WM_KEYUP, 'B', up(0x30)}},
       {VK_SHIFT, VK_LSHIFT}},
      // A typed stroke's own modifiers are held before its key; a character without a key
      // has no key to hold.
      {"{Ctrl+x}é",
       {{WM_KEYDOWN, VK_CONTROL, down(0x1D)},
        Hold,
        {WM_KEYDOWN, 'X', down(0x2D)},
        {WM_CHAR, 0x18, down(0x2D)},
        Hold,
        {WM_KEYUP, 'X', up(0x2D)},
        {WM_KEYUP, VK_CONTROL, up(0x1D)},
        {WM_CHAR, 0x82, makeKeyLParam(0)}},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<TVMKeyMessage> sent;
    TVMKeyInjector injector([&](const TVMKeyMessage& m) { sent.push_back(m); });
    injector.setKeyHold([&] { sent.push_back(Hold); });
    auto strokes = vmParseKeyText(c.Text);
    ASSERT_TRUE(strokes.has_value());
    for (const TVMKeyStroke& s : *strokes) injector.press(s);
    EXPECT_EQ(sent, c.Sent);
    for (int vk = 1; vk < 256; ++vk) {
      const bool held = std::find(c.HeldAfter.begin(), c.HeldAfter.end(), vk) != c.HeldAfter.end();
      EXPECT_EQ(injector.getKeyState(vk) < 0, held) << vk;
    }
  }
}

// The hold ends once the guest has read every byte that was queued when it began and the
// least time has passed; a guest that never reads holds it only for the most time, or until
// the run's end.
TEST(HostKeyHold, WaitsForTheGuestToReadWithinItsBounds) {
  using namespace std::chrono_literals;
  using TClock = std::chrono::steady_clock;
  constexpr TClock::time_point Never = TClock::time_point::max();
  std::atomic<uint64_t> queued{5}, read{5};
  const auto q = [&] { return queued.load(); };
  const auto r = [&] { return read.load(); };

  auto start = TClock::now();
  vmHoldKeyForGuest(q, r, Never, {20ms, 60s});  // nothing to read: the least time
  EXPECT_GE(TClock::now() - start, 20ms);

  queued = 7;
  start = TClock::now();
  std::thread guest([&] {
    std::this_thread::sleep_for(30ms);
    read = 6;
    std::this_thread::sleep_for(30ms);
    read = 7;
  });
  vmHoldKeyForGuest(q, r, Never, {1ms, 60s});
  EXPECT_EQ(read.load(), 7u);
  EXPECT_LT(TClock::now() - start, 30s);  // not held for the most time
  guest.join();

  queued = 8;  // never read
  start = TClock::now();
  vmHoldKeyForGuest(q, r, Never, {1ms, 50ms});
  EXPECT_GE(TClock::now() - start, 50ms);
  start = TClock::now();
  vmHoldKeyForGuest(q, r, start + 30ms, {1ms, 60s});
  EXPECT_GE(TClock::now() - start, 30ms);
  EXPECT_LT(TClock::now() - start, 30s);
}

// Key text typed through the injector into the machine's real translator and keyboard.
class HostKeyWords : public TGuestTest {
 protected:
  struct TInjectorHost : TRecordingHost {
    TVMKeyInjector* Injector = nullptr;
    int16_t getKeyState(int vk) override { return Injector->getKeyState(vk); }
  };

  void SetUp() override {
    machine();
    // No images in the test directory, so the ring starts where the BIOS loader puts it.
    board().writeWord(KeyHeadAddr, KeyRingStart);
    board().writeWord(KeyTailAddr, KeyRingStart);
    Host.Injector = &Injector;
    setHost(&Host);
  }
  void TearDown() override { setHost(&Scope.Host); }

  // Takes every key word out of the ring.
  // The key words in the ring once the BIOS has taken every key waiting at the keyboard;
  // the ring is left empty.
  std::vector<uint16_t> drain() {
    machine().keyBoard()->takeQueuedKeys();
    std::vector<uint16_t> words;
    uint16_t head = board().readWord(KeyHeadAddr);
    const uint16_t tail = board().readWord(KeyTailAddr);
    while (head != tail) {
      words.push_back(board().readWord(head));
      head = TVMKeyBoard::nextSlot(head);
    }
    board().writeWord(KeyHeadAddr, tail);
    return words;
  }

  TInjectorHost Host;
  TVMKeyInjector Injector{TVMKeyInjector::translatorSink(*machine().keyBoardInterface())};
};

TEST_F(HostKeyWords, TextBecomesTheKeyWordsAPcBiosWouldQueue) {
  struct TCase {
    const char* Text;
    std::vector<uint16_t> Words;
  };
  const TCase cases[] = {
      {"a", {0x1E61}},
      {"A", {0x1E41}},
      {"!", {0x0221}},
      {"\\\\", {0x2B5C}},
      {" ", {0x3920}},
      {"\\r\\t\\b", {0x1C0D, 0x0F09, 0x0E08}},
      {"\\e", {0x0100, 0x011B}},
      {"{F1}", {0x3B00}},
      {"{Shift+F1}", {0x5400}},
      {"{Alt+F1}", {0x6800}},
      {"{Ctrl+F1}", {0x5E00}},
      {"{Ctrl+Shift+F1}", {0x5400}},
      {"{F12}{Alt+F12}", {0x5800, 0x8500}},
      {"{Up}{PgDn}{Home}", {0x4800, 0x5100, 0x4700}},
      {"{Ctrl+C}", {0x2E03, 0x2E03}},
      {"{Alt+X}", {0x2D00}},
      {"{Ctrl+Alt+X}", {0x2D00, 0x2D18}},
      {"{Alt+1}", {}},
      {"{Ins}{Del}{Shift}{CapsLock}", {}},
      {"é", {0x0082}},
      // Keys put down and let up: held modifiers change the keys typed meanwhile.
      {"{LShift down}a{LShift up}", {0x1E41}},
      {"{RShift down}1{RShift up}", {0x0221}},
      {"{RCtrl down}c{RCtrl up}", {0x2E03, 0x2E03}},
      {"{LAlt down}x{LAlt up}", {0x2D00}},
      {"{RAlt down}{F1}{RAlt up}", {0x6800}},
      {"{a down}{a up}{Left down}{Left up}", {0x1E61, 0x4B00}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto strokes = vmParseKeyText(c.Text);
    ASSERT_TRUE(strokes.has_value());
    int predicted = 0;
    for (const TVMKeyStroke& s : *strokes) {
      predicted += Injector.keyWordsFor(s);
      Injector.press(s);
    }
    // Every modifier is let go again by the end.
    EXPECT_EQ(board().readByte(KeyShiftFlagsAddr), 0);
    const std::vector<uint16_t> words = drain();
    EXPECT_EQ(words, c.Words);
    // The headless runner waits for this much room before each key.
    EXPECT_EQ(predicted, static_cast<int>(c.Words.size()));
  }
}

TEST_F(HostKeyWords, ShiftFlagsShowTheModifiersWhileTheKeyIsDown) {
  // Record the flag bytes when the key itself (Insert) goes down with Ctrl and Shift held.
  uint8_t shiftFlags = 0xFF, keyFlags = 0xFF;
  TVMKeyInjector::TSink translator = TVMKeyInjector::translatorSink(*machine().keyBoardInterface());
  TVMKeyInjector probe([&](const TVMKeyMessage& m) {
    translator(m);
    machine().keyBoard()->takeQueuedKeys();  // the BIOS takes each key as it comes
    if (m.Msg == WM_KEYDOWN && m.WParam == VK_INSERT) {
      shiftFlags = board().readByte(KeyShiftFlagsAddr);
      keyFlags = board().readByte(KeyKeyFlagsAddr);
    }
  });
  Host.Injector = &probe;
  probe.press(*vmStrokeForName("Ctrl+Shift+Ins"));
  EXPECT_EQ(shiftFlags, 0x04 | 0x02 | 0x80);
  EXPECT_EQ(keyFlags, 0x80);
  EXPECT_EQ(board().readByte(KeyShiftFlagsAddr), 0);
  EXPECT_EQ(board().readByte(KeyKeyFlagsAddr), 0);
  Host.Injector = &Injector;

  // Modifiers put down stay in the shift byte, each side its own bit, until let up.
  const std::tuple<const char*, const char*, uint8_t> held[] = {
      {"{RShift down}", "{RShift up}", 0x01},
      {"{LShift down}", "{LShift up}", 0x02},
      {"{RCtrl down}", "{RCtrl up}", 0x04},
      {"{LAlt down}", "{LAlt up}", 0x08},
      {"{LCtrl down}{RAlt down}{RShift down}", "{RShift up}{LCtrl up}{RAlt up}", 0x0D},
  };
  for (const auto& [downText, upText, flags] : held) {
    SCOPED_TRACE(downText);
    const auto downs = vmParseKeyText(downText), ups = vmParseKeyText(upText);
    ASSERT_TRUE(downs && ups);
    for (const TVMKeyStroke& s : *downs) Injector.press(s);
    machine().keyBoard()->takeQueuedKeys();
    EXPECT_EQ(board().readByte(KeyShiftFlagsAddr), flags);
    for (const TVMKeyStroke& s : *ups) Injector.press(s);
    machine().keyBoard()->takeQueuedKeys();
    EXPECT_EQ(board().readByte(KeyShiftFlagsAddr), 0);
  }
}

}  // namespace
