// Terminal input to PC key strokes: curses key codes, control bytes, UTF-8 text, the ESC
// prefix of Alt+key and the xterm CSI sequences curses does not know (Shift+F5, Ctrl+Up).
// Pure logic, header-only, so the unit tests can drive it without a terminal.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMKeyMap.h"

// What one decoded input means to the front end.
struct TVMTermInput {
  enum class TKind { Stroke, Quit, Resize };
  TKind Kind = TKind::Stroke;
  TVMKeyStroke Stroke;
};

// Curses key codes the decoder understands. The values are those of <curses.h>; they are
// repeated here so that this header (and its tests) need no curses header.
namespace VMTermKeyCode {
constexpr int Down = 0402, Up = 0403, Left = 0404, Right = 0405, Home = 0406, Backspace = 0407;
constexpr int F0 = 0410;  // F(n) = F0 + n
constexpr int Delete = 0512, Insert = 0513, PgDn = 0522, PgUp = 0523, Enter = 0527;
constexpr int KeypadA1 = 0534, KeypadA3 = 0535, KeypadC1 = 0537, KeypadC3 = 0540;
constexpr int BackTab = 0541, End = 0550, Find = 0552, Select = 0601;
constexpr int ShiftDelete = 0577, ShiftEnd = 0602, ShiftHome = 0607, ShiftInsert = 0610,
              ShiftLeft = 0611, ShiftRight = 0622, ShiftUp = 0521, ShiftDown = 0520;
constexpr int Resize = 0632;
}  // namespace VMTermKeyCode

// The key that ends the program: Ctrl+] (byte 1Dh), which guest software has no use for.
constexpr char32_t VMTermQuitByte = 0x1D;
constexpr std::string_view VMTermQuitKeyName = "Ctrl+]";

class TVMTermKeyDecoder {
 public:
  // How long a lone ESC waits for the key it may prefix (Alt+key, or a sequence curses did
  // not recognise) before it counts as the Esc key.
  static constexpr uint64_t EscPrefixMs = 40;

  // One result of get_wch: a curses key code (isKeyCode) or a character. Appends what it
  // completes to `out`. `keyName` is curses' name of a key code above the standard ones
  // (terminfo's extended keys such as "kUP5", Ctrl+Up).
  void feed(bool isKeyCode, uint32_t value, uint64_t nowMs, std::vector<TVMTermInput>& out,
            std::string_view keyName = {}) {
    expire(nowMs, out);
    if (isKeyCode) {
      feedKeyCode(static_cast<int>(value), keyName, out);
    } else {
      feedChar(static_cast<char32_t>(value), nowMs, out);
    }
  }

  // Called while no input arrives: a pending ESC older than EscPrefixMs becomes Esc.
  void idle(uint64_t nowMs, std::vector<TVMTermInput>& out) { expire(nowMs, out); }

  bool pending() const { return FState != TState::Ground; }

 private:
  enum class TState { Ground, Esc, Csi, Ss3 };

  static TVMTermInput stroke(const TVMKeyStroke& s) {
    TVMTermInput in;
    in.Stroke = s;
    return in;
  }
  static TVMTermInput named(std::string_view name, bool shift = false, bool ctrl = false,
                            bool alt = false) {
    std::string full;
    if (ctrl) full += "Ctrl+";
    if (alt) full += "Alt+";
    if (shift) full += "Shift+";
    full += name;
    std::optional<TVMKeyStroke> s = vmStrokeForName(full);
    return stroke(s.value_or(TVMKeyStroke{}));
  }

  void expire(uint64_t nowMs, std::vector<TVMTermInput>& out) {
    if (FState == TState::Ground || nowMs - FSince < EscPrefixMs) return;
    // An ESC alone is the Esc key; "ESC O" alone is Alt+O; an unfinished CSI is dropped.
    if (FState == TState::Esc) out.push_back(named("Esc"));
    if (FState == TState::Ss3) out.push_back(named("O", false, false, true));
    FState = TState::Ground;
  }

