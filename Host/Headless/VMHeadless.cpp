// The headless backend: the same machine, processor thread and timers as the window, with
// keys typed from the command line, waits for screen text or for machine time, diskettes
// inserted and taken out, and the screen written as text or PNG between the steps and at the
// end. Message boxes go to
// standard error and never block.
#include "Host/Headless/VMHeadless.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Host/Common/VMDebugSocket.h"
#include "Host/Common/VMFrameRect.h"
#include "Host/Common/VMGdbStub.h"
#include "Host/Common/VMHostBase.h"
#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMKeyMap.h"
#include "Host/Common/VMPictureText.h"
#include "Host/Common/VMPng.h"
#include "Host/Common/VMRunner.h"
#include "Host/Common/VMStopSignals.h"
#include "Host/VMHost.h"
#include "Host/VMHostWindow.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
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

// Between timers the main thread sleeps, but while a step is under way it looks again this
// soon: typed keys go in as the guest makes room for them, and the screen is read for an
// --until text.
constexpr auto KeysCheckPeriod = 2ms;
constexpr auto UntilCheckPeriod = 10ms;
constexpr int KeyBufferWords = 15;
// The longest --timeout: about 31 years. The run's deadline is a point on the steady
// clock, which holds about 292 years of nanoseconds counted from some point in the past.
constexpr double MaxTimeoutSeconds = 1e9;

std::mutex StderrLock;

