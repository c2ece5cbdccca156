// TVMRunner: the machine's lifecycle, written once for every front end (the SDL window, the
// Win32 window, headless and the terminal). It installs the front end's host services, window
// and log recorder, builds the machine, starts the processor thread, runs the two window
// timers and stops and joins the thread again. The front end keeps its own event loop and
// calls the timers from it, or from real window timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "Host/Common/VMGdbStub.h"
#include "Host/Common/VMSound.h"
#include "VMClassPCMachine.h"

class IVMHost;
class IVMHostWindow;
class TVMLogRecorder;
class TVMKeyBoard;

// The program's exit statuses, the same in every mode.
// A run ended by SIGINT, SIGTERM or SIGHUP ends with 128 + the signal's number once the
// machine has stopped and its disk writes are saved (VMStopSignals.h).
enum TVMExitStatus : int {
  VMExitDone = 0,      // the run finished: the last step done, the window closed
  VMExitFailed = 1,    // the run failed: a timeout, a file not written, no display, bad files
  VMExitHalted = 2,    // the processor stopped on an unhandled case (headless runs)
  VMExitNotSaved = 3,  // --write: the guest's disk writes could not all be saved at exit;
                       // this wins over every other status
  VMExitUsage = 64,    // a command-line error: unknown option, bad value
};

// True for the options, in any mode, that take the next argument as their value, whatever
// it looks like: `--keys --gdb-wait` types the text "--gdb-wait".
bool vmOptionTakesValue(const std::string& option);

// What a parser of a few options makes of one argument (vmTakeOptions).
enum class TVMOptionUse { NotMine, Alone, WithValue, Refused };
// Takes one parser's options out of `args` wherever they stand: `take` is shown each
// argument with the one after it (null at the end) and says whether it took the argument,
// alone or with its value, or refused it with `error` set. Every other argument stays, in
// order, another option's value with it whatever it says. False when one was refused.
bool vmTakeOptions(
    std::vector<std::string>& args,
    const std::function<TVMOptionUse(const std::string& option, const std::string* value,
                                     std::string& error)>& take,
    std::string& error);

// The drives and what they hold at start (IMAGE, --fdb, --hd, --boot) and --write, which
// every front end takes.
struct TVMDiskOptions {
  std::string Image;                   // A:'s diskette; empty: DOS.bin or the bundled disk
                                       // when no hard disk is given either, else none
  std::string FloppyB;                 // --fdb: B:'s diskette; empty: no drive B:
  std::vector<std::string> HardDisks;  // --hd, in order: 80h (C:), then 81h (D:)
  char Boot = 0;                       // --boot: 'a' or 'c'; 0 for the default
  bool Write = false;                  // save the guest's writes into every image
};
// Their lines for --help.
inline constexpr const char* DiskOptionsHelp =
    "  IMAGE              the diskette image in drive A:; without IMAGE and --hd, DOS.bin\n"
    "                     from the current folder, else the bundled disk\n"
    "  --fdb IMAGE        a drive B: holding the diskette image IMAGE (without --fdb the\n"
    "                     machine has drive A: alone)\n"
    "  --hd IMAGE         a hard disk: the first --hd is C: (drive 80h), a second D: (81h).\n"
    "                     Any whole number of 512-byte sectors; the geometry comes from its\n"
    "                     partition table, else from its size\n"
    "  --boot a|c         the drive that boots: A: (the default when it holds a diskette)\n"
    "                     or C: (the default with --hd and no IMAGE)\n"
    "  --write            save the guest's writes into every image (A:, B:, the hard disks\n"
    "                     and diskettes inserted later), every two seconds and at the end;\n"
    "                     by default they stay in memory. Each image is locked: a second\n"
    "                     --write of it is refused, and so are read-only images and the\n"
    "                     bundled disk\n";

// Everything a run is started with, one value whatever the front end: the program entry
// fills in the options every mode takes the same way (--cpu, --engine, --gdb, --gdb-wait),
// the front end what it reads itself (the disk options, --log), and vmPrepareRun makes it
// ready.
struct TVMRunOptions {
  TVMDiskOptions Disk;
  TVMCpuModel Cpu = TVMCpuModel::I8086;
  TVMEngine Engine = VMDefaultEngine;  // --engine
  TVMGdbOptions Gdb;
  TVMTimeSettings Time;   // --speed, --deterministic, --start-time
  TVMSoundOptions Sound;  // --mute, --wav
  bool Log = false;       // say which files the run uses, on standard error
};

