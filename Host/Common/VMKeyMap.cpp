// The key tables behind VMKeyMap.h: PC set-1 scan codes and Win32 virtual-key codes of the
// named keys, the US layout of printable ASCII, and the CP437 glyph table.
#include "Host/Common/VMKeyMap.h"

#include <array>
#include <cctype>

#include "ObjectPlugIn/VMKeyCodes.h"

namespace {

// Virtual-key codes of the US punctuation keys (not needed by the machine itself).
constexpr uint8_t VK_OEM_1 = 0xBA;       // ; :
constexpr uint8_t VK_OEM_PLUS = 0xBB;    // = +
constexpr uint8_t VK_OEM_COMMA = 0xBC;   // , <
constexpr uint8_t VK_OEM_MINUS = 0xBD;   // - _
constexpr uint8_t VK_OEM_PERIOD = 0xBE;  // . >
constexpr uint8_t VK_OEM_2 = 0xBF;       // / ?
constexpr uint8_t VK_OEM_3 = 0xC0;       // ` ~
constexpr uint8_t VK_OEM_4 = 0xDB;       // [ {
constexpr uint8_t VK_OEM_5 = 0xDC;       // \ |
constexpr uint8_t VK_OEM_6 = 0xDD;       // ] }
constexpr uint8_t VK_OEM_7 = 0xDE;       // ' "

// Cuts a code to the 8 bits TVMKeyInfo holds; the explicit cast would silently drop the high bits
// of a value above FFh.
constexpr uint8_t vk(uint32_t v) {
  return static_cast<uint8_t>(v);
}

// Order matters where entries share a virtual key: both lookups below return the first match, so
// VK_SHIFT gives Shift (scan 2Ah) and not RShift (36h). Ctrl and RCtrl differ only in the extended
// flag, as do NumLock and Pause in their scan code 45h. The entries A to Z must all stay, because
// vmCharKey uses their lookup result without a null test.
constexpr TVMKeyInfo NamedKeys[] = {
    {"Esc", vk(VK_ESCAPE), 0x01, false},
    {"F1", 0x70, 0x3B, false},
    {"F2", 0x71, 0x3C, false},
    {"F3", 0x72, 0x3D, false},
    {"F4", 0x73, 0x3E, false},
    {"F5", 0x74, 0x3F, false},
    {"F6", 0x75, 0x40, false},
    {"F7", 0x76, 0x41, false},
    {"F8", 0x77, 0x42, false},
    {"F9", 0x78, 0x43, false},
    {"F10", 0x79, 0x44, false},
    {"F11", 0x7A, 0x57, false},
    {"F12", 0x7B, 0x58, false},
    {"Up", vk(VK_UP), 0x48, true},
    {"Down", vk(VK_DOWN), 0x50, true},
    {"Left", vk(VK_LEFT), 0x4B, true},
    {"Right", vk(VK_RIGHT), 0x4D, true},
    {"Home", vk(VK_HOME), 0x47, true},
    {"End", vk(VK_END), 0x4F, true},
    {"PgUp", vk(VK_PRIOR), 0x49, true},
    {"PgDn", vk(VK_NEXT), 0x51, true},
    {"Ins", vk(VK_INSERT), 0x52, true},
    {"Del", vk(VK_DELETE), 0x53, true},
    {"Enter", vk(VK_RETURN), 0x1C, false},
    {"Tab", vk(VK_TAB), 0x0F, false},
    {"Backspace", vk(VK_BACK), 0x0E, false},
    {"Space", vk(VK_SPACE), 0x39, false},
    {"Shift", vk(VK_SHIFT), 0x2A, false},
    {"RShift", vk(VK_SHIFT), 0x36, false},
    {"Ctrl", vk(VK_CONTROL), 0x1D, false},
    {"RCtrl", vk(VK_CONTROL), 0x1D, true},
    {"Alt", vk(VK_MENU), 0x38, false},
    {"RAlt", vk(VK_MENU), 0x38, true},
    {"CapsLock", vk(VK_CAPITAL), 0x3A, false},
    {"NumLock", vk(VK_NUMLOCK), 0x45, true},
    {"ScrollLock", vk(VK_SCROLL), 0x46, false},
    {"Pause", vk(VK_PAUSE), 0x45, false},
    {"A", 'A', 0x1E, false},
    {"B", 'B', 0x30, false},
    {"C", 'C', 0x2E, false},
    {"D", 'D', 0x20, false},
    {"E", 'E', 0x12, false},
    {"F", 'F', 0x21, false},
    {"G", 'G', 0x22, false},
    {"H", 'H', 0x23, false},
    {"I", 'I', 0x17, false},
    {"J", 'J', 0x24, false},
    {"K", 'K', 0x25, false},
    {"L", 'L', 0x26, false},
    {"M", 'M', 0x32, false},
    {"N", 'N', 0x31, false},
    {"O", 'O', 0x18, false},
    {"P", 'P', 0x19, false},
    {"Q", 'Q', 0x10, false},
    {"R", 'R', 0x13, false},
    {"S", 'S', 0x1F, false},
    {"T", 'T', 0x14, false},
    {"U", 'U', 0x16, false},
    {"V", 'V', 0x2F, false},
    {"W", 'W', 0x11, false},
    {"X", 'X', 0x2D, false},
    {"Y", 'Y', 0x15, false},
    {"Z", 'Z', 0x2C, false},
    {"1", '1', 0x02, false},
    {"2", '2', 0x03, false},
    {"3", '3', 0x04, false},
    {"4", '4', 0x05, false},
    {"5", '5', 0x06, false},
    {"6", '6', 0x07, false},
    {"7", '7', 0x08, false},
    {"8", '8', 0x09, false},
    {"9", '9', 0x0A, false},
    {"0", '0', 0x0B, false},
};

struct TAlias {
  std::string_view Alias;
  // Must be spelled as a name in NamedKeys: the lookup replaces an alias once and does not look
  // the result up among the aliases again.
  std::string_view Name;
};
// Aliases are tried before the key names, so an alias equal to a key name would hide that key.
constexpr TAlias Aliases[] = {
    {"Escape", "Esc"},    {"Return", "Enter"},      {"PageUp", "PgUp"},  {"PageDown", "PgDn"},
    {"Insert", "Ins"},    {"Delete", "Del"},        {"BS", "Backspace"}, {"Control", "Ctrl"},
    {"Menu", "Alt"},      {"LShift", "Shift"},      {"LCtrl", "Ctrl"},   {"LAlt", "Alt"},
    {"Caps", "CapsLock"}, {"Scroll", "ScrollLock"}, {"PgDown", "PgDn"},
};

// Compares byte by byte with tolower, which is enough for the ASCII names in these tables.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative values other than EOF, which a signed
    // char from 80h up would give.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Unshifted and shifted character of each US key that types one, with its key.
struct TCharRow {
  char Plain;
  // 0 when Shift gives the key no other character, as for Space, Enter and Tab.
  char Shifted;
  uint8_t VirtualKey;
  uint8_t ScanCode;
};
// Letters are not here: vmCharKey finds them in NamedKeys.
constexpr TCharRow CharRows[] = {
    {'1', '!', '1', 0x02},          {'2', '@', '2', 0x03},
    {'3', '#', '3', 0x04},          {'4', '$', '4', 0x05},
    {'5', '%', '5', 0x06},          {'6', '^', '6', 0x07},
    {'7', '&', '7', 0x08},          {'8', '*', '8', 0x09},
    {'9', '(', '9', 0x0A},          {'0', ')', '0', 0x0B},
    {'-', '_', VK_OEM_MINUS, 0x0C}, {'=', '+', VK_OEM_PLUS, 0x0D},
    {'[', '{', VK_OEM_4, 0x1A},     {']', '}', VK_OEM_6, 0x1B},
    {';', ':', VK_OEM_1, 0x27},     {'\'', '"', VK_OEM_7, 0x28},
    {'`', '~', VK_OEM_3, 0x29},     {'\\', '|', VK_OEM_5, 0x2B},
    {',', '<', VK_OEM_COMMA, 0x33}, {'.', '>', VK_OEM_PERIOD, 0x34},
    {'/', '?', VK_OEM_2, 0x35},     {' ', 0, vk(VK_SPACE), 0x39},
    {'\r', 0, vk(VK_RETURN), 0x1C}, {'\t', 0, vk(VK_TAB), 0x0F},
    {'\b', 0, vk(VK_BACK), 0x0E},   {'\x1b', 0, vk(VK_ESCAPE), 0x01},
};

// Glyphs of bytes 00h..1Fh, then 7Fh..FFh.
constexpr char16_t LowGlyphs[32] = {0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Entry i is the glyph of byte 80h + i, so 80h gives U+00C7. Byte 7Fh is not in the table, and
// both conversion functions handle it separately as U+2302.
constexpr char16_t HighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run; the same
// holds for the pointers the lookups return.
std::span<const TVMKeyInfo> vmNamedKeys() {
  return NamedKeys;
}

// Two passes: an alias is first turned into its table name, then the table is searched. "pagedown"
// becomes "PgDn" and finds scan code 51h. An empty name matches nothing and gives nullptr.
const TVMKeyInfo* vmFindKey(std::string_view name) {
  for (const TAlias& a : Aliases) {
    if (equalNoCase(a.Alias, name)) {
      name = a.Name;
      break;
    }
  }
  for (const TVMKeyInfo& k : NamedKeys) {
    if (equalNoCase(k.Name, name)) return &k;
  }
  return nullptr;
}

// Punctuation keys are only in CharRows, so a code such as VK_OEM_1 gives nullptr here although
// vmCharKey can return it.
const TVMKeyInfo* vmFindKeyByVirtualKey(uint32_t virtualKey) {
  for (const TVMKeyInfo& k : NamedKeys) {
    if (k.VirtualKey == virtualKey) return &k;
  }
  return nullptr;
}

// Letters go through NamedKeys and the rest through CharRows. Both cases of a letter give the same
// key and differ only in Shift.
std::optional<TVMCharKey> vmCharKey(uint8_t ch) {
  bool upper = ch >= 'A' && ch <= 'Z';
  if (upper || (ch >= 'a' && ch <= 'z')) {
    // Key names are capitals: 'a' (61h) becomes 61h - 61h + 41h = 41h, 'A'.
    char name = static_cast<char>(upper ? ch : ch - 'a' + 'A');
    // The view covers one local char without a terminator, which is enough because the lookup only
    // reads it during the call. No alias is a single character, so a letter cannot be redirected
    // to another key.
    const TVMKeyInfo* k = vmFindKey(std::string_view(&name, 1));
    return TVMCharKey{k->VirtualKey, k->ScanCode, upper};
  }
  for (const TCharRow& r : CharRows) {
    if (static_cast<uint8_t>(r.Plain) == ch) return TVMCharKey{r.VirtualKey, r.ScanCode, false};
    // The test for 0 keeps byte 00h from matching the empty Shifted field of the Space row and
    // coming back as Shift+Space. For '!' the first row matches here and gives key '1', scan code
    // 02h, with Shift.
    if (r.Shifted != 0 && static_cast<uint8_t>(r.Shifted) == ch)
      return TVMCharKey{r.VirtualKey, r.ScanCode, true};
  }
  return std::nullopt;
}

char32_t vmCp437ToUnicode(uint8_t ch) {
  if (ch < 0x20) return LowGlyphs[ch];
  // Has to come before the ASCII test below, which would return 7Fh unchanged.
  if (ch == 0x7F) return 0x2302;
  if (ch < 0x80) return ch;
  return HighGlyphs[ch - 0x80];
}

// Not an exact inverse of vmCp437ToUnicode: U+0001 and U+263A both give 01h, since control codes
// pass through and the display glyphs are searched as well.
std::optional<uint8_t> vmUnicodeToCp437(char32_t ch) {
  if (ch < 0x80) return static_cast<uint8_t>(ch);
  for (unsigned i = 0; i < 128; ++i) {
    if (HighGlyphs[i] == ch) return static_cast<uint8_t>(0x80 + i);
  }
  // Starts at 1 because entry 0 is U+0000, which the ASCII test has already answered. U+00B6, for
  // example, is not among the high glyphs and is found here as 14h.
  for (unsigned i = 1; i < 32; ++i) {
    if (LowGlyphs[i] == ch) return static_cast<uint8_t>(i);
  }
  if (ch == 0x2302) return 0x7F;
  return std::nullopt;
}

// The first byte carries the length mark and the top bits, and each later byte carries six more
// bits under the mark 80h. U+00E9 gives C3h A9h, and U+2550 gives E2h 95h 90h. The value is not
// checked, so the caller must pass a valid code point.
void vmAppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    // Glyphs from the CP437 tables never get here, as they are 16-bit values.
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

std::string vmCp437ToUtf8(std::string_view cp437) {
  std::string out;
  // A lower bound only: each byte gives at least one output byte, and box-drawing characters take
  // three.
  out.reserve(cp437.size());
  for (char c : cp437) {
    uint8_t b = static_cast<uint8_t>(c);
    // vmCp437ToUnicode gives U+0000 for 00h, which would put a NUL into the text.
    vmAppendUtf8(out, b == 0 ? U' ' : vmCp437ToUnicode(b));
  }
  return out;
}

// Decodes one sequence at a time and maps it through vmUnicodeToCp437. C3h A9h decodes to U+00E9
// and becomes the single byte 82h.
std::string vmUtf8ToCp437(std::string_view utf8, char replacement) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    uint8_t b = static_cast<uint8_t>(utf8[i]);
    // The length comes from the lead byte's top bits: C3h >> 5 is 6, so two bytes. A stray
    // continuation byte (80h..BFh) fits no pattern and gets 0.
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    // A sequence cut off by the end of the text is replaced byte by byte: a final E2h 95h gives
    // two replacements. The length test also keeps the loop below from reading past the view.
    if (len == 0 || i + len > utf8.size()) {
      out += replacement;
      ++i;
      continue;
    }
    // Keeps only the payload bits of the lead byte; the loop then shifts in six bits from each
    // continuation byte.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      uint8_t c = static_cast<uint8_t>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out += replacement;
      // Moves on by one byte, not by len, so the byte that broke the sequence is read again as a
      // possible start: C3h 41h gives the replacement and then 'A'.
      ++i;
      continue;
    }
    i += len;
    std::optional<uint8_t> c = vmUnicodeToCp437(cp);
    // A well-formed character that CP437 lacks gives one replacement, however many bytes it took.
    out += c ? static_cast<char>(*c) : replacement;
  }
  return out;
}