void printErr(const std::string& text) {
  std::lock_guard<std::mutex> lock(StderrLock);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// ---- host services --------------------------------------------------------------------

class THeadlessHost : public TVMHostBase {
 public:
  std::atomic<TVMKeyInjector*> Injector{nullptr};

  void showMessage(std::string_view caption, std::string_view text) override {
    printErr(std::string(caption) + ": " + std::string(text));
  }
  void debugOutput(std::string_view text) override {
    if (DebugToStderr) printErr(std::string(text));
  }
  int16_t getKeyState(int virtualKey) override {
    TVMKeyInjector* injector = Injector.load();
    return injector != nullptr ? injector->getKeyState(virtualKey) : 0;
  }
  // No pause outlasts the run's deadline: typing into a buffer that stays full (the
  // translator waits for room, about a second per key) ends with the timeout. In a
  // deterministic run the pause is machine time, in which the machine runs on.
  void sleepMs(uint32_t milliseconds) override {
    const auto deadline = TClock::time_point(TClock::duration(Deadline.load()));
    if (TVMMachineTime* time = LockStep.load()) {
      time->runUntil(time->now() + TVMNanoseconds(milliseconds) * 1'000'000, deadline);
      return;
    }
    const auto until = std::min(TClock::now() + std::chrono::milliseconds(milliseconds), deadline);
    std::this_thread::sleep_until(until);
  }
  void setDeadline(TClock::time_point deadline) {
    Deadline.store(deadline.time_since_epoch().count());
  }

  bool DebugToStderr = false;
  // The time base of a deterministic run, which the script drives in lock-step.
  std::atomic<TVMMachineTime*> LockStep{nullptr};

 private:
  std::atomic<TClock::rep> Deadline{TClock::time_point::max().time_since_epoch().count()};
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
  // Scaled to the client area as a window scales it; the screen makes the client area the
  // frame's show size, so the screenshot has that size.
  void presentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                    int32_t top, int32_t bottom) override {
    std::lock_guard<std::mutex> lock(FLock);
    const TVMFrameRect rect = vmFrameRect(FWidth, FHeight, width, height);
    if (pixels == nullptr || rect.Width <= 0) return;
    if (top <= 0 && bottom >= height) std::fill(FPixels.begin(), FPixels.end(), 0);
    const TVMRowSpan rows = vmFrameRows(rect, height, top, bottom);
    for (int32_t y = rows.First; y < rows.Last; ++y)
      vmScaleFrameRow(pixels + static_cast<size_t>(vmFrameRowAt(rect, height, y)) * stride, width,
                      rect, FPixels.data() + static_cast<size_t>(y) * FWidth + rect.Left);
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
  enum TKind { Keys, Until, Wait, Insert, Eject } Kind;
  std::string Text;                   // as given, for messages
  std::vector<TVMKeyStroke> Strokes;  // Keys
  std::string Cp437;                  // Until: the text as screen bytes
  TVMNanoseconds WaitTime = 0;        // Wait: machine time
  char Drive = 0;                     // Insert, Eject: 'a' or 'b'
  std::string Image{};                // Insert: the diskette image
};

// A --screen (no file) or --screenshot given before step `AtStep`, done when the steps
// before it are.
struct TOutput {
  size_t AtStep = 0;
  std::string Screenshot;
};

struct TOptions {
  std::vector<TStep> Steps;
  std::vector<TOutput> Outputs;  // between steps, in the order given
  double TimeoutSeconds = 30;
  // After the last step (or without steps): the final screen.
  bool Screen = false;
  std::vector<std::string> Screenshots;
  std::string Directory;
  bool Log = false;
  bool Debug = false;
  bool Help = false;
  bool Version = false;
  TVMDiskOptions Disk;
};

// A positive number of seconds, written in decimal, that the run's clock can time
// (--timeout, --wait).
bool parseSeconds(const std::string& option, const std::string& text, double& seconds,
                  std::string& error) {
  char* end = nullptr;
  const bool decimal = !text.empty() && !std::isspace(static_cast<unsigned char>(text[0])) &&
                       text.find_first_of("xX") == std::string::npos;
  seconds = decimal ? std::strtod(text.c_str(), &end) : 0;
  if (!decimal || end == text.c_str() || *end != '\0' || !(seconds > 0)) {
    error = option + " needs a positive number of seconds, not \"" + text + "\"";
    return false;
  }
  if (!(seconds <= MaxTimeoutSeconds)) {
    error = option + " \"" + text + "\" is longer than the clock can time: at most " +
            "1000000000 seconds (about 31 years)";
    return false;
  }
  return true;
}

// "a:FILE" or "b:FILE" for --insert (`withFile`), "a:" or "b:" for --eject: the drive and
// the file into `step`.
bool parseDriveStep(const std::string& option, const std::string& text, bool withFile, TStep& step,
                    std::string& error) {
  const char drive =
      text.empty() ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  const bool named = text.size() >= 2 && text[1] == ':' && (drive == 'a' || drive == 'b');
  if (!named || (withFile ? text.size() == 2 : text.size() != 2)) {
    error = option + " \"" + text + "\": " +
            (withFile ? "the diskette drive and its image: a:FILE or b:FILE"
                      : "the diskette drive: a: or b:");
    return false;
  }
  step.Drive = drive;
  step.Image = text.substr(2);
  return true;
}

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
      o.Outputs.push_back({o.Steps.size(), {}});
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
    } else if (a == "--wait") {
      const std::string* v = value();
      double seconds = 0;
      if (v == nullptr || !parseSeconds(a, *v, seconds, error)) return std::nullopt;
      TStep wait{TStep::Wait, *v, {}, {}};
      wait.WaitTime = std::max<TVMNanoseconds>(1, std::llround(seconds * 1e9));
      o.Steps.push_back(std::move(wait));
    } else if (a == "--timeout") {
      const std::string* v = value();
      if (v == nullptr || !parseSeconds(a, *v, o.TimeoutSeconds, error)) return std::nullopt;
    } else if (a == "--screenshot") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      if (v->empty()) {
        error = "--screenshot needs a file name";
        return std::nullopt;
      }
      o.Outputs.push_back({o.Steps.size(), *v});
    } else if (a == "--dir") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      if (v->empty()) {
        error = "--dir needs a directory";
        return std::nullopt;
      }
      o.Directory = *v;
    } else if (a == "--insert" || a == "--eject") {
      const std::string* v = value();
      if (v == nullptr) return std::nullopt;
      TStep change{a == "--insert" ? TStep::Insert : TStep::Eject, *v, {}, {}};
      if (!parseDriveStep(a, *v, change.Kind == TStep::Insert, change, error)) return std::nullopt;
      o.Steps.push_back(std::move(change));
    } else {
      const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
      switch (vmTakeDiskOption(a, next, o.Disk, error)) {
        case TVMOptionUse::WithValue: ++i; break;
        case TVMOptionUse::Alone: break;
        case TVMOptionUse::Refused: return std::nullopt;
        case TVMOptionUse::NotMine: error = "unknown option \"" + a + "\""; return std::nullopt;
      }
    }
  }
  // Given after the last step, --screen and --screenshot mean the final screen.
  while (!o.Outputs.empty() && o.Outputs.back().AtStep == o.Steps.size()) {
    TOutput& last = o.Outputs.back();
    if (last.Screenshot.empty())
      o.Screen = true;
    else if (std::find(o.Screenshots.begin(), o.Screenshots.end(), last.Screenshot) ==
             o.Screenshots.end())
      o.Screenshots.insert(o.Screenshots.begin(), last.Screenshot);
    o.Outputs.pop_back();
  }
  return o;
}

