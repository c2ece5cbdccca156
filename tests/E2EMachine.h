// TE2EMachine: the whole machine booted from the built firmware images and a boot disk in a
// temporary run directory, stepped on the test thread, with the helpers end-to-end tests
// need to type like a user and to read the text screen the way the window shows it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMKeyCodes.h"
#include "TestDir.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"

// A file the build produced, relative to the build directory; empty when missing.
inline std::vector<uint8_t> readBuiltFile(const std::string& relative) {
  std::ifstream in(std::string(VUVUVE_BUILD_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Scan codes of the US keyboard for the characters tests type.
inline uint8_t scanCodeOfChar(char c) {
  static const char* const Rows[] = {"1234567890-=", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const uint8_t RowStart[] = {0x02, 0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int r = 0; r < 4; ++r)
    for (int i = 0; Rows[r][i] != '\0'; ++i)
      if (Rows[r][i] == c) return static_cast<uint8_t>(RowStart[r] + i);
  switch (c) {
    case ' ': return 0x39;
    case '\r': return 0x1C;
    case '\b': return 0x0E;
    case 0x1B: return 0x01;
    default: return 0;
  }
}

class TE2EMachine {
 public:
  static constexpr int32_t Rows = 25;

  // Builds the machine over the built BIOS images and `disk` as DOS.bin. The host clock
  // reads Friday 15 March 2024, 12:34:56; the keyboard's idle pause does not really sleep.
  explicit TE2EMachine(const std::vector<uint8_t>& disk) {
    Scope.Host.RealSleep = false;
    Scope.Host.Time = {2024, 3, 5, 15, 12, 34, 56, 0};
    for (const char* image : {"BIOSData/VirtualBIOS_INT.bin", "BIOSData/VirtualBios_0xf0000.bin"})
      Dir.write(image, readBuiltFile(std::string("run/") + image));
    Dir.write("DOS.bin", disk);
    Machine = std::make_unique<TVMPCMachine>();
    // Machine time stands still unless the test moves it (tick), so that screen texts do
    // not depend on timing.
    Machine->mainBoard()->FTime.FSource = [this] { return Now.load(); };
  }

  TVMPCMachine& machine() { return *Machine; }
  TVMCentreProcessorUnit& cpu() { return *Machine->cpu(); }
  TVMMainBoard& board() { return *Machine->mainBoard(); }
  TVMVGACard& card() { return *Machine->vgaCard(); }

  // Steps the processor until `done` holds (looked at every 512 instructions) or the budget
  // is spent; true if it holds.
  template <class Pred>
  bool runUntil(Pred done, int64_t maxSteps = 20'000'000) {
    for (int64_t i = 0; i < maxSteps && !cpu().isHalted(); ++i) {
      if ((i & 511) == 0 && done()) return true;
      cpu().step();
    }
    return done();
  }
  bool runUntilScreenHas(const std::string& text, int64_t maxSteps = 20'000'000) {
    return runUntil([&] { return screen().find(text) != std::string::npos; }, maxSteps);
  }
  // Runs until the guest has taken every queued key and waits at a prompt on the cursor row.
  bool runUntilPrompt(int64_t maxSteps = 20'000'000) {
    return runUntil(
        [&] {
          if (!Machine->keyBoard()->isBufferEmpty()) return false;
          TVMCursor c = card().getCursor(0);
          return c.Column == 2 && row(c.Row).rfind(">", 0) == 0;
        },
        maxSteps);
  }

  // One row of the active page as text: character 0 reads as a blank, trailing blanks cut
  // (so an empty prompt line reads ">").
  std::string row(int32_t r) {
    std::string s;
    for (int32_t c = 0; c < card().FColumns.load(); ++c) {
      uint8_t ch = card().getCharAt(c, r);
      s.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  std::string screen() {
    std::string s;
    for (int32_t r = 0; r < Rows; ++r) s += row(r) + "\n";
    return s;
  }
  // Row number of the last row that starts with `prefix`, or -1.
  int32_t lastRowStartingWith(const std::string& prefix) {
    for (int32_t r = Rows - 1; r >= 0; --r)
      if (row(r).rfind(prefix, 0) == 0) return r;
    return -1;
  }

  // Types text as WM_CHAR messages ('\r' Enter, '\b' Backspace, 1Bh Esc), running the guest
  // whenever the keyboard buffer and the keys on their way fill it, so that no key is lost.
  void type(const std::string& text) {
    for (char c : text) {
      runUntil([&] { return Machine->keyBoard()->hasRoomForWord(); }, 1'000'000);
      if (c == 0x1B)
        Machine->keyBoardInterface()->handleKey(WM_KEYDOWN, VK_ESCAPE, makeKeyLParam(0x01));
      Machine->keyBoardInterface()->handleChar(static_cast<uint8_t>(c),
                                               makeKeyLParam(scanCodeOfChar(c)));
    }
    // Until the guest's keyboard handler has taken every key: then a wait for the screen
    // that follows sees what the keys did.
    TVMKeyBoard& keys = *Machine->keyBoard();
    runUntil([&] { return keys.bytesRead() == keys.bytesQueued() && keys.wordsInFlight() == 0; },
             1'000'000);
  }
  // Types a command line with Enter and runs until the next prompt.
  bool command(const std::string& line) {
    type(line + "\r");
    return runUntilPrompt();
  }

  // Moves machine time on by `count` periods of the BIOS timer (65536 pulses of 1,193,182 Hz)
  // and runs the guest until its INT 8 handler counted each of them in the tick count at
  // 0040:006C; false if the guest did not (interrupts kept off, or the handler taken over).
  bool tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      const uint32_t before = board().readWord(0x46C);
      Now.fetch_add(TickNs + 1);
      if (!runUntil([&] { return board().readWord(0x46C) != before; }, 1'000'000)) return false;
    }
    return true;
  }
  static constexpr int64_t TickNs = 65536LL * 1'000'000'000 / 1193182;

  THostScope Scope;
  TTempCwd Dir;
  std::unique_ptr<TVMPCMachine> Machine;
  std::atomic<int64_t> Now{0};
};
