// The terminal front end (vuvuve --terminal): runs the machine and shows the card's picture with
// wide-character curses (the active text page, or a graphics frame as upper half blocks, two
// pixels a cell, scaled to the terminal in its shape), types the terminal's keys into the guest
// (but F12 switches between the run's speed and max), names what each drive holds and the
// speed on its status line, and shows "Tips" boxes over the screen. Curses is used on the UI
// thread only.
#include "Host/Terminal/VMTerminal.h"

#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curses.h>

#include "Host/Common/VMDebugSocket.h"
#include "Host/Common/VMHostBase.h"
#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMKeyMap.h"
#include "Host/Common/VMRunner.h"
#include "Host/Common/VMSpeedTitle.h"
#include "Host/Common/VMStopSignals.h"
#include "Host/SDL/VMSdlAudio.h"
#include "Host/Terminal/VMTermCells.h"
#include "Host/Terminal/VMTermInput.h"
#include "Host/VMHost.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMKeyCodes.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"
#include "VMGlobal.h"

static_assert(VMTermKeyCode::Up == KEY_UP && VMTermKeyCode::F0 == KEY_F0 &&
                  VMTermKeyCode::Insert == KEY_IC && VMTermKeyCode::Delete == KEY_DC &&
                  VMTermKeyCode::PgUp == KEY_PPAGE && VMTermKeyCode::PgDn == KEY_NPAGE &&
                  VMTermKeyCode::Enter == KEY_ENTER && VMTermKeyCode::BackTab == KEY_BTAB &&
                  VMTermKeyCode::End == KEY_END && VMTermKeyCode::Find == KEY_FIND &&
                  VMTermKeyCode::Select == KEY_SELECT && VMTermKeyCode::KeypadC3 == KEY_C3 &&
                  VMTermKeyCode::ShiftUp == KEY_SR && VMTermKeyCode::ShiftDown == KEY_SF &&
                  VMTermKeyCode::ShiftLeft == KEY_SLEFT &&
                  VMTermKeyCode::ShiftRight == KEY_SRIGHT &&
                  VMTermKeyCode::ShiftHome == KEY_SHOME && VMTermKeyCode::ShiftEnd == KEY_SEND &&
                  VMTermKeyCode::ShiftInsert == KEY_SIC && VMTermKeyCode::ShiftDelete == KEY_SDC &&
                  VMTermKeyCode::Resize == KEY_RESIZE && VMTermKeyCode::Backspace == KEY_BACKSPACE,
              "key codes must match <curses.h>");

