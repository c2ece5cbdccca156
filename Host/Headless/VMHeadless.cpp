// The headless backend: the same machine, processor thread and timers as the window, with
// keys typed from the command line, waits for screen text, and the final screen written as
// text or PNG. Message boxes go to standard error and never block.
#include "Host/Headless/VMHeadless.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Host/Common/VMDebugSocket.h"
#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMKeyMap.h"
#include "Host/Common/VMPng.h"
#include "Host/VMHost.h"
#include "Host/VMHostWindow.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "VMClassLogRecorder.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"
#include "VMGlobal.h"

#ifndef VUVUVE_VERSION
#define VUVUVE_VERSION "unknown"
#endif

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto PaintPeriod = 50ms;
constexpr auto ClockPeriod = 55ms;
constexpr auto PollPeriod = 2ms;
constexpr int KeyBufferWords = 15;

std::mutex StderrLock;

void printErr(const std::string& text) {
  std::lock_guard<std::mutex> lock(StderrLock);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// ---- host services --------------------------------------------------------------------

class THeadlessHost : public IVMHost {
 public:
  TVMKeyInjector* Injector = nullptr;

  void showMessage(std::string_view caption, std::string_view text) override {
    printErr(std::string(caption) + ": " + std::string(text));
  }
  void debugOutput(std::string_view text) override {
    if (DebugToStderr) printErr(std::string(text));
  }
  intptr_t sendDebugRecord(const uint8_t* record, size_t size) override {
    return vmSendDebugRecord(record, size);
  }
  int16_t getKeyState(int virtualKey) override {
    return Injector != nullptr ? Injector->getKeyState(virtualKey) : 0;
  }
  TVMHostTime getLocalTime() override { return FConsole.getLocalTime(); }
  void sleepMs(uint32_t milliseconds) override { FConsole.sleepMs(milliseconds); }

  bool DebugToStderr = false;

 private:
  TVMConsoleHost FConsole;
};

// Prints every log record with --log; otherwise keeps nothing, like the window.
class THeadlessLog : public TVMLogRecorder {
 public:
  explicit THeadlessLog(bool print) : FPrint(print) {}
  bool writeRecord(const std::string& source, int32_t level, const std::string& text) override {
    if (FPrint) printErr("log " + source + " [" + std::to_string(level) + "]: " + text);
    return true;
  }

 private:
  bool FPrint;
};

// The window the screen renderer draws into: keeps what a window would show, so the
// last picture can be saved.
class THeadlessWindow : public IVMHostWindow {
 public:
  void setClientSize(int32_t width, int32_t height) override {
    std::lock_guard<std::mutex> lock(FLock);
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    FPixels.assign(static_cast<size_t>(FWidth) * FHeight, 0);
  }
  void getClientSize(int32_t& width, int32_t& height) override {
    std::lock_guard<std::mutex> lock(FLock);
    width = FWidth;
    height = FHeight;
  }
  void present(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) override {
    std::lock_guard<std::mutex> lock(FLock);
    copyArea(pixels, stride, 0, 0, width, height);
  }
  void presentArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) override {
    std::lock_guard<std::mutex> lock(FLock);
    copyArea(pixels, stride, left, top, right, bottom);
  }
  void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) override {
    std::lock_guard<std::mutex> lock(FLock);
    clip(left, top, right, bottom);
    for (int32_t y = top; y < bottom; ++y)
      std::fill_n(FPixels.begin() + static_cast<size_t>(y) * FWidth + left, right - left, color);
  }

  bool save(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(FLock);
    return vmWritePng(path, FPixels.data(), FWidth, FHeight, FWidth, error);
  }

 private:
  void clip(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
    left = std::clamp(left, 0, FWidth);
    right = std::clamp(right, left, FWidth);
    top = std::clamp(top, 0, FHeight);
    bottom = std::clamp(bottom, top, FHeight);
  }
  void copyArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top, int32_t right,
                int32_t bottom) {
    if (pixels == nullptr) return;
    clip(left, top, right, bottom);
    for (int32_t y = top; y < bottom; ++y) {
      const uint32_t* src = pixels + static_cast<size_t>(y) * stride + left;
      std::copy(src, src + (right - left),
                FPixels.begin() + static_cast<size_t>(y) * FWidth + left);
    }
  }

  std::mutex FLock;
  int32_t FWidth = 0, FHeight = 0;
  std::vector<uint32_t> FPixels;
};

// ---- command line ---------------------------------------------------------------------

struct TStep {
  enum TKind { Keys, Until } Kind;
  std::string Text;                   // as given, for messages
  std::vector<TVMKeyStroke> Strokes;  // Keys
  std::string Cp437;                  // Until: the text as screen bytes
};

struct TOptions {
  std::vector<TStep> Steps;
  double TimeoutSeconds = 30;
  bool Screen = false;
  std::string Screenshot;
  std::string Directory;
  bool Log = false;
  bool Debug = false;
  bool Help = false;
  bool Version = false;
};