std::string describe(const TStep& s, size_t index) {
  std::string what;
  switch (s.Kind) {
    case TStep::Keys: what = "--keys \"" + s.Text + "\""; break;
    case TStep::Until: what = "--until \"" + s.Text + "\""; break;
    case TStep::Wait: what = "--wait " + s.Text; break;
    case TStep::Insert: what = "--insert " + s.Text; break;
    case TStep::Eject: what = "--eject " + s.Text; break;
  }
  return "step " + std::to_string(index + 1) + " (" + what + ")";
}

// ---- guest state ----------------------------------------------------------------------

// Key words waiting in the guest's buffer. Head and tail hold slot addresses; the guest can
// write anything there, so both are folded onto the ring as the keyboard device folds them
// and the count agrees with the device's idea of a full buffer.
int queuedKeyWords(const TVMMainBoard& board) {
  const auto slot = [&](int32_t address) {
    return (board.readWord(address) - KeyRingStart) & (KeyRingBytes - 2);
  };
  return ((slot(KeyTailAddr) - slot(KeyHeadAddr) + KeyRingBytes) % KeyRingBytes) / 2;
}

bool screenHas(const TVMPicture& picture, const std::string& cp437) {
  for (const std::string& row : vmPictureRows(picture))
    if (row.find(cp437) != std::string::npos) return true;
  return false;
}

// A screen printed before the end is followed by a line holding only a form feed: screen
// text never has one (CP437 0Ch shows as its glyph), so a script can split the output.
constexpr const char* ScreenSeparator = "\f\n";

void printScreen(const TVMPicture& picture) {
  // A graphics mode's rows come after a line that names the mode: the text the BIOS drew.
  if (const TVMVideoMode* mode = findVideoMode(picture.Mode);
      picture.Kind == TVMPicture::TKind::Pixels && mode != nullptr)
    std::fprintf(stdout, "[%s]\n", describeVideoMode(*mode).c_str());
  for (std::string row : vmPictureRows(picture)) {
    row.erase(row.find_last_not_of(' ') + 1);
    std::string line = vmCp437ToUtf8(row);
    std::fprintf(stdout, "%s\n", line.c_str());
  }
  std::fflush(stdout);
}

// ---- the run --------------------------------------------------------------------------

enum class TOutcome { Done, Failed, Halted, Stopped };