namespace {

// get_wch waits for input until the next timer is due, and no longer than this while a lone
// ESC waits for the key it may prefix.
constexpr int InputWaitMs = 10;
constexpr int EscDelayMs = 25;
constexpr size_t KeptDebugLines = 20;

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// True while curses owns the terminal, so that a crash handler knows to give it back. Read
// by the processor thread too (showMessage).
std::atomic<int> CursesActive{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

void onFatalSignal(int sig) {
  if (CursesActive) endwin();
  signal(sig, SIG_DFL);
  raise(sig);
}

// SIGINT, SIGTERM and SIGHUP end the UI loop (vmCatchStopSignals, from the program entry);
// a crash gives the terminal back first.
void installSignals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

// One "Tips" box waiting to be shown, and whether the user has dismissed it.
struct TMessage {
  std::string Caption;
  std::string Text;
  uint64_t Id = 0;  // tells boxes apart that reuse the same address
  bool Done = false;
};

class TVMTerminal;

// The host services while the terminal runs: message boxes go to the UI loop, key state
// comes from the key injector.
class TVMTermHost : public TVMHostBase {
 public:
  explicit TVMTermHost(TVMTerminal& ui) : FUi(ui) {}
  void showMessage(std::string_view caption, std::string_view text) override;
  void debugOutput(std::string_view text) override;
  int16_t getKeyState(int virtualKey) override;

 private:
  TVMTerminal& FUi;
};

class TVMTerminal {
 public:
  TVMTerminal() : FUiThread(std::this_thread::get_id()) {}

  int run(TVMPreparedRun prepared);

  // Called by the host from any thread; blocks until the box is dismissed.
  void showMessage(std::string_view caption, std::string_view text);
  void debugOutput(std::string_view text);
  int16_t getKeyState(int virtualKey) const {
    return FInjector ? FInjector->getKeyState(virtualKey) : 0;
  }

 private:
  struct TCell {
    uint8_t Char = 0;
    uint8_t Attribute = 0;
    bool Valid = false;
  };

  bool startCurses();
  void stopCurses();
  // One turn of the UI loop: input, then the timers.
  void step();
  void handle(const TVMTermInput& in);
  void paint();
  void drawCell(int row, int column, uint8_t ch, uint8_t attribute);
  // Draws the cells of the picture's frame, scaled to fit `rows` rows in its shape, that
  // changed since the last time.
  void paintFrame(const TVMPicture& picture, int rows);
  void drawStatus(const std::string& text, int row);
  void drawMessage(const TMessage& m);
  std::string statusText(int columns, int rows, bool fits) const;
  short pairFor(int fg, int bg);
  // Lets every waiting showMessage return (shutdown).
  void releaseMessages();

  TVMRunner* FRunner = nullptr;
  TVMPCMachine* FMachine = nullptr;
  std::unique_ptr<TVMKeyInjector> FInjector;
  TVMTermKeyDecoder FDecoder;
  std::thread::id FUiThread;

  bool FQuit = false;
  int FExitCode = 0;
  bool FUtf8 = false;
  bool FColor = false;
  bool FSixteen = false;
  TVMTermDepth FDepth = TVMTermDepth::Colors8;

  // The card's picture as the last paint took it.
  TVMPicture FPicture;
  // What the terminal shows now, cell by cell, for the page geometry in FShadowColumns.
  std::vector<TCell> FShadow;
  int FShadowColumns = 0, FShadowRows = 0, FShownRows = 0, FShownColumns = 0;
  std::string FLastStatus;
  int FLastStatusRow = -1;
  short FPairs[16 * 16] = {};
  short FNextPair = 1;
  // Graphics: the mode shown (null in text), and per cell the two colours it shows (upper
  // pixel high, lower low), or ~0 for a cell to draw again.
  const TVMVideoMode* FShownMode = nullptr;
  std::vector<uint64_t> FFrameShadow;
  TVMTermFit FFrameFit{0, 0};

  // Boxes raised by any thread; the front one is on screen.
  std::mutex FMessageLock;
  std::condition_variable FMessageDone;
  std::deque<TMessage*> FMessages;
  bool FShuttingDown = false;
  uint64_t FMessageCount = 0;
  WINDOW* FBox = nullptr;
  uint64_t FBoxFor = 0;  // Id of the box drawn in FBox

  std::mutex FDebugLock;
  std::deque<std::string> FDebugLines;
};

void TVMTermHost::showMessage(std::string_view caption, std::string_view text) {
  FUi.showMessage(caption, text);
}
void TVMTermHost::debugOutput(std::string_view text) {
  FUi.debugOutput(text);
}
int16_t TVMTermHost::getKeyState(int virtualKey) {
  return FUi.getKeyState(virtualKey);
}

void TVMTerminal::showMessage(std::string_view caption, std::string_view text) {
  TMessage m{std::string(caption), std::string(text)};
  std::unique_lock<std::mutex> lock(FMessageLock);
  m.Id = ++FMessageCount;
  if (FShuttingDown || !CursesActive) {
    lock.unlock();
    debugOutput("[" + m.Caption + "] " + m.Text);
    return;
  }
  FMessages.push_back(&m);
  if (std::this_thread::get_id() == FUiThread) {
    // Raised on the UI thread itself (while the machine is built, or by a clock tick): keep
    // the loop turning here until the box is gone.
    lock.unlock();
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(FMessageLock);
        if (m.Done) break;
        if (FQuit) {  // Ctrl+] or a signal while the box is up
          std::erase(FMessages, &m);
          break;
        }
      }
      step();
    }
    return;
  }
  FMessageDone.wait(lock, [&] { return m.Done; });
}

void TVMTerminal::releaseMessages() {
  std::lock_guard<std::mutex> lock(FMessageLock);
  FShuttingDown = true;
  for (TMessage* m : FMessages) m->Done = true;
  FMessages.clear();
  FMessageDone.notify_all();
}

void TVMTerminal::debugOutput(std::string_view text) {
  if (!CursesActive) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    return;
  }
  // Standard error is the terminal curses draws on: keep the latest lines for later.
  std::lock_guard<std::mutex> lock(FDebugLock);
  FDebugLines.emplace_back(text);
  if (FDebugLines.size() > KeptDebugLines) FDebugLines.pop_front();
}