// `--cpu 8086|186` wherever it stands (every mode takes it): taken out of `args` into
// `model`. False, with a message, for a missing or unknown model.
bool vmTakeCpuOption(std::vector<std::string>& args, TVMCpuModel& model, std::string& error);
// Its lines for --help.
inline constexpr const char* CpuOptionHelp =
    "  --cpu 8086|186     the processor: the 8086 (the default) or the 80186/80188, which\n"
    "                     adds PUSHA, POPA, BOUND, PUSH immediate, IMUL by an immediate,\n"
    "                     INS, OUTS, shifts by an immediate, ENTER and LEAVE\n";
// `--engine jit|interp` wherever it stands (every mode takes it): taken out of `args` into
// `engine`. False, with a message, for a missing or unknown engine, and for jit in a build
// without the translator.
bool vmTakeEngineOption(std::vector<std::string>& args, TVMEngine& engine, std::string& error);
// Its lines for --help, which name this build's default.
inline constexpr const char* EngineOptionHelp =
    "  --engine jit|interp\n"
    "                     what runs the guest's code: jit translates the blocks that run\n"
    "                     often into host code, interp interprets every decoded block.\n"
#if defined(VUVUVE_TRANSLATOR)
    "                     jit is the default\n";
#else
    "                     This build has interp alone: the translator needs an x86-64 host\n"
    "                     other than Windows\n";
#endif
// `--speed MHZ|max`, `--deterministic` and `--start-time "YYYY-MM-DD HH:MM:SS"` wherever
// they stand (every mode takes them): taken out of `args` into `time`. False, with a
// message, for a missing or bad value.
bool vmTakeTimeOptions(std::vector<std::string>& args, TVMTimeSettings& time, std::string& error);
// Their lines for --help.
inline constexpr const char* TimeOptionHelp =
    "  --speed MHZ|max    the processor's pace: MHZ million clock cycles a second (0.1 to\n"
    "                     1000; 4.77 is an IBM PC/XT's 8088), counted from Intel's\n"
    "                     timings; max (the default) runs as fast as the host can. In the\n"
    "                     window and the terminal F12 switches between MHZ and max\n"
    "  --deterministic    machine time from the processor's cycles, at the --speed clock\n"
    "                     (4.77 MHz for max): the same image and steps give the same\n"
    "                     screens every run, whatever the host does; as fast as the host\n"
    "                     can unless --speed is given\n"
    "  --start-time 'YYYY-MM-DD HH:MM:SS'\n"
    "                     the date and time the machine's clock starts at (default: the\n"
    "                     host's local time; 1990-01-01 00:00:00 with --deterministic)\n";
// `--mute` and `--wav FILE` wherever they stand (every mode takes them): taken out of `args`
// into `sound`. False, with a message, for --wav without a file.
bool vmTakeSoundOptions(std::vector<std::string>& args, TVMSoundOptions& sound, std::string& error);
// Their lines for --help.
inline constexpr const char* SoundOptionHelp =
    "  --mute             no sound from the PC speaker (--wav still records it)\n"
    "  --wav FILE         record everything the speaker plays as a 16-bit mono WAV file\n"
    "                     at 44.1 kHz, its samples placed by machine time (with\n"
    "                     --deterministic the same run gives the same file)\n";
// The pace as a front end shows it: "4.77 MHz", "max".
std::string vmSpeedText(uint64_t hz);
// --cpu, --engine, --gdb, --gdb-wait and the time options, wherever they stand, taken out of
// `args` into `options`. False, with a message, for a bad value.
bool vmTakeRunOptions(std::vector<std::string>& args, TVMRunOptions& options, std::string& error);

// A run made ready before anything opens: its files found and checked, the images opened and
// locked with --write, the debugger's port open with --gdb, and the lines that say which
// files they are. The runner takes it over.
struct TVMPreparedRun {
  TVMPreparedRun();
  ~TVMPreparedRun();
  TVMPreparedRun(TVMPreparedRun&&) noexcept;
  TVMPreparedRun& operator=(TVMPreparedRun&&) noexcept;