// A deterministic run looks at the machine only while the processor waits at a cycle point
// (TVMMachineTime::runUntil): every step, key and screen takes effect at the same
// instruction every time, and the cursor's blink is machine time too.
TOutcome runSteps(TVMRunner& runner, TVMKeyInjector& injector, THeadlessWindow& window,
                  const TOptions& o, TClock::time_point deadline, std::string& failure) {
  size_t step = 0, stroke = 0, output = 0;
  TVMMachineTime& time = runner.machine()->mainBoard()->FTime;
  const bool lockStep = time.lockStep();
  // The first look is before the first instruction.
  if (lockStep) time.runUntil(0, deadline);
  // The machine time the --wait under way ends at; MachineTimeNever while none is.
  TVMNanoseconds waitEnd = MachineTimeNever;
  TVMPCMachine& machine = *runner.machine();
  const TVMVGACard& card = *machine.vgaCard();
  // The screen as the steps read it, taken afresh at each look.
  TVMPicture picture;
  const auto look = [&]() -> const TVMPicture& {
    card.takePicture(picture);
    return picture;
  };
  const TVMMainBoard& board = *machine.mainBoard();
  const TVMKeyBoard& keyBoard = *machine.keyBoard();
  // Key words the guest has still to take: in its ring, and on their way there (queued in
  // the keyboard controller for the BIOS's INT 9).
  const auto pendingKeyWords = [&] {
    return queuedKeyWords(board) + static_cast<int>(keyBoard.wordsInFlight());
  };

  for (;;) {
    const auto now = TClock::now();
    // Nothing looks at the picture while the run goes on, so the paint timer only advances
    // the cursor blink; the picture is drawn once, for --screenshot, at the end.
    if (lockStep)
      vmBlinkAtMachineTime(time.now());
    else
      runner.runDueTimers(now, false);

    if (step == o.Steps.size() && !o.Steps.empty()) return TOutcome::Done;
    if (const int signal = vmStopSignal(); signal != 0) {
      failure = std::string("stopped by ") + vmStopSignalName(signal);
      if (step < o.Steps.size()) failure += " during " + describe(o.Steps[step], step);
      return TOutcome::Stopped;
    }
    if (runner.halted()) {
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

    // The screens asked for before this step, now that the steps before it are done.
    for (; output < o.Outputs.size() && o.Outputs[output].AtStep == step; ++output) {
      const std::string& file = o.Outputs[output].Screenshot;
      if (file.empty()) {
        printScreen(look());
        std::fputs(ScreenSeparator, stdout);
        std::fflush(stdout);
        continue;
      }
      runner.repaint();
      if (std::string why; !window.save(file, &why)) {
        failure = "cannot write \"" + file + "\": " + why;
        if (step < o.Steps.size()) failure += " before " + describe(o.Steps[step], step);
        return TOutcome::Failed;
      }
    }

    if (step < o.Steps.size()) {
      const TStep& s = o.Steps[step];
      if (s.Kind == TStep::Keys) {
        // One key at a time, each only once the buffer has room for all its words; the
        // step ends when the guest has taken every word.
        while (stroke < s.Strokes.size() && TClock::now() < deadline && vmStopSignal() == 0) {
          const int words = injector.keyWordsFor(s.Strokes[stroke]);
          if (KeyBufferWords - pendingKeyWords() < words) break;
          injector.press(s.Strokes[stroke]);
          ++stroke;
        }
        if (stroke == s.Strokes.size() && pendingKeyWords() == 0) {
          ++step;
          stroke = 0;
          continue;
        }
      } else if (s.Kind == TStep::Wait) {
        if (waitEnd == MachineTimeNever) waitEnd = board.FTime.now() + s.WaitTime;
        if (board.FTime.now() >= waitEnd) {
          ++step;
          waitEnd = MachineTimeNever;
          continue;
        }
      } else if (s.Kind == TStep::Insert || s.Kind == TStep::Eject) {
        // At once, while a deterministic run's processor waits at its cycle point; the guest
        // sees the change at its next INT 13h.
        std::string why;
        const bool changed = s.Kind == TStep::Insert ? machine.insertDiskette(s.Drive, s.Image, why)
                                                     : machine.ejectDiskette(s.Drive, why);
        if (!changed) {
          failure = describe(s, step) + ": " + why;
          return TOutcome::Failed;
        }
        ++step;
        continue;
      } else if (screenHas(look(), s.Cp437)) {
        ++step;
        continue;
      }
    }
    if (lockStep) {
      // The machine runs to the step's next look, the end of a --wait, or on by as much
      // while nothing is left but the deadline.
      const TVMNanoseconds look =
          step < o.Steps.size() && o.Steps[step].Kind == TStep::Keys ? 2'000'000 : 10'000'000;
      const TVMNanoseconds at = std::min(time.now() + look, waitEnd);
      // A processor that no longer runs (halted, stopped) is seen at the top of the loop;
      // until then the loop does not spin.
      if (!time.runUntil(at, deadline)) std::this_thread::sleep_for(1ms);
      continue;
    }
    // Until the next timer (the guest clock's tick, the cursor blink), the deadline, the end
    // of a --wait, or the step's next look; a run with no step left waits for its deadline,
    // at the timers' pace.
    TClock::time_point wake = std::min(runner.nextTimer(), deadline);
    if (waitEnd != MachineTimeNever)
      wake = std::min<TClock::time_point>(wake, now + board.FTime.hostDelayUntil(waitEnd));
    else if (step < o.Steps.size())
      wake = std::min<TClock::time_point>(
          wake, now + (o.Steps[step].Kind == TStep::Keys ? KeysCheckPeriod : UntilCheckPeriod));
    std::this_thread::sleep_until(wake);
  }
}

}  // namespace