bool TVMTerminal::startCurses() {
  if (newterm(nullptr, stdout, stdin) == nullptr) return false;
  CursesActive = 1;
  raw();  // Ctrl+C, Ctrl+S, Ctrl+Z and the rest are keys for the guest
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  set_escdelay(EscDelayMs);
  timeout(InputWaitMs);
  leaveok(stdscr, FALSE);
  FColor = has_colors();
  if (FColor) {
    start_color();
    FSixteen = COLORS >= 16;
    FDepth = COLORS >= 0x1000000 ? TVMTermDepth::Direct
             : COLORS >= 256     ? TVMTermDepth::Colors256
             : FSixteen          ? TVMTermDepth::Colors16
                                 : TVMTermDepth::Colors8;
  }
  return true;
}

void TVMTerminal::stopCurses() {
  if (!CursesActive) return;
  if (FBox != nullptr) delwin(FBox);
  FBox = nullptr;
  // A terminal without an alternate screen keeps what curses drew: leave it blank.
  erase();
  refresh();
  curs_set(1);
  endwin();
  CursesActive = 0;
}

short TVMTerminal::pairFor(int fg, int bg) {
  short& p = FPairs[(fg & 15) * 16 + (bg & 15)];
  if (p == 0 && FNextPair < COLOR_PAIRS && FNextPair < 256) {
    init_pair(FNextPair, static_cast<short>(fg), static_cast<short>(bg));
    p = FNextPair++;
  }
  return p;
}

void TVMTerminal::drawCell(int row, int column, uint8_t ch, uint8_t attribute) {
  attr_t attrs = A_NORMAL;
  short pair = 0;
  if (FColor) {
    const TVMTermColors c = vmTermColors(attribute, FSixteen);
    pair = pairFor(c.Foreground, c.Background);
  } else {
    const TVMTermMono m = vmTermMono(attribute);
    if (m.Reverse) attrs |= A_REVERSE;
    if (m.Bold) attrs |= A_BOLD;
  }
  if (FUtf8) {
    const char32_t u = ch == 0 ? U' ' : vmCp437ToUnicode(ch);
    wchar_t text[2] = {static_cast<wchar_t>(u), 0};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    mvadd_wch(row, column, &cell);
  } else {
    const chtype c = static_cast<unsigned char>(ch == 0 ? ' ' : vmCp437Ascii(ch));
    mvaddch(row, column, c | attrs | COLOR_PAIR(pair));
  }
}

std::string TVMTerminal::statusText(int columns, int rows, bool fits) const {
  // Most important first: a narrow terminal cuts the line at its right edge.
  std::string s = " " + std::string(VMTermQuitKeyName) + " quits";
  if (!fits) {
    s += " | " + std::to_string(COLS) + "x" + std::to_string(LINES) + " terminal, " +
         std::to_string(columns) + "x" + std::to_string(rows) + " page: showing what fits";
  }
  if (FShownMode != nullptr) s += " | " + describeVideoMode(*FShownMode);
  if (FMachine && FMachine->processorHalted()) s += " | processor halted on an unhandled case";
  if (!FUtf8) s += " | no UTF-8 locale: ASCII stand-ins";
  if (!FColor) s += " | no colours: monochrome";
  return s + " | " +
         (FMachine ? vmMachineTitle(FMachine->drivesText(), FMachine->mainBoard()->FTime)
                   : VMWindowTitle);
}

void TVMTerminal::drawStatus(const std::string& text, int row) {
  if (text == FLastStatus && row == FLastStatusRow) return;
  if (FLastStatusRow >= 0 && FLastStatusRow != row) {
    move(FLastStatusRow, 0);
    clrtoeol();
  }
  attrset(A_REVERSE);
  mvaddnstr(row, 0, text.c_str(), COLS);
  for (int x = static_cast<int>(text.size()); x < COLS; ++x) addch(' ');
  attrset(A_NORMAL);
  FLastStatus = text;
  FLastStatusRow = row;
}