  TVMMachineFiles Files;  // the CPU model and the write-back stores with them
  // Where the files were found; the line of each image (its drive, file and geometry), which
  // the machine logs itself as it attaches them.
  std::vector<std::string> FilesLog;
  std::vector<std::string> DiskLines;
  std::unique_ptr<TVMGdbStub> Gdb;
  bool GdbWait = false;
  TVMSoundOptions Sound;  // the --wav file checked to be writable
};
// Finds A:'s diskette (when neither IMAGE nor --hd names a disk) and the BIOS folder in the
// current directory, beside the program or in the installed data folder (vmLocateRunFiles),
// makes sure the machine can use them (vmCheckRunFiles) and every image it is given
// (TVMPCMachine::prepareDisks: the boot drive, the sizes, and with --write every image
// opened and locked), and opens the debugger's port, saying so on standard error. With
// --log, says which files it took there too, and each image's line. False, with `error`
// set, when a file is missing or unusable, an image cannot be written or the port cannot be
// opened: the front end reports it and ends with VMExitFailed before it opens anything.
bool vmPrepareRun(const TVMRunOptions& options, TVMPreparedRun& run, std::string& error);
// Takes `arg` (with `value`, the argument after it, null at the end) when it is a disk
// option: --write, the IMAGE operand (a word that does not begin with '-'), or --fdb, --hd
// or --boot with its value. NotMine for any other argument; Refused, with `error` set, for a
// second IMAGE or --fdb, a third --hd, an unknown boot drive or a missing value.
TVMOptionUse vmTakeDiskOption(const std::string& arg, const std::string* value,
                              TVMDiskOptions& options, std::string& error);
// The command line of the front ends without options of their own (the window, the
// terminal): the disk options, --log, --help and --version.
struct TVMDiskArgs {
  TVMDiskOptions Disk;
  bool Log = false;
  bool Help = false;
  bool Version = false;
};
// Reads args[first] on. False, with `error` set, for an unknown option or a disk option
// refused (vmTakeDiskOption).
bool vmParseDiskArgs(const std::vector<std::string>& args, size_t first, TVMDiskArgs& out,
                     std::string& error);
// For those front ends: reads args[first] on (vmParseDiskArgs) into `options` and prepares
// the run (vmPrepareRun). An exit status when the program must end, with the message
// printed (an unknown option, an image that cannot be used), else -1. A run refused for its
// files also leaves the reason in `refusal`, for a front end that shows it in a box.
int vmSetUpRun(const std::vector<std::string>& args, size_t first, TVMRunOptions& options,
               TVMPreparedRun& run, std::string* refusal = nullptr);

// The key hold (TVMKeyInjector::setKeyHold) of the front ends that type whole strokes: a
// key stays down until the guest has read every byte queued so far for port 60h and 10 ms
// have passed, a second at most and never past `giveUp` (vmHoldKeyForGuest).
std::function<void()> vmKeyHoldFor(
    const TVMKeyBoard& keyBoard,
    std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::time_point::max());

// The same for a deterministic script (TVMMachineTime::runUntil): the machine runs on while
// the key is held, and the times are machine time.
std::function<void()> vmKeyHoldInMachineTime(const TVMKeyBoard& keyBoard, TVMMachineTime& time,
                                             std::chrono::steady_clock::time_point giveUp);
// The cursor's blink (PaintTicks) as the paint timer would have counted it by machine time
// `at`: for a deterministic run, whose pictures must not depend on the host's timers.
void vmBlinkAtMachineTime(TVMNanoseconds at);

// The window's timer: it repaints and counts PaintTicks (the cursor blink). The guest's
// clock needs none: the processor thread raises the timer interrupt from machine time.
struct TVMTimerSchedule {
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds PaintPeriod{50};

  struct TDue {
    bool Paint = false;
  };

  explicit TVMTimerSchedule(TClock::time_point start = TClock::now())
      : NextPaint(start + PaintPeriod) {}
  // The timer if due at `now`, moved on to its next period. Like a window's timer a late
  // tick is not made up for: a timer due several periods ago fires once.
  TDue take(TClock::time_point now);
  // When the timer is next due.
  TClock::time_point next() const { return NextPaint; }