std::string vuvuveVersionText() {
  return std::string("vuvuve ") + VUVUVE_VERSION;
}

std::string vuvuveHelpText() {
  return R"(Usage: vuvuve [--terminal | --headless [OPTIONS]] [DISK OPTIONS] [IMAGE]

VUVuve, a small IBM-PC-class emulator. It boots the diskette image IMAGE in
drive A:, or with --hd a hard disk; without either, DOS.bin from the current
directory, else the bundled disk. The BIOS images come from BIOSData/ in the
current directory, else beside the program, else from the installed
share/vuvuve/ (with DOS.bin in the current directory and no IMAGE, only from the
current directory).

  vuvuve                 run the machine in a window (the default); a diskette
                         image dropped on the window goes into drive A:, with
                         Shift held into drive B:
  vuvuve --terminal      run it in the text terminal
  vuvuve --headless ...  run it without a window, for scripts and tests

In every mode:
)" + std::string(DiskOptionsHelp) +
         R"(  --log              print which disk images and BIOS folder were used on
                     standard error, and with --headless the machine's log records
                     too
)" + std::string(CpuOptionHelp) +
         std::string(EngineOptionHelp) + std::string(TimeOptionHelp) +
         std::string(SoundOptionHelp) +
         R"(
Headless options; --keys, --until, --wait, --insert and --eject are steps, run in
the order given:
  --keys TEXT        type TEXT, one key at a time as the guest makes room in its
                     key buffer; the step ends when the guest has read every key.
                     \r (or \n) Enter, \e Esc, \t Tab, \b Backspace, \\ backslash,
                     \{ brace; {F1}..{F12} {Up} {Down} {Left} {Right} {Home} {End}
                     {PgUp} {PgDn} {Ins} {Del} {Esc} {Enter} {Tab} {Space} ... name
                     keys, with modifiers as in {Ctrl+C} {Alt+X} {Shift+F1}
                     {Ctrl+Alt+Del}. Other characters are typed as on a US keyboard.
                     {KEY down} and {KEY up} put one key down and let it up, for
                     LShift RShift LCtrl RCtrl LAlt RAlt, a named key or a character
                     typed without Shift: {LShift down}ab{LShift up} types AB. A key
                     still down when the step ends stays down for later steps.
                     Every key stays down until the guest has read it from port
                     60h (a second at most).
  --until TEXT       wait until TEXT appears within one row of the guest screen (in
                     a graphics mode: text the BIOS drew there, in the mode's 8x8,
                     8x14 or 8x16 glyphs)
  --wait SECONDS     let the machine run for SECONDS of its own time (e.g. 0.5)
  --insert a:FILE, --insert b:FILE
                     put the diskette image FILE into drive A: or B: (B: needs
                     --fdb), taking out the one there; the guest sees the change
                     at its next disk call. A drive the machine lacks or a file it
                     cannot read fails the run (status 1)
  --eject a:, --eject b:
                     take the diskette out of drive A: or B:
  --timeout SECONDS  time allowed for the whole run, waits included (default 30)
  --screen           print the text screen on standard output (UTF-8); in a
                     graphics mode, a line naming the mode in brackets, then the
                     text drawn in the mode's glyphs. Given after the last step, or
                     with no steps, the final screen; given before a step, the
                     screen at that point, followed by a line holding only a form
                     feed (\f)
  --screenshot FILE  write the screen image, as the window shows it, as PNG (a
                     graphics mode at 640 x 400 for its 200 lines, 640 x 350 or
                     640 x 480): the final one, or given before a step the one at
                     that point; a FILE named again is overwritten by the later
                     picture
  --dir DIR          run in DIR (where DOS.bin and BIOSData/ are); FILE and
                     IMAGE paths stay relative to the starting directory
  --debug            print debug-channel texts on standard error too
  --help, --version
For example, the screen at boot and two seconds later, then AB typed with Shift:
  vuvuve --headless --until '> ' --screen --wait 2 --screen \
         --keys '{LShift down}ab{LShift up}' --until '> AB' --screen
Booting a hard disk with a diskette in B: that is changed once the prompt shows:
  vuvuve --headless --hd hd.img --fdb one.img --until 'C:\>' \
         --insert b:two.img --keys 'dir b:\r' --wait 2 --screen

Debugging with GDB, in every mode:
)" + std::string(GdbOptionsHelp) +
         R"(