std::optional<TOptions> parseOptions(const std::vector<std::string>& args, std::string& error) {
  TOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.Help = true;
    } else if (a == "--version") {
      o.Version = true;
    } else if (a == "--screen") {
      o.Screen = true;
    } else if (a == "--log") {
      o.Log = true;
    } else if (a == "--debug") {
      o.Debug = true;
    } else if (a == "--keys") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      std::string why;
      auto strokes = vmParseKeyText(*v, &why);
      if (!strokes) {
        error = "--keys \"" + *v + "\": " + why;
        return std::nullopt;
      }
      o.Steps.push_back({TStep::Keys, *v, std::move(*strokes), {}});
    } else if (a == "--until") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      if (v->empty()) {
        error = "--until needs a non-empty text";
        return std::nullopt;
      }
      o.Steps.push_back({TStep::Until, *v, {}, vmUtf8ToCp437(*v)});
    } else if (a == "--timeout") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      char* end = nullptr;
      o.TimeoutSeconds = std::strtod(v->c_str(), &end);
      if (end == v->c_str() || *end != '\0' || !(o.TimeoutSeconds > 0)) {
        error = "--timeout needs a positive number of seconds, not \"" + *v + "\"";
        return std::nullopt;
      }
    } else if (a == "--screenshot") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      o.Screenshot = *v;
    } else if (a == "--dir") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      o.Directory = *v;
    } else {
      error = "unknown option \"" + a + "\"";
      return std::nullopt;
    }
  }
  return o;
}

std::string describe(const TStep& s, size_t index) {
  return "step " + std::to_string(index + 1) + " (" +
         (s.Kind == TStep::Keys ? "--keys \"" : "--until \"") + s.Text + "\")";
}

// ---- guest state ----------------------------------------------------------------------

// Key words waiting in the guest's buffer (head and tail hold slot addresses).
int queuedKeyWords(const TVMMainBoard& board) {
  const uint16_t head = board.readWord(KeyHeadAddr);
  const uint16_t tail = board.readWord(KeyTailAddr);
  return ((tail - head + KeyRingBytes) % KeyRingBytes) / 2;
}

// The active page's rows as screen bytes, character 0 read as a space.
std::vector<std::string> screenRows(TVMVGACard& card) {
  const int32_t columns = card.FColumns.load(), rows = card.FRows.load();
  std::vector<std::string> out;
  for (int32_t r = 0; r < rows; ++r) {
    std::string row;
    for (int32_t c = 0; c < columns; ++c) {
      const uint8_t ch = card.getCharAt(c, r);
      row += ch == 0 ? ' ' : static_cast<char>(ch);
    }
    out.push_back(std::move(row));
  }
  return out;
}

bool screenHas(TVMVGACard& card, const std::string& cp437) {
  for (const std::string& row : screenRows(card))
    if (row.find(cp437) != std::string::npos) return true;
  return false;
}

void printScreen(TVMVGACard& card) {
  for (std::string row : screenRows(card)) {
    row.erase(row.find_last_not_of(' ') + 1);
    std::string line = vmCp437ToUtf8(row);
    std::fprintf(stdout, "%s\n", line.c_str());
  }
  std::fflush(stdout);
}

// ---- the run --------------------------------------------------------------------------

enum class TOutcome { Done, Failed, Halted };

TOutcome runSteps(TVMPCMachine& machine, TVMKeyInjector& injector, const TOptions& o,
                  std::string& failure) {
  const auto start = TClock::now();
  const auto deadline = start + std::chrono::duration_cast<TClock::duration>(
                                    std::chrono::duration<double>(o.TimeoutSeconds));
  auto nextPaint = start + PaintPeriod, nextClock = start + ClockPeriod;
  size_t step = 0, stroke = 0;
  TVMVGACard& card = *machine.vgaCard();
  const TVMMainBoard& board = *machine.mainBoard();

  for (;;) {
    const auto now = TClock::now();
    // The two window timers; a late tick is not repeated to catch up. Nothing looks at the
    // picture while the run goes on, so the paint timer only advances the cursor blink;
    // the picture is drawn once, for --screenshot, at the end.
    if (now >= nextPaint) {
      PaintTicks.fetch_add(1);
      nextPaint = std::max(nextPaint + PaintPeriod, now);
    }
    if (now >= nextClock) {
      machine.clockTick();
      nextClock = std::max(nextClock + ClockPeriod, now);
    }

    if (step == o.Steps.size() && !o.Steps.empty()) return TOutcome::Done;
    if (machine.processorHalted()) {
      failure = "the processor stopped on an unhandled case";
      if (step < o.Steps.size()) failure += " during " + describe(o.Steps[step], step);
      return TOutcome::Halted;
    }
    if (now >= deadline) {
      if (o.Steps.empty()) return TOutcome::Done;  // a plain run for --timeout seconds
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", o.TimeoutSeconds);
      failure =
          std::string("timed out after ") + seconds + " s in " + describe(o.Steps[step], step);
      return TOutcome::Failed;
    }

    if (step < o.Steps.size()) {
      const TStep& s = o.Steps[step];
      if (s.Kind == TStep::Keys) {
        // One key at a time, each only once the buffer has room for all its words; the
        // step ends when the guest has taken every word.
        while (stroke < s.Strokes.size()) {
          const int words = vmKeyWordsOf(injector.messagesFor(s.Strokes[stroke]));
          if (KeyBufferWords - queuedKeyWords(board) < words) break;
          injector.press(s.Strokes[stroke]);
          ++stroke;
        }
        if (stroke == s.Strokes.size() && queuedKeyWords(board) == 0) {
          ++step;
          stroke = 0;
          continue;
        }
      } else if (screenHas(card, s.Cp437)) {
        ++step;
        continue;
      }
    }
    std::this_thread::sleep_for(PollPeriod);
  }
}

}  // namespace

