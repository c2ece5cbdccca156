// The terminal front end's key decoding: curses key codes, control bytes, UTF-8 text, the
// ESC prefix of Alt and the xterm sequences curses leaves undecoded, each to the PC key
// stroke the window would have produced.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Host/Terminal/VMTermInput.h"

namespace {

namespace K = VMTermKeyCode;

// Feeds scripted terminal events, each stamped with a made-up time, through a key decoder and
// compares what comes out with expected stroke names. In each table case, the events go through
// feed, an optional idle call lets time pass, and describe turns each output into a string that
// can be compared. No real clock or terminal is involved, so the timing of an ESC depends on the
// stamps alone. A separate test at the end checks when the decoder reports an ESC as pending.
struct TEvent {
  bool IsKey;
  uint32_t Value;
  uint64_t AtMs;
  const char* KeyName = "";
};
// With the default time, all the bytes of a sequence arrive at the same instant, so no wait can
// expire between them.
TEvent ch(uint32_t c, uint64_t at = 0) {
  return {false, c, at};
}
TEvent key(int code, uint64_t at = 0, const char* name = "") {
  return {true, static_cast<uint32_t>(code), at, name};
}

// "Ctrl+F2" a named stroke, "#82" the stroke typing CP437 byte 82h, "Quit", "Resize".
std::string describe(const TVMTermInput& in) {
  if (in.Kind == TVMTermInput::TKind::Quit) return "Quit";
  if (in.Kind == TVMTermInput::TKind::Resize) return "Resize";
  // Characters are tried before names, so the stroke of 'a' reads "#61" and not as a named key.
  // Bytes up to 20h are left out, which lets Enter, Tab and Esc come out by name.
  for (int b = 0x21; b < 256; ++b) {
    if (vmStrokeForChar(static_cast<uint8_t>(b)) == in.Stroke) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02X", b);
      return hex;
    }
  }
  // The first match wins, and Want must spell combined prefixes as here: "Ctrl+Alt+C", not
  // "Alt+Ctrl+C".
  for (const char* prefix : {"", "Shift+", "Ctrl+", "Alt+", "Ctrl+Alt+", "Ctrl+Shift+"}) {
    for (const TVMKeyInfo& k : vmNamedKeys()) {
      const std::string name = prefix + std::string(k.Name);
      std::optional<TVMKeyStroke> s = vmStrokeForName(name);
      if (s && *s == in.Stroke) return name;
    }
  }
  // No case expects "?", so a stroke that cannot be named fails the comparison instead of
  // vanishing.
  return "?";
}

struct TCase {
  const char* Label;
  std::vector<TEvent> Events;
  uint64_t IdleAtMs;  // a call of idle() after the events; 0 for none
  std::vector<std::string> Want;
};

class TermKeyDecoding : public ::testing::TestWithParam<TCase> {};

TEST_P(TermKeyDecoding, GivesTheWindowsStrokes) {
  const TCase& c = GetParam();
  // A new decoder for each case keeps an ESC left waiting by one case out of the next.
  TVMTermKeyDecoder decoder;
  std::vector<TVMTermInput> out;
  // One event may add no input or several: a letter 100 ms after an ESC gives both "Esc" and
  // "#78".
  for (const TEvent& e : c.Events) decoder.feed(e.IsKey, e.Value, e.AtMs, out, e.KeyName);
  if (c.IdleAtMs != 0) decoder.idle(c.IdleAtMs, out);
  std::vector<std::string> got;
  for (const TVMTermInput& in : out) got.push_back(describe(in));
  EXPECT_EQ(got, c.Want) << c.Label;
}