void TVMTerminal::drawMessage(const TMessage& m) {
  // Word-wrap the text to at most 60 columns, or what the terminal has.
  const int maxWidth = std::max(10, std::min(60, COLS - 6));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= m.Text.size()) {
    size_t end = m.Text.find('\n', start);
    std::string para =
        m.Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string line;
    size_t p = 0;
    while (p < para.size()) {
      size_t sp = para.find(' ', p);
      std::string word = para.substr(p, sp == std::string::npos ? std::string::npos : sp - p);
      while (static_cast<int>(word.size()) > maxWidth) {
        if (!line.empty()) lines.push_back(line), line.clear();
        lines.push_back(word.substr(0, static_cast<size_t>(maxWidth)));
        word.erase(0, static_cast<size_t>(maxWidth));
      }
      if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > maxWidth)
        lines.push_back(line), line.clear();
      if (!line.empty()) line += ' ';
      line += word;
      if (sp == std::string::npos) break;
      p = sp + 1;
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  int inner = static_cast<int>(m.Caption.size()) + 2;
  for (const std::string& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
  inner = std::max(inner, 8);
  const int height = std::min(static_cast<int>(lines.size()) + 4, std::max(LINES, 3));
  const int width = std::min(inner + 4, std::max(COLS, 3));
  const int top = std::max(0, (LINES - height) / 2), left = std::max(0, (COLS - width) / 2);
  if (FBox != nullptr) delwin(FBox);
  FBox = newwin(height, width, top, left);
  if (FBox == nullptr) return;
  if (FColor) wbkgd(FBox, COLOR_PAIR(pairFor(COLOR_WHITE, COLOR_BLUE)));
  werase(FBox);
  box(FBox, 0, 0);
  mvwaddnstr(FBox, 0, 2, (" " + m.Caption + " ").c_str(), width - 4);
  for (size_t i = 0; i < lines.size() && static_cast<int>(i) + 1 < height - 2; ++i)
    mvwaddnstr(FBox, static_cast<int>(i) + 1, 2, lines[i].c_str(), width - 4);
  wattron(FBox, A_REVERSE);
  mvwaddnstr(FBox, height - 2, std::max(1, (width - 6) / 2), "[ OK ]", width - 2);
  wattroff(FBox, A_REVERSE);
  FBoxFor = m.Id;
}

void TVMTerminal::paintFrame(const TVMPicture& picture, int rows) {
  const TVMTermFit fit = vmTermFitFrame(COLS, rows, picture.ShowWidth, picture.ShowHeight);
  if (fit != FFrameFit) {
    erase();
    FLastStatusRow = -1;
    FFrameFit = fit;
    FFrameShadow.assign(static_cast<size_t>(fit.Columns) * fit.Rows, ~0ULL);
  }
  const int pixelRows = 2 * fit.Rows;
  const auto colourAt = [&picture](int x, int y) {
    return picture.Colours[picture.Pixels[static_cast<size_t>(y) * picture.Width + x]];
  };
  for (int row = 0; row < fit.Rows; ++row) {
    const int upperY = 2 * row * picture.Height / pixelRows;
    const int lowerY = (2 * row + 1) * picture.Height / pixelRows;
    for (int column = 0; column < fit.Columns; ++column) {
      const int x = column * picture.Width / fit.Columns;
      const uint32_t upper = colourAt(x, upperY);
      const uint32_t lower = colourAt(x, lowerY);
      uint64_t& shown = FFrameShadow[static_cast<size_t>(row) * fit.Columns + column];
      const uint64_t now = static_cast<uint64_t>(upper) << 32 | lower;
      if (shown == now) continue;
      shown = now;
      if (FColor && FUtf8) {
        // The upper half block: its foreground is the upper pixel, its background the lower.
        int pair = alloc_pair(vmTermColorOf(upper, FDepth), vmTermColorOf(lower, FDepth));
        if (pair < 0) pair = 0;
        const wchar_t text[2] = {L'\u2580', 0};
        cchar_t cell;
        setcchar(&cell, text, A_NORMAL, 0, &pair);
        mvadd_wch(row, column, &cell);
      } else if (FColor) {  // no half block: the upper pixel's colour fills the cell
        int pair = alloc_pair(vmTermColorOf(upper, FDepth), vmTermColorOf(upper, FDepth));
        if (pair < 0) pair = 0;
        cchar_t cell;
        const wchar_t text[2] = {L' ', 0};
        setcchar(&cell, text, A_NORMAL, 0, &pair);
        mvadd_wch(row, column, &cell);
      } else {  // monochrome: lit where the upper pixel is bright
        const int luma =
            (((upper >> 16) & 0xFF) * 299 + ((upper >> 8) & 0xFF) * 587 + (upper & 0xFF) * 114) /
            1000;
        mvaddch(row, column, luma >= 128 ? '#' : luma >= 48 ? '+' : ' ');
      }
    }
  }
}

void TVMTerminal::paint() {
  const TVMVGACard* card = FMachine ? FMachine->vgaCard() : nullptr;
  if (MachineReady.load() && card != nullptr) card->takePicture(FPicture);
  const bool ready = MachineReady.load() && card != nullptr && FPicture.Ready;
  const bool frame = ready && FPicture.Kind == TVMPicture::TKind::Pixels;
  const TVMVideoMode* graphics = frame ? findVideoMode(FPicture.Mode) : nullptr;
  if (graphics != FShownMode) {  // between text and graphics, or two graphics modes
    erase();
    FLastStatusRow = -1;
    FShadowColumns = FShadowRows = 0;
    FFrameFit = {0, 0};
    FShownMode = graphics;
  }
  const int columns = ready ? FPicture.Columns : 80;
  const int rows = ready ? FPicture.Rows : 25;
  if (columns != FShadowColumns || rows != FShadowRows) {
    FShadow.assign(static_cast<size_t>(columns * rows), TCell{});
    FShadowColumns = columns;
    FShadowRows = rows;
    erase();
    FLastStatusRow = -1;
  }
  const bool fits = COLS >= columns && LINES >= rows;
  const bool halted = FMachine && FMachine->processorHalted();
  // The status line goes below the page when there is room, else over its last line when
  // there is something to say.
  int statusRow = -1;
  if (graphics != nullptr)  // the frame is scaled to the rows above the status line
    statusRow = LINES > 1 ? LINES - 1 : -1;
  else if (LINES > rows)
    statusRow = rows;
  else if (!fits || halted || !FUtf8 || !FColor)
    statusRow = LINES - 1;
  const int shownRows = std::min(rows, statusRow >= 0 && statusRow < rows ? statusRow : LINES);
  const int shownColumns = std::min(columns, COLS);
  if (shownRows != FShownRows || shownColumns != FShownColumns) {
    for (TCell& c : FShadow) c.Valid = false;
    FShownRows = shownRows;
    FShownColumns = shownColumns;
  }

  if (graphics != nullptr) {
    paintFrame(FPicture, std::max(1, LINES - 1));
  } else if (ready) {
    for (int r = 0; r < shownRows; ++r) {
      for (int c = 0; c < shownColumns; ++c) {
        const uint8_t* cell = FPicture.Cells.data() + 2 * static_cast<size_t>(r * columns + c);
        const uint8_t ch = cell[0];
        const uint8_t at = cell[1];
        TCell& s = FShadow[static_cast<size_t>(r * columns + c)];
        if (s.Valid && s.Char == ch && s.Attribute == at) continue;
        drawCell(r, c, ch, at);
        s = {ch, at, true};
      }
    }
  }
  if (statusRow >= 0) drawStatus(statusText(columns, rows, fits || graphics != nullptr), statusRow);

  TMessage* message = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMessageLock);
    if (!FMessages.empty()) message = FMessages.front();
  }
  if (message == nullptr && FBox != nullptr) {
    delwin(FBox);
    FBox = nullptr;
    FBoxFor = 0;
    touchwin(stdscr);
  }

  bool cursorShown = false;
  if (ready && message == nullptr && graphics == nullptr) {
    const int column = FPicture.CursorColumn, row = FPicture.CursorRow;
    if (column >= 0 && column < shownColumns && row >= 0 && row < shownRows) {
      move(row, column);
      cursorShown = true;
    }
  }
  curs_set(cursorShown ? 1 : 0);
  wnoutrefresh(stdscr);
  if (message != nullptr) {
    if (FBoxFor != message->Id) drawMessage(*message);
    if (FBox != nullptr) {
      touchwin(FBox);
      wnoutrefresh(FBox);
    }
  }
  doupdate();
}