std::string vuvuveVersionText() {
  return std::string("vuvuve ") + VUVUVE_VERSION;
}

std::string vuvuveHelpText() {
  return R"(Usage: vuvuve [--terminal | --headless [OPTIONS]]

VUVuve, a small IBM-PC-class emulator. It boots DOS.bin with the BIOS images in
BIOSData/ from the current directory.

  vuvuve                 run the machine in a window (the default)
  vuvuve --terminal      run it in the text terminal
  vuvuve --headless ...  run it without a window, for scripts and tests

Headless options; --keys and --until are steps, run in the order given:
  --keys TEXT        type TEXT, one key at a time as the guest makes room in its
                     key buffer; the step ends when the guest has read every key.
                     \r (or \n) Enter, \e Esc, \t Tab, \b Backspace, \\ backslash,
                     \{ brace; {F1}..{F12} {Up} {Down} {Left} {Right} {Home} {End}
                     {PgUp} {PgDn} {Ins} {Del} {Esc} {Enter} {Tab} {Space} ... name
                     keys, with modifiers as in {Ctrl+C} {Alt+X} {Shift+F1}
                     {Ctrl+Alt+Del}. Other characters are typed as on a US keyboard.
  --until TEXT       wait until TEXT appears within one row of the guest screen
  --timeout SECONDS  time allowed for the whole run (default 30)
  --screen           print the final text screen on standard output (UTF-8)
  --screenshot FILE  write the final screen image, as the window shows it, as PNG
  --dir DIR          run in DIR (where DOS.bin and BIOSData/ are); FILE paths
                     stay relative to the starting directory
  --log              print the machine's log records on standard error
  --debug            print debug-channel texts on standard error too
  --help, --version

The run ends after the last step with status 0; with status 1 and a message naming
the step when the timeout runs out; with status 2 when the processor stops on an
unhandled case. Without steps the machine runs until the timeout (status 0) or
until the processor stops (status 2). Message boxes are printed on standard error
as "Tips: <text>". Debug records go to vuvuve-debugview when it runs.
)";
}

int runHeadless(const std::vector<std::string>& args) {
  std::string error;
  std::optional<TOptions> parsed = parseOptions(args, error);
  if (!parsed) {
    printErr("vuvuve: " + error + " (see vuvuve --help)");
    return 1;
  }
  TOptions& o = *parsed;
  if (o.Help) {
    std::fputs(vuvuveHelpText().c_str(), stdout);
    return 0;
  }
  if (o.Version) {
    std::printf("%s\n", vuvuveVersionText().c_str());
    return 0;
  }
  // A screenshot path is taken relative to where the program was started, not to --dir.
  if (!o.Screenshot.empty()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(o.Screenshot, ec);
    if (!ec) o.Screenshot = absolute.string();
  }
  if (!o.Directory.empty() && ::chdir(o.Directory.c_str()) != 0) {
    printErr("vuvuve: cannot change to directory \"" + o.Directory + "\"");
    return 1;
  }

  THeadlessHost host;
  host.DebugToStderr = o.Debug;
  THeadlessWindow window;
  THeadlessLog log(o.Log);
  setHost(&host);
  MainWindow.store(&window);
  LogRecorder.store(&log);

  TOutcome outcome;
  std::string failure;
  {
    TVMPCMachine machine;
    MachineReady.store(true);
    TVMKeyInjector injector(TVMKeyInjector::translatorSink(*machine.keyBoardInterface()));
    host.Injector = &injector;
    machine.startProcessorThread();

    outcome = runSteps(machine, injector, o, failure);

    machine.stopProcessor();
    machine.paintScreen();  // the picture of the final state
    if (o.Screen) printScreen(*machine.vgaCard());
    if (!o.Screenshot.empty()) {
      std::string why;
      if (!window.save(o.Screenshot, &why)) {
        printErr("vuvuve: cannot write \"" + o.Screenshot + "\": " + why);
        if (outcome == TOutcome::Done) outcome = TOutcome::Failed;
      }
    }
    MachineReady.store(false);
    host.Injector = nullptr;
  }
  LogRecorder.store(nullptr);
  MainWindow.store(nullptr);
  setHost(nullptr);

  if (!failure.empty()) printErr("vuvuve: " + failure);
  switch (outcome) {
    case TOutcome::Done: return 0;
    case TOutcome::Failed: return 1;
    case TOutcome::Halted: return 2;
  }
  return 1;
}
