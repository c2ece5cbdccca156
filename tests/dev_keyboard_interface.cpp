// The host keyboard translator as a table: key messages, scan codes and the keys the host
// reports held go in; key words in the guest's ring and the two flag bytes come out.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMKeyCodes.h"

namespace {
// Travels in the same event list as real messages, so send() needs its own case for it; otherwise
// it would reach handleKey() as a key message.
constexpr uint32_t WM_SETFOCUS_ = 0;  // marker: the window gained the focus

// One step of a case. Held is the complete set of keys down at that moment, not a change from the
// step before: a key left out of the next event counts as released.
struct TKeyEvent {
  uint32_t Message;  // WM_* or WM_SETFOCUS_
  uint32_t Key;      // virtual key for key messages, the character for WM_CHAR
  uint8_t Scan;
  std::vector<uint32_t> Held;  // keys the host reports down while the message is handled
  bool Extended = false;
};

// One row of the table. Words are the expected ring contents in order, and an empty list means
// that nothing may be queued. The two flag bytes are those left after the last event, not after
// each one.
struct TKeyCase {
  const char* Name;
  std::vector<TKeyEvent> Events;
  std::vector<uint16_t> Words;
  uint8_t ShiftFlags;
  uint8_t KeyFlags;
};

// A key word holds the scan code in its high byte and the character in its low byte: 0x1E61 is
// scan 1Eh with 'a' (61h). Function keys have character 0 and a scan code moved by the modifier:
// F1 (3Bh) becomes 54h with Shift (+19h), 5Eh with Ctrl (+23h) and 68h with Alt (+2Dh). Shift and
// Alt win over Ctrl. The sum stays in one byte, so F0h + 19h = 109h gives 09h. Esc and Ctrl+C each
// expect two words, as both their messages take part.
const TKeyCase KeyCases[] = {
    {"lower-case a", {{WM_KEYDOWN, 'A', 0x1E, {}}, {WM_CHAR, 'a', 0x1E, {}}}, {0x1E61}, 0x00, 0x00},
    {"Enter", {{WM_KEYDOWN, VK_RETURN, 0x1C, {}}, {WM_CHAR, 0x0D, 0x1C, {}}}, {0x1C0D}, 0, 0},
    {"Esc", {{WM_KEYDOWN, VK_ESCAPE, 0x01, {}}, {WM_CHAR, 0x1B, 0x01, {}}}, {0x0100, 0x011B}, 0, 0},
    {"Up (extended bit dropped)", {{WM_KEYDOWN, VK_UP, 0x48, {}, true}}, {0x4800}, 0, 0},
    {"Page Down", {{WM_KEYDOWN, VK_NEXT, 0x51, {}, true}}, {0x5100}, 0, 0},
    {"Home", {{WM_KEYDOWN, VK_HOME, 0x47, {}, true}}, {0x4700}, 0, 0},
    {"F1", {{WM_KEYDOWN, VK_F1, 0x3B, {}}}, {0x3B00}, 0, 0},
    {"Shift+F1 with Ctrl held",
     {{WM_KEYDOWN, VK_SHIFT, 0x2A, {VK_SHIFT, VK_LSHIFT}},
      {WM_KEYDOWN, VK_CONTROL, 0x1D, {VK_SHIFT, VK_LSHIFT, VK_CONTROL}},
      {WM_KEYDOWN, VK_F1, 0x3B, {VK_SHIFT, VK_LSHIFT, VK_CONTROL}}},
     {0x5400},
     0x06,
     0x01},
    {"Alt+F1 with Ctrl held",
     {{WM_SYSKEYDOWN, VK_MENU, 0x38, {VK_MENU, VK_CONTROL}},
      {WM_SYSKEYDOWN, VK_F1, 0x3B, {VK_MENU, VK_CONTROL}}},
     {0x6800},
     0x0C,
     0x02},
    {"Ctrl+F1",
     {{WM_KEYDOWN, VK_CONTROL, 0x1D, {VK_CONTROL}}, {WM_KEYDOWN, VK_F1, 0x3B, {VK_CONTROL}}},
     {0x5E00},
     0x04,
     0x01},
    {"right Shift+F12",
     {{WM_KEYDOWN, VK_SHIFT, 0x36, {VK_SHIFT, VK_RSHIFT}},
      {WM_KEYDOWN, VK_F12, 0x58, {VK_SHIFT, VK_RSHIFT}}},
     {0x7100},
     0x01,
     0x00},
    {"offset wraps within the scan byte",
     {{WM_KEYDOWN, VK_SHIFT, 0x2A, {VK_LSHIFT}}, {WM_KEYDOWN, VK_F1, 0xF0, {VK_LSHIFT}}},
     {0x0900},
     0x02,
     0x00},
    {"Ctrl+C twice",
     {{WM_KEYDOWN, VK_CONTROL, 0x1D, {VK_CONTROL}},
      {WM_KEYDOWN, 'C', 0x2E, {VK_CONTROL}},
      {WM_CHAR, 0x03, 0x2E, {VK_CONTROL}}},
     {0x2E03, 0x2E03},
     0x04,
     0x00},
    {"Alt+X", {{WM_SYSKEYDOWN, 'X', 0x2D, {VK_MENU}}}, {0x2D00}, 0x08, 0x00},
    {"Alt+Ctrl+X", {{WM_SYSKEYDOWN, 'X', 0x2D, {VK_MENU, VK_CONTROL}}}, {0x2D00, 0x2D18}, 0x0C, 0},
    {"Alt with a digit queues nothing", {{WM_SYSKEYDOWN, '5', 0x06, {VK_MENU}}}, {}, 0x08, 0},
    {"Shift pressed alone", {{WM_KEYDOWN, VK_SHIFT, 0x2A, {VK_SHIFT, VK_LSHIFT}}}, {}, 0x02, 0},
    {"Shift released",
     {{WM_KEYDOWN, VK_SHIFT, 0x2A, {VK_SHIFT, VK_LSHIFT}}, {WM_KEYUP, VK_SHIFT, 0x2A, {}}},
     {},
     0x00,
     0x00},
    {"Ctrl released with Alt still held",
     {{WM_KEYDOWN, VK_CONTROL, 0x1D, {VK_CONTROL, VK_MENU}},
      {WM_KEYUP, VK_CONTROL, 0x1D, {VK_MENU}}},
     {},
     0x08,
     0x00},
    {"Alt released",
     {{WM_SYSKEYDOWN, VK_MENU, 0x38, {VK_MENU}}, {WM_SYSKEYUP, VK_MENU, 0x38, {}}},
     {},
     0,
     0},
    {"Insert held", {{WM_KEYDOWN, VK_INSERT, 0x52, {VK_INSERT}, true}}, {}, 0x80, 0x80},
    {"Insert released",
     {{WM_KEYDOWN, VK_INSERT, 0x52, {VK_INSERT}, true}, {WM_KEYUP, VK_INSERT, 0x52, {}, true}},
     {},
     0x00,
     0x00},
    {"Delete", {{WM_KEYDOWN, VK_DELETE, 0x53, {}, true}}, {}, 0, 0},
    {"Pause", {{WM_KEYDOWN, VK_PAUSE, 0x45, {}}}, {}, 0, 0x08},
    {"Scroll Lock", {{WM_KEYDOWN, VK_SCROLL, 0x46, {VK_SCROLL}}}, {}, 0x10, 0x10},
    {"Num Lock", {{WM_KEYDOWN, VK_NUMLOCK, 0x45, {VK_NUMLOCK}, true}}, {}, 0x20, 0x20},
    {"key-up clears the key flags whatever the key",
     {{WM_KEYDOWN, VK_CAPITAL, 0x3A, {VK_CAPITAL}}, {WM_KEYUP, 'A', 0x1E, {VK_CAPITAL}}},
     {},
     0x40,
     0x00},
    {"focus with Ctrl held",
     {{WM_KEYDOWN, VK_CONTROL, 0x1D, {VK_CONTROL}}, {WM_SETFOCUS_, 0, 0, {VK_CONTROL}}},
     {},
     0x04,
     0x00},
};

// Shared by the table-driven test and the single tests below: send() plays one event into the
// translator, and queued() shows what reached the guest.
class KeyTranslatorBase : public TGuestTest {
 protected:
  TVMKeyBoardInterface& translator() { return *machine().keyBoardInterface(); }
  void send(const TKeyEvent& e) {
    // Cleared first so that keys held in an earlier event do not leak into this one.
    for (auto& key : Scope.Host.KeysDown) key = false;
    for (uint32_t vk : e.Held) Scope.Host.KeysDown[vk] = true;
    const bool up = e.Message == WM_KEYUP || e.Message == WM_SYSKEYUP;
    // Key-up is also encoded in lParam, so that it agrees with the message number.
    const uint32_t lParam = makeKeyLParam(e.Scan, e.Extended, up);
    switch (e.Message) {
      case WM_CHAR: translator().handleChar(e.Key, lParam); break;
      // Gaining the focus is played as a key-up of no key: the shift bits are taken afresh from
      // the host while the key flags end up clear. With Ctrl held this gives 04h and 00h.
      case WM_SETFOCUS_: translator().updateShiftState(WM_KEYUP, 0, 0); break;
      default: translator().handleKey(e.Message, e.Key, lParam); break;
    }
  }
  // The key words in the ring once the BIOS has taken every key waiting at the keyboard.
  std::vector<uint16_t> queued() {
    // Must come before the ring is read, since translated keys wait at the keyboard until they are
    // taken.
    machine().keyBoard()->takeQueuedKeys();
    std::vector<uint16_t> words;
    // Equal head and tail mean an empty ring. Only the local p moves, so the words stay queued and
    // a second call returns them again.
    for (uint16_t p = board().readWord(KeyHeadAddr); p != board().readWord(KeyTailAddr);
         p = TVMKeyBoard::nextSlot(p))
      words.push_back(board().readWord(p));
    return words;
  }
};

class KeyTranslation : public KeyTranslatorBase, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(KeyTranslation, QueuesKeyWordsAndSetsFlags) {
  const TKeyCase& c = GetParam();
  // Head equal to tail empties the ring, so the words found later come from this case alone.
  board().writeWord(KeyHeadAddr, KeyRingStart);
  board().writeWord(KeyTailAddr, KeyRingStart);
  for (const TKeyEvent& e : c.Events) send(e);
  EXPECT_EQ(queued(), c.Words);  // takes the keys, and with them the flag bytes
  EXPECT_EQ(board().readByte(KeyShiftFlagsAddr), c.ShiftFlags);
  EXPECT_EQ(board().readByte(KeyKeyFlagsAddr), c.KeyFlags);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTranslation, ::testing::ValuesIn(KeyCases),
                         [](const ::testing::TestParamInfo<TKeyCase>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "Ctrl+F1" becomes "Ctrl_F1". Row names must still differ after this
                           // replacement.
                           std::string name;
                           for (const char* p = info.param.Name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

class KeyTranslator : public KeyTranslatorBase {
 protected:
  // Fills the ring to its limit of 15 words, 0x0230 ('0') to 0x023E ('0' + 14), all with scan code
  // 02h. The tests below recognise the oldest and newest key by these values.
  void fill() {
    board().writeWord(KeyHeadAddr, KeyRingStart);
    board().writeWord(KeyTailAddr, KeyRingStart);
    for (int i = 0; i < 15; ++i) translator().handleChar('0' + i, makeKeyLParam(0x02));
    // The characters count towards a full ring only once they have been moved into it.
    machine().keyBoard()->takeQueuedKeys();
    ASSERT_TRUE(machine().keyBoard()->isBufferFull());
  }
};

// The translator asks the host, not the guest's flag byte, which modifiers are held: the
// guest's byte follows only once the BIOS has taken the keys, and a program's own INT 9
// may never let it.
TEST_F(KeyTranslator, ShiftAltCtrlQueriesFollowTheHostNotTheGuestByte) {
  struct {
    std::vector<uint32_t> Held;
    bool Shift, Alt, Ctrl;
  } cases[] = {{{}, false, false, false},
               {{VK_SHIFT, VK_RSHIFT}, true, false, false},
               {{VK_SHIFT, VK_LSHIFT}, true, false, false},
               {{VK_CONTROL}, false, false, true},
               {{VK_MENU}, false, true, false},
               {{VK_CAPITAL, VK_NUMLOCK}, false, false, false}};
  for (const auto& c : cases) {
    board().writeByte(KeyShiftFlagsAddr, 0x0F);  // the guest's byte says nothing here
    // The message is the same Shift key-down for each row, even where Shift is not held, so the
    // answers can follow only from Held. The last row shows that lock keys count as no modifier.
    send({WM_KEYDOWN, VK_SHIFT, 0x2A, c.Held});
    EXPECT_EQ(translator().isShiftDown(), c.Shift) << c.Held.size();
    EXPECT_EQ(translator().isAltDown(), c.Alt) << c.Held.size();
    EXPECT_EQ(translator().isCtrlDown(), c.Ctrl) << c.Held.size();
  }
}

TEST_F(KeyTranslator, AFullBufferLosesKeysFromKeyDownMessages) {
  fill();
  translator().handleKey(WM_KEYDOWN, VK_F1, makeKeyLParam(0x3B));
  // Frees one slot before queued() takes keys again. Had F1 been kept somewhere, it would now move
  // in and make 15 words; 14 show that it was lost.
  machine().keyBoard()->advanceHead();
  EXPECT_EQ(queued().size(), 14u);
  EXPECT_EQ(queued().back(), 0x023E);  // the last character, '0' + 14
}

TEST_F(KeyTranslator, ACharacterWaitsForRoomWhileTheGuestReads) {
  fill();
  std::atomic<bool> done{false};
  // handleChar() blocks while the ring is full, so it runs on its own thread while this one plays
  // the guest.
  std::thread ui([&] {
    translator().handleChar('z', makeKeyLParam(0x2C));
    done = true;
  });
  while (Scope.Host.Sleeps < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Three sleeps show that the call is already waiting, so done must still be false.
  EXPECT_FALSE(done);
  // AH = 0 asks INT 16h for the next key; it takes the oldest, 0x0230, and so makes room.
  regs().ax = 0x0000;
  ASSERT_TRUE(interrupt(0x16));  // the guest reads one key
  EXPECT_EQ(regs().ax, 0x0230);
  // Joined before the ring is inspected, so that 'z' has been delivered and both threads no longer
  // touch the keyboard.
  ui.join();
  EXPECT_EQ(queued().back(), 0x2C7A);
}

// The wait is bounded: about one second (100 sleeps of 10 ms), then the character is dropped.
TEST_F(KeyTranslator, ACharacterIsDroppedAfterAboutOneSecond) {
  fill();
  // The limit is checked by counting sleeps, not by measuring time.
  Scope.Host.RealSleep = false;
  translator().handleChar('z', makeKeyLParam(0x2C));
  EXPECT_EQ(Scope.Host.Sleeps, 100);
  // The ring is still full and ends with the old last key, so 'z' neither entered nor replaced
  // anything.
  EXPECT_EQ(queued().size(), 15u);
  EXPECT_EQ(queued().back(), 0x023E);
}
}  // namespace