  TClock::time_point NextPaint;
};

class TVMRunner {
 public:
  using TClock = TVMTimerSchedule::TClock;

  // Installs `host` (setHost), `window` (MainWindow; null for none) and `log` (LogRecorder;
  // null for a recorder that keeps nothing) until the runner is destroyed, and takes over
  // the prepared run (without one: DOS.bin and BIOSData from the current directory, an
  // 8086, no write-back, no debugger).
  TVMRunner(IVMHost& host, IVMHostWindow* window, TVMLogRecorder* log = nullptr,
            TVMPreparedRun run = TVMPreparedRun());
  // Stops the processor thread, releases the machine, then uninstalls what it installed.
  ~TVMRunner();
  TVMRunner(const TVMRunner&) = delete;
  TVMRunner& operator=(const TVMRunner&) = delete;

  // Builds the machine from the prepared run on the calling thread, the UI thread; the log
  // recorder gets the lines that say which files it uses, and missing image files are
  // reported through the host meanwhile. Sets MachineReady.
  TVMPCMachine& build();
  // The front end's audio device for the live sound (SDL's, waveOut); before start(). Without
  // one (headless) or with --mute nothing is heard; --wav records in every case.
  void setAudioDevice(std::unique_ptr<IVMAudioDevice> device) { FAudioDevice = std::move(device); }

  // Starts the processor thread and the timer schedule, with the prepared debugger stub
  // attached (with --gdb-wait the machine waits at 0000:7C00 for GDB; GDB's `k` files a
  // stop request as SIGTERM does, vmRequestStop).
  void start();

  // Draws the guest screen into the window once the machine is ready; false before. With
  // `changedOnly` the window is given only what changed in the card's picture since the last
  // repaint (and the cursor's blink): for a window that keeps what it shows and is only
  // refreshed by the timer.
  bool repaint(bool changedOnly = false);
  // Timer 1: one PaintTicks, and a repaint (of what changed, with `changedOnly`) when
  // `draw`.
  void paintTimer(bool draw = true, bool changedOnly = false);
  // For front ends that poll: runs the timer if due at `now` and says whether it ran.
  TVMTimerSchedule::TDue runDueTimers(TClock::time_point now, bool draw = true);
  // When the next timer is due.
  TClock::time_point nextTimer() const { return FTimers.next(); }

  // Clears MachineReady, stops and joins the processor thread and makes the last save of
  // the guest's disk writes (--write); the machine stays for a last look at its screen. The
  // front end first lets go of anything the processor thread may wait on (a message box).
  // Safe to call more than once.
  void stop();
  // After stop(): what the last save could not put into the disk image, naming it; empty
  // when everything was saved (or there was nothing to save).
  const std::string& saveFailure() const { return FSaveFailure; }
  // The status a front end ends with: `status`, or VMExitNotSaved after a failed last save.
  int exitStatus(int status) const { return FSaveFailure.empty() ? status : VMExitNotSaved; }
  // After stop(): why the --wav recording could not be written whole; empty when it was (or
  // there was none).
  const std::string& soundFailure() const { return FSoundFailure; }

  TVMPCMachine* machine() const { return FMachine.get(); }
  // True once the processor met an unhandled case.
  bool halted() const;

 private:
  std::unique_ptr<TVMLogRecorder> FOwnLog;
  std::unique_ptr<TVMPCMachine> FMachine;
  TVMTimerSchedule FTimers;
  TVMPreparedRun FRun;  // until build() and start() take what they need of it
  std::unique_ptr<TVMGdbStub> FGdb;
  std::string FSaveFailure;
  // The speaker's sound threads: the live sound through the front end's device, the --wav
  // recording; each with a ring of its own that the timer fills.
  std::unique_ptr<IVMAudioDevice> FAudioDevice;
  std::unique_ptr<TVMSpeaker> FLiveSpeaker, FWavSpeaker;
  std::unique_ptr<TVMLiveSound> FLive;
  std::thread FLiveStarter;  // opens the live sound's device
  std::unique_ptr<TVMWavRecorder> FRecorder;
  std::string FSoundFailure;
  void startSound();
  void stopSound();
};