  // Named keys behind curses key codes; F13 to F24 are Shift+F1 to Shift+F12, F25 to F36
  // Ctrl+F1 to Ctrl+F12, F37 to F48 Ctrl+Shift and F49 to F60 Alt+F1 to Alt+F12, as xterm
  // numbers them.
  static std::optional<TVMTermInput> fromKeyCode(int code) {
    namespace K = VMTermKeyCode;
    if (code > K::F0 && code <= K::F0 + 60) {
      const int n = code - K::F0;
      const int group = (n - 1) / 12;
      const std::string name = "F" + std::to_string((n - 1) % 12 + 1);
      switch (group) {
        case 0: return named(name);
        case 1: return named(name, true);
        case 2: return named(name, false, true);
        case 3: return named(name, true, true);
        case 4: return named(name, false, false, true);
        default: return std::nullopt;
      }
    }
    struct TMap {
      int Code;
      std::string_view Name;
      bool Shift;
    };
    static constexpr TMap Map[] = {
        {K::Up, "Up", false},
        {K::Down, "Down", false},
        {K::Left, "Left", false},
        {K::Right, "Right", false},
        {K::Home, "Home", false},
        {K::End, "End", false},
        {K::Find, "Home", false},
        {K::Select, "End", false},
        {K::KeypadA1, "Home", false},
        {K::KeypadC1, "End", false},
        {K::PgUp, "PgUp", false},
        {K::PgDn, "PgDn", false},
        {K::KeypadA3, "PgUp", false},
        {K::KeypadC3, "PgDn", false},
        {K::Insert, "Ins", false},
        {K::Delete, "Del", false},
        {K::Backspace, "Backspace", false},
        {K::Enter, "Enter", false},
        {K::BackTab, "Tab", true},
        {K::ShiftUp, "Up", true},
        {K::ShiftDown, "Down", true},
        {K::ShiftLeft, "Left", true},
        {K::ShiftRight, "Right", true},
        {K::ShiftHome, "Home", true},
        {K::ShiftEnd, "End", true},
        {K::ShiftInsert, "Ins", true},
        {K::ShiftDelete, "Del", true},
    };
    for (const TMap& m : Map)
      if (m.Code == code) return named(m.Name, m.Shift);
    return std::nullopt;
  }

  // Extended keys of terminfo: a key name and the xterm modifier digit (2 Shift, 3 Alt,
  // 5 Ctrl, and their sums plus one), e.g. "kUP5" for Ctrl+Up, "kDC3" for Alt+Delete.
  static std::optional<TVMTermInput> fromExtendedName(std::string_view name) {
    struct TMap {
      std::string_view Prefix, Name;
    };
    static constexpr TMap Map[] = {
        {"kUP", "Up"},   {"kDN", "Down"},  {"kLFT", "Left"}, {"kRIT", "Right"}, {"kHOM", "Home"},
        {"kEND", "End"}, {"kNXT", "PgDn"}, {"kPRV", "PgUp"}, {"kIC", "Ins"},    {"kDC", "Del"}};
    for (const TMap& m : Map) {
      if (name.size() != m.Prefix.size() + 1 || name.substr(0, m.Prefix.size()) != m.Prefix)
        continue;
      const int digit = name.back() - '1';
      if (digit < 1 || digit > 7) return std::nullopt;
      return named(m.Name, (digit & 1) != 0, (digit & 4) != 0, (digit & 2) != 0);
    }
    return std::nullopt;
  }

  void feedKeyCode(int code, std::string_view keyName, std::vector<TVMTermInput>& out) {
    // A key right after ESC: the ESC was the Esc key (terminals send Alt with these keys as
    // a modifier parameter, not as a prefix).
    if (FState == TState::Esc) out.push_back(named("Esc"));
    if (FState == TState::Ss3) out.push_back(named("O", false, false, true));
    FState = TState::Ground;
    if (code == VMTermKeyCode::Resize) {
      out.push_back({TVMTermInput::TKind::Resize, {}});
      return;
    }
    if (std::optional<TVMTermInput> in = fromKeyCode(code)) {
      out.push_back(*in);
    } else if (std::optional<TVMTermInput> ext = fromExtendedName(keyName)) {
      out.push_back(*ext);
    }
  }

  // A character in the ground state (no ESC before it), with Alt when `alt`.
  static void ground(char32_t c, bool alt, std::vector<TVMTermInput>& out) {
    if (c == VMTermQuitByte) {
      out.push_back({TVMTermInput::TKind::Quit, {}});
      return;
    }
    switch (c) {
      case 0x0D: out.push_back(named("Enter", false, false, alt)); return;
      case 0x09: out.push_back(named("Tab", false, false, alt)); return;
      case 0x08:
      case 0x7F: out.push_back(named("Backspace", false, false, alt)); return;
      default: break;
    }
    if (c >= 0x01 && c <= 0x1A) {  // Ctrl+A .. Ctrl+Z (Ctrl+J is 0Ah)
      out.push_back(named(std::string(1, static_cast<char>('A' + c - 1)), false, true, alt));
      return;
    }
    if (c < 0x20) return;  // Ctrl+@, Ctrl+\, Ctrl+^, Ctrl+_: no key word on a PC either
    if (alt) {
      // Alt with a character: the key that types it, with Alt held (only letters give a
      // key word; other keys only change the shift flags, as in the window).
      if (c < 0x80) {
        if (std::optional<TVMCharKey> k = vmCharKey(static_cast<uint8_t>(c))) {
          TVMKeyStroke s;
          s.VirtualKey = k->VirtualKey;
          s.ScanCode = k->ScanCode;
          s.Shift = k->Shift;
          s.Alt = true;
          out.push_back(stroke(s));
        }
      }
      return;
    }
    if (std::optional<uint8_t> b = vmUnicodeToCp437(c)) {
      if (*b >= 0x20) out.push_back(stroke(vmStrokeForChar(*b)));
    }
  }