// Function key codes run in blocks of twelve per modifier: 26 = 2*12 + 2 is Ctrl+F2 and 51 = 4*12
// + 3 is Alt+F3. In the CSI cases the number after the semicolon is the modifier: 2 Shift, 3 Alt,
// 5 Ctrl.
const TCase Cases[] = {
    // Text: printable characters type as on a US keyboard; others by their CP437 code.
    {"letter", {ch('a')}, 0, {"#61"}},
    {"capital", {ch('A')}, 0, {"#41"}},
    {"e acute", {ch(U'é')}, 0, {"#82"}},
    {"shade", {ch(U'░')}, 0, {"#B0"}},
    {"not in CP437", {ch(U'中')}, 0, {}},
    // Control bytes.
    {"Enter", {ch(0x0D)}, 0, {"Enter"}},
    {"DEL byte", {ch(0x7F)}, 0, {"Backspace"}},
    {"BS byte", {ch(0x08)}, 0, {"Backspace"}},
    {"Tab", {ch(0x09)}, 0, {"Tab"}},
    {"Ctrl+C", {ch(0x03)}, 0, {"Ctrl+C"}},
    {"Ctrl+J (line feed)", {ch(0x0A)}, 0, {"Ctrl+J"}},
    {"Ctrl+Z", {ch(0x1A)}, 0, {"Ctrl+Z"}},
    {"Ctrl+] quits", {ch(0x1D)}, 0, {"Quit"}},
    {"Ctrl+\\ gives nothing", {ch(0x1C)}, 0, {}},
    // The ESC prefix.
    {"Alt+letter", {ch(0x1B, 0), ch('x', 5)}, 0, {"Alt+X"}},
    {"lone ESC after the wait", {ch(0x1B, 0)}, 50, {"Esc"}},
    {"lone ESC before the wait", {ch(0x1B, 0)}, 10, {}},
    {"ESC then a late letter", {ch(0x1B, 0), ch('x', 100)}, 0, {"Esc", "#78"}},
    {"ESC ESC", {ch(0x1B, 0), ch(0x1B, 1)}, 60, {"Esc", "Esc"}},
    {"ESC then a key code", {ch(0x1B, 0), key(K::Up, 1)}, 0, {"Esc", "Up"}},
    {"ESC then Ctrl+]", {ch(0x1B, 0), ch(0x1D, 1)}, 0, {"Esc", "Quit"}},
    {"Alt+Ctrl+letter", {ch(0x1B, 0), ch(0x03, 1)}, 0, {"Ctrl+Alt+C"}},
    // Curses key codes; F13 up are the modified function keys.
    {"F1", {key(K::F0 + 1)}, 0, {"F1"}},
    {"F13 is Shift+F1", {key(K::F0 + 13)}, 0, {"Shift+F1"}},
    {"F26 is Ctrl+F2", {key(K::F0 + 26)}, 0, {"Ctrl+F2"}},
    {"F51 is Alt+F3", {key(K::F0 + 51)}, 0, {"Alt+F3"}},
    {"F40 is Ctrl+Shift+F4", {key(K::F0 + 40)}, 0, {"Ctrl+Shift+F4"}},
    {"F61 is beyond the known ones", {key(K::F0 + 61)}, 0, {}},
    {"back tab", {key(K::BackTab)}, 0, {"Shift+Tab"}},
    {"Shift+Up", {key(K::ShiftUp)}, 0, {"Shift+Up"}},
    {"keypad Enter", {key(K::Enter)}, 0, {"Enter"}},
    {"Find is Home", {key(K::Find)}, 0, {"Home"}},
    {"resize", {key(K::Resize)}, 0, {"Resize"}},
    {"extended Ctrl+Up", {key(K::Resize + 100, 0, "kUP5")}, 0, {"Ctrl+Up"}},
    {"extended Alt+Del", {key(K::Resize + 101, 0, "kDC3")}, 0, {"Alt+Del"}},
    {"unknown extended key", {key(K::Resize + 102, 0, "kxOUT")}, 0, {}},
    // Sequences curses did not know, arriving byte by byte.
    {"CSI Shift+F1", {ch(0x1B), ch('['), ch('1'), ch(';'), ch('2'), ch('P')}, 0, {"Shift+F1"}},
    {"CSI Shift+F5",
     {ch(0x1B), ch('['), ch('1'), ch('5'), ch(';'), ch('2'), ch('~')},
     0,
     {"Shift+F5"}},
    {"CSI Ctrl+Up", {ch(0x1B), ch('['), ch('1'), ch(';'), ch('5'), ch('A')}, 0, {"Ctrl+Up"}},
    {"CSI Alt+F12",
     {ch(0x1B), ch('['), ch('2'), ch('4'), ch(';'), ch('3'), ch('~')},
     0,
     {"Alt+F12"}},
    {"CSI Delete", {ch(0x1B), ch('['), ch('3'), ch('~')}, 0, {"Del"}},
    {"CSI back tab", {ch(0x1B), ch('['), ch('Z')}, 0, {"Shift+Tab"}},
    {"SS3 F1", {ch(0x1B), ch('O'), ch('P')}, 0, {"F1"}},
    {"ESC O alone is Alt+O", {ch(0x1B, 0), ch('O', 1)}, 60, {"Alt+O"}},
    {"unknown CSI is dropped", {ch(0x1B), ch('['), ch('9'), ch('9'), ch('~'), ch('a')}, 0, {"#61"}},
    {"cursor report is not F3", {ch(0x1B), ch('['), ch('5'), ch(';'), ch('9'), ch('R')}, 0, {}},
};

// The generated test names carry only an index, so the Label printed on failure is what identifies
// the case.
INSTANTIATE_TEST_SUITE_P(Cases, TermKeyDecoding, ::testing::ValuesIn(Cases));

TEST(TermKeyDecoder, PendingWhileAnEscWaits) {
  TVMTermKeyDecoder decoder;
  std::vector<TVMTermInput> out;
  decoder.feed(false, 0x1B, 1000, out);
  EXPECT_TRUE(decoder.pending());
  // The wait counts from the time given to feed, here 1000, and is over at exactly EscPrefixMs,
  // not one later.
  decoder.idle(1000 + TVMTermKeyDecoder::EscPrefixMs, out);
  EXPECT_FALSE(decoder.pending());
  // ASSERT ends the test here if nothing came out, before out[0] would read an empty vector.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(describe(out[0]), "Esc");
}

}  // namespace