void TVMTerminal::handle(const TVMTermInput& in) {
  switch (in.Kind) {
    case TVMTermInput::TKind::Quit: FQuit = true; return;
    case TVMTermInput::TKind::Resize:
      for (TCell& c : FShadow) c.Valid = false;
      FFrameFit = {0, 0};
      FLastStatusRow = -1;
      FBoxFor = 0;  // placed again for the new size
      erase();
      return;
    case TVMTermInput::TKind::Stroke: break;
  }
  // F12 in any of its terminal forms (F12, Shift+F12 as F24...), even under a box.
  if (in.Stroke.VirtualKey == VK_F12 && FMachine && MachineReady.load() &&
      vmSpeedKeyTaken(FMachine->mainBoard()->FTime)) {
    FMachine->mainBoard()->FTime.togglePacing();
    paint();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FMessageLock);
    if (!FMessages.empty()) {
      // The box is modal: Enter dismisses it, other keys go nowhere.
      if (in.Stroke.VirtualKey == VK_RETURN && !in.Stroke.Alt && !in.Stroke.Ctrl) {
        FMessages.front()->Done = true;
        FMessages.pop_front();
        FMessageDone.notify_all();
      }
      return;
    }
  }
  if (FMachine && MachineReady.load() && in.Stroke != TVMKeyStroke{}) FInjector->press(in.Stroke);
}