Message boxes are printed on standard error as "Tips: <text>". Debug records go to
vuvuve-debugview when it runs.

Exit statuses, the same in every mode:
  0   done: the last step ran; without steps, the timeout ran out; the window or
      the terminal was closed
  1   failed: a --timeout ran out during a step or an --insert or --eject failed
      (the message names the step), the screenshot could not be written, the
      directory or the display could not be opened, a disk image or a BIOS image
      is missing or unusable, the boot drive has no disk, or --write was refused
  2   a headless run's processor stopped on an unhandled case (the screen is still
      printed)
  3   --write: the guest's disk writes could not all be saved into the image at
      the end (the message names the image and what is lost); this wins over every
      other status
  64  a command-line error: an unknown option or a bad value
  128+N  ended by signal N: 130 SIGINT (Ctrl+C), 143 SIGTERM (and GDB's kill),
      129 SIGHUP; the machine was stopped and its disk writes saved first
)";
}

int runHeadless(const std::vector<std::string>& args, TVMRunOptions options) {
  std::string error;
  std::optional<TOptions> parsed = parseOptions(args, error);
  if (!parsed) {
    printErr("vuvuve: " + error + " (see vuvuve --help)");
    return VMExitUsage;
  }
  TOptions& o = *parsed;
  if (o.Help) {
    std::fputs(vuvuveHelpText().c_str(), stdout);
    return VMExitDone;
  }
  if (o.Version) {
    std::printf("%s\n", vuvuveVersionText().c_str());
    return VMExitDone;
  }
  // A screenshot path is taken relative to where the program was started, not to --dir.
  std::vector<std::string*> screenshots;
  for (TOutput& output : o.Outputs)
    if (!output.Screenshot.empty()) screenshots.push_back(&output.Screenshot);
  for (std::string& file : o.Screenshots) screenshots.push_back(&file);
  for (std::string* file : screenshots) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(*file, ec);
    if (!ec) *file = absolute.string();
  }
  // So are the images' and the inserted diskettes'.
  if (!o.Directory.empty()) {
    std::vector<std::string*> images{&o.Disk.Image, &o.Disk.FloppyB};
    for (std::string& image : o.Disk.HardDisks) images.push_back(&image);
    for (TStep& step : o.Steps)
      if (step.Kind == TStep::Insert) images.push_back(&step.Image);
    for (std::string* image : images) {
      if (image->empty()) continue;
      std::error_code ec;
      std::filesystem::path absolute = std::filesystem::absolute(*image, ec);
      if (!ec) *image = absolute.lexically_normal().string();
    }
  }
  if (!o.Directory.empty()) {
    std::error_code ec;
    std::filesystem::current_path(o.Directory, ec);
    if (ec) {
      printErr("vuvuve: cannot change to directory \"" + o.Directory + "\"");
      return VMExitFailed;
    }
  }
  for (const std::string* file : screenshots) {
    if (!vmIsFileToWrite(*file, error)) {
      printErr("vuvuve: cannot write the screenshot to \"" + *file + "\": " + error);
      return VMExitFailed;
    }
  }
  // --log prints every log record here, the lines that name the files among them.
  options.Disk = o.Disk;
  TVMPreparedRun prepared;
  if (!vmPrepareRun(options, prepared, error)) {
    printErr("vuvuve: " + error);
    return VMExitFailed;
  }

  THeadlessHost host;
  host.DebugToStderr = o.Debug;
  THeadlessWindow window;
  THeadlessLog log(o.Log);

  TOutcome outcome;
  std::string failure;
  int status = VMExitFailed;
  {
    TVMRunner runner(host, &window, &log, std::move(prepared));
    TVMPCMachine& machine = runner.build();
    TVMKeyInjector injector(TVMKeyInjector::translatorSink(*machine.keyBoardInterface()));
    host.Injector.store(&injector);
    const auto deadline = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                              std::chrono::duration<double>(o.TimeoutSeconds));
    host.setDeadline(deadline);
    TVMMachineTime& time = machine.mainBoard()->FTime;
    time.setLockStep(true);  // for a deterministic run
    // Each typed key stays down until the guest has read it from port 60h.
    if (time.lockStep()) {
      host.LockStep.store(&time);
      injector.setKeyHold(vmKeyHoldInMachineTime(*machine.keyBoard(), time, deadline));
    } else {
      injector.setKeyHold(vmKeyHoldFor(*machine.keyBoard(), deadline));
    }
    runner.start();

    outcome = runSteps(runner, injector, window, o, deadline, failure);

    runner.stop();
    host.LockStep.store(nullptr);
    if (time.lockStep()) vmBlinkAtMachineTime(time.now());
    machine.paintScreen();  // the picture of the final state
    if (o.Screen) printScreen(machine.screen()->picture());
    for (const std::string& file : o.Screenshots) {
      std::string why;
      if (!window.save(file, &why)) {
        printErr("vuvuve: cannot write \"" + file + "\": " + why);
        if (outcome == TOutcome::Done) outcome = TOutcome::Failed;
      }
    }
    host.Injector.store(nullptr);

    if (!failure.empty()) printErr("vuvuve: " + failure);
    switch (outcome) {
      case TOutcome::Done: status = VMExitDone; break;
      case TOutcome::Failed: status = VMExitFailed; break;
      case TOutcome::Halted: status = VMExitHalted; break;
      case TOutcome::Stopped: status = vmStopExitStatus(vmStopSignal()); break;
    }
    if (!runner.soundFailure().empty()) {
      printErr("vuvuve: the sound recording: " + runner.soundFailure());
      if (status == VMExitDone) status = VMExitFailed;
    }
    if (!runner.saveFailure().empty()) printErr("vuvuve: " + runner.saveFailure());
    status = runner.exitStatus(status);
  }
  return status;
}