  void feedChar(char32_t c, uint64_t nowMs, std::vector<TVMTermInput>& out) {
    switch (FState) {
      case TState::Ground:
        if (c == 0x1B) {
          FState = TState::Esc;
          FSince = nowMs;
          return;
        }
        ground(c, false, out);
        return;
      case TState::Esc:
        if (c == 0x1B) {  // ESC ESC: the first one was the Esc key
          out.push_back(named("Esc"));
          FSince = nowMs;
          return;
        }
        if (c == '[' || c == 'O') {
          FState = c == '[' ? TState::Csi : TState::Ss3;
          FParams.clear();
          return;
        }
        FState = TState::Ground;
        if (c == VMTermQuitByte || (c < 0x20 && c != 0x0D && c != 0x09 && c != 0x08)) {
          // Alt+Ctrl+letter stays together; Ctrl+] after ESC still quits.
          if (c == VMTermQuitByte) out.push_back(named("Esc"));
          ground(c, c != VMTermQuitByte, out);
          return;
        }
        ground(c, true, out);
        return;
      case TState::Ss3:
        FState = TState::Ground;
        finishSequence('O', c, out);
        return;
      case TState::Csi:
        if (c >= 0x30 && c <= 0x3F && FParams.size() < 16) {
          FParams += static_cast<char>(c);
          return;
        }
        FState = TState::Ground;
        if (c >= 0x40 && c <= 0x7E) finishSequence('[', c, out);
        return;
    }
  }

  // ESC [ params final, or ESC O final: xterm's cursor, editing and function keys with the
  // modifier parameter 1 + (Shift 1, Alt 2, Ctrl 4).
  void finishSequence(char intro, char32_t final, std::vector<TVMTermInput>& out) const {
    int first = 0, modifier = 1;
    {
      const size_t semi = FParams.find(';');
      const std::string a = FParams.substr(0, semi);
      if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos)
        first = std::stoi(a.substr(0, 4));
      if (semi != std::string::npos) {
        const std::string b = FParams.substr(semi + 1, 4);
        if (!b.empty() && b.find_first_not_of("0123456789") == std::string::npos)
          modifier = std::stoi(b);
      }
    }
    const int m = modifier > 1 ? modifier - 1 : 0;
    bool shift = (m & 1) != 0;
    const bool alt = (m & 2) != 0, ctrl = (m & 4) != 0;
    std::string_view name;
    switch (final) {
      case 'A': name = "Up"; break;
      case 'B': name = "Down"; break;
      case 'C': name = "Right"; break;
      case 'D': name = "Left"; break;
      case 'H': name = "Home"; break;
      case 'F': name = "End"; break;
      case 'P': name = "F1"; break;
      case 'Q': name = "F2"; break;
      case 'R': name = intro == 'O' || first == 1 ? "F3" : ""; break;  // not a cursor report
      case 'S': name = "F4"; break;
      case 'Z':  // back tab
        if (intro == '[') {
          name = "Tab";
          shift = true;
        }
        break;
      case '~': {
        static constexpr std::string_view Tilde[] = {
            "",   "Home", "Ins", "Del", "End", "PgUp", "PgDn", "Home", "End", "", "",    "F1", "F2",
            "F3", "F4",   "F5",  "",    "F6",  "F7",   "F8",   "F9",   "F10", "", "F11", "F12"};
        if (first > 0 && first < static_cast<int>(std::size(Tilde))) name = Tilde[first];
        break;
      }
      default: break;
    }
    if (intro == 'O' && name.empty() && final >= 0x20 && final < 0x7F) {
      // ESC O followed by something else: Alt+O, then that character with Alt released.
      out.push_back(named("O", false, false, true));
      ground(final, false, out);
      return;
    }
    if (!name.empty()) out.push_back(named(name, shift, ctrl, alt));
  }

  TState FState = TState::Ground;
  uint64_t FSince = 0;
  std::string FParams;
};