void TVMTerminal::step() {
  if (const int sig = vmStopSignal(); sig != 0) {
    FQuit = true;
    FExitCode = vmStopExitStatus(sig);
  }
  if (FQuit) return;
  std::vector<TVMTermInput> inputs;
  wint_t wc = 0;
  // Rounded up: a wait cut down to 0 ms would spin until the timer is due. A stop signal is
  // seen when the wait ends, a timer period later at the most.
  int waitMs = InputWaitMs;
  if (FRunner != nullptr && !FDecoder.pending()) {
    const auto wait = FRunner->nextTimer() - TVMRunner::TClock::now();
    waitMs = static_cast<int>(
        std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 0,
                            std::chrono::milliseconds(TVMTimerSchedule::PaintPeriod).count()));
  }
  timeout(waitMs);
  const int r = get_wch(&wc);
  const uint64_t now = nowMs();
  if (r == KEY_CODE_YES) {
    const char* name = static_cast<int>(wc) > KEY_MAX ? keyname(static_cast<int>(wc)) : nullptr;
    FDecoder.feed(true, static_cast<uint32_t>(wc), now, inputs, name ? name : "");
  } else if (r == OK)
    FDecoder.feed(false, static_cast<uint32_t>(wc), now, inputs);
  else
    FDecoder.idle(now, inputs);
  for (const TVMTermInput& in : inputs) {
    handle(in);
    if (FQuit) return;
  }
  // The page is drawn here, with curses, not by the machine's screen renderer.
  if (FRunner != nullptr && FRunner->runDueTimers(TVMRunner::TClock::now(), false).Paint) paint();
}

int TVMTerminal::run(TVMPreparedRun prepared) {
  FUtf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::printf("VUVuve in the terminal: press %.*s to quit.\n",
              static_cast<int>(VMTermQuitKeyName.size()), VMTermQuitKeyName.data());
  if (!FUtf8) std::printf("No UTF-8 locale: CP437 graphics are shown as ASCII stand-ins.\n");
  std::fflush(stdout);

  installSignals();
  if (!startCurses()) {
    std::fprintf(stderr, "vuvuve: cannot start curses on this terminal\n");
    return 1;
  }
  TVMTermHost host(*this);
  std::string saveFailure;
  {
    TVMRunner runner(host, nullptr, nullptr, std::move(prepared));
    FRunner = &runner;
    // Built with curses running, so the boxes of missing image files show over the screen.
    FMachine = &runner.build();
    FInjector = std::make_unique<TVMKeyInjector>(
        TVMKeyInjector::translatorSink(*FMachine->keyBoardInterface()));
    // Each key stays down until the guest has read it from port 60h (a second at most).
    FInjector->setKeyHold(vmKeyHoldFor(*FMachine->keyBoard()));
    paint();
    runner.setAudioDevice(vmMakeSdlAudioDevice());
    if (!FQuit) runner.start();

    while (!FQuit) step();

    // The processor may be waiting in a box: let it go, then stop it before anything else.
    releaseMessages();
    runner.stop();
    saveFailure = runner.saveFailure();
    FExitCode = runner.exitStatus(FExitCode);
    FInjector.reset();
    FMachine = nullptr;
    FRunner = nullptr;
  }
  stopCurses();

  std::lock_guard<std::mutex> lock(FDebugLock);
  for (const std::string& line : FDebugLines) std::fprintf(stderr, "%s\n", line.c_str());
  // Once the terminal is back, where the user and a script both see it.
  if (!saveFailure.empty()) std::fprintf(stderr, "vuvuve: %s\n", saveFailure.c_str());
  return FExitCode;
}

}  // namespace

int runTerminal(const std::vector<std::string>& args, TVMRunOptions options) {
  TVMPreparedRun prepared;
  if (const int status = vmSetUpRun(args, 1, options, prepared); status >= 0) return status;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "vuvuve --terminal: standard input and output must be a terminal\n");
    return VMExitFailed;
  }
  std::setlocale(LC_ALL, "");
  // Give the terminal back on every way out, including an exception.
  struct TRestore {
    ~TRestore() {
      if (CursesActive) {
        endwin();
        CursesActive = 0;
      }
    }
  } restore;
  TVMTerminal terminal;
  return terminal.run(std::move(prepared));
}
