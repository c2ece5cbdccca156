// The machine's lifecycle and window timers, shared by every front end.
#include "Host/Common/VMRunner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Host/Common/VMGdbStub.h"
#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMPng.h"
#include "Host/Common/VMRunFiles.h"
#include "Host/Common/VMStopSignals.h"
#include "Host/VMHost.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassTimer.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "VMClassHardware.h"
#include "VMClassLogRecorder.h"
#include "VMClassPCMachine.h"
#include "VMClassMainBoard.h"
#include "VMGlobal.h"

// Walks the arguments once, offering each to `take` with the one after it. What `take` does not
// know stays in `args`, in order, for the next taker: "--cpu 186 a.img" leaves "a.img" after
// vmTakeCpuOption. `args` changes only when nothing was refused.
bool vmTakeOptions(
    std::vector<std::string>& args,
    const std::function<TVMOptionUse(const std::string& option, const std::string* value,
                                     std::string& error)>& take,
    std::string& error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    // Null for the last argument, so `take` can report a missing value. The pointer stays good
    // because `args` is not changed inside the loop.
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    switch (take(args[i], value, error)) {
      case TVMOptionUse::Refused: return false;
      // Steps over the value, so that it is not offered as an option of its own.
      case TVMOptionUse::WithValue: ++i; break;
      case TVMOptionUse::Alone: break;
      case TVMOptionUse::NotMine:
        rest.push_back(args[i]);
        // The value of someone else's option is passed on without being offered: in "--keys --cpu"
        // the second word is text to type, not an option.
        if (vmOptionTakesValue(args[i]) && value != nullptr) rest.push_back(args[++i]);
        break;
    }
  }
  args = std::move(rest);
  return true;
}

bool vmTakeCpuOption(std::vector<std::string>& args, TVMCpuModel& model, std::string& error) {
  using U = TVMOptionUse;
  // Without --cpu the caller's model is set to this default, not left as it was. When the option
  // is repeated the last one counts, and a refusal leaves `model` untouched.
  TVMCpuModel result = TVMCpuModel::I8086;
  const auto take = [&result](const std::string& option, const std::string* name,
                              std::string& why) {
    if (option != "--cpu") return U::NotMine;
    if (name == nullptr) {
      why = "--cpu needs a processor: 8086 or 186";
      return U::Refused;
    }
    // The 8088 and 188 names are accepted as other spellings; they select the same two models.
    if (*name == "8086" || *name == "8088") {
      result = TVMCpuModel::I8086;
    } else if (*name == "186" || *name == "188" || *name == "80186" || *name == "80188") {
      result = TVMCpuModel::I80186;
    } else {
      why = "--cpu \"" + *name + "\": the processor is 8086 or 186";
      return U::Refused;
    }
    return U::WithValue;
  };
  if (!vmTakeOptions(args, take, error)) return false;
  model = result;
  return true;
}

bool vmTakeEngineOption(std::vector<std::string>& args, TVMEngine& engine, std::string& error) {
  using U = TVMOptionUse;
  TVMEngine result = VMDefaultEngine;
  const auto take = [&result](const std::string& option, const std::string* name,
                              std::string& why) {
    if (option != "--engine") return U::NotMine;
    if (name == nullptr) {
      why = "--engine needs an engine: jit or interp";
      return U::Refused;
    }
    if (*name == "interp") {
      // The interpreter is accepted in every build. "jit" is known in every build too, but without
      // VUVUVE_TRANSLATOR it is refused with a reason of its own instead of as an unknown name.
      result = TVMEngine::Interpreter;
    } else if (*name == "jit") {
#if defined(VUVUVE_TRANSLATOR)
      result = TVMEngine::Translator;
#else
      why =
          "--engine jit: this build runs only the interpreter (the translator needs an x86-64 "
          "host other than Windows, and xbyak to build it); use --engine interp";
      return U::Refused;
#endif
    } else {
      why = "--engine \"" + *name + "\": the engine is jit or interp";
      return U::Refused;
    }
    return U::WithValue;
  };
  if (!vmTakeOptions(args, take, error)) return false;
  engine = result;
  return true;
}

// Has to name every option with a value, whichever function takes it. One left out would have its
// value offered by vmTakeOptions as a separate argument, and possibly taken as an option or disk
// image.
bool vmOptionTakesValue(const std::string& option) {
  for (const char* name : {"--keys", "--until", "--wait", "--timeout", "--screenshot", "--dir",
                           "--gdb", "--cpu", "--engine", "--speed", "--start-time", "--wav",
                           "--fdb", "--hd", "--boot", "--insert", "--eject"})
    if (option == name) return true;
  return false;
}

std::function<void()> vmKeyHoldFor(const TVMKeyBoard& keyBoard,
                                   std::chrono::steady_clock::time_point giveUp) {
  // The keyboard is held by reference and must outlive the returned function. `giveUp` is a fixed
  // moment on the host's clock, not a duration, so calls made later have less time left.
  return [&keyBoard, giveUp] {
    vmHoldKeyForGuest([&keyBoard] { return keyBoard.bytesQueued(); },
                      [&keyBoard] { return keyBoard.bytesRead(); }, giveUp);
  };
}

std::function<void()> vmKeyHoldInMachineTime(const TVMKeyBoard& keyBoard, TVMMachineTime& time,
                                             std::chrono::steady_clock::time_point giveUp) {
  return [&keyBoard, &time, giveUp] {
    // Waiting means running the machine on to a moment of its own time. The host's deadline goes
    // into runUntil, which is why the hold below is given MachineTimeNever as its own limit.
    const TVMHoldClock machine{[&time] { return time.now(); },
                               [&time, giveUp](int64_t at) { return time.runUntil(at, giveUp); }};
    vmHoldKeyForGuest([&keyBoard] { return keyBoard.bytesQueued(); },
                      [&keyBoard] { return keyBoard.bytesRead(); }, machine, MachineTimeNever);
  };
}

// Sets the tick counter that paintTimer otherwise raises by one at a time, so the blink follows
// machine time instead of host time. The division drops the remainder: two and a half periods give
// tick 2.
void vmBlinkAtMachineTime(TVMNanoseconds at) {
  const auto period =
      std::chrono::duration_cast<std::chrono::nanoseconds>(TVMTimerSchedule::PaintPeriod);
  PaintTicks.store(static_cast<uint32_t>(at / period.count()));
}

// Writes straight into `options`, so what was taken before a refusal stays there. The order of the
// tests matters: named options first, then anything else with a dash is left to others, and only
// then is the argument an image.
TVMOptionUse vmTakeDiskOption(const std::string& arg, const std::string* value,
                              TVMDiskOptions& options, std::string& error) {
  using U = TVMOptionUse;
  if (arg == "--write") {
    options.Write = true;
    return U::Alone;
  }
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  if (arg == "--fdb" || arg == "--hd") {
    const bool hardDisk = arg == "--hd";
    // An empty value is refused as well, because an empty FloppyB means that no diskette was
    // given.
    if (value == nullptr || value->empty()) {
      error = arg + (hardDisk ? " needs a hard disk image: --hd IMAGE"
                              : " needs a diskette image for drive B:: --fdb IMAGE");
      return U::Refused;
    }
    if (!hardDisk && !options.FloppyB.empty()) {
      error = "drive B: holds one diskette: --fdb " + quoted(options.FloppyB) + " and --fdb " +
              quoted(*value);
      return U::Refused;
    }
    // The order on the command line decides the drive: the first --hd becomes C:, the second D:.
    if (hardDisk && options.HardDisks.size() == 2) {
      error = "two hard disks at most (C: and D:): --hd " + quoted(*value) + " is a third";
      return U::Refused;
    }
    if (hardDisk)
      options.HardDisks.push_back(*value);
    else
      options.FloppyB = *value;
    return U::WithValue;
  }
  if (arg == "--boot") {
    // A missing value becomes an empty string, which matches no drive; the message below then
    // looks at `value` again to tell the two cases apart.
    const std::string drive = value == nullptr ? "" : *value;
    if (drive == "a" || drive == "A" || drive == "a:" || drive == "A:") {
      // Boot stays 0 when --boot is not given, and vmPrepareRun then picks the drive from the
      // disks it has.
      options.Boot = 'a';
    } else if (drive == "c" || drive == "C" || drive == "c:" || drive == "C:") {
      options.Boot = 'c';
    } else {
      error = value == nullptr ? "--boot needs a drive: a (the diskette) or c (the hard disk)"
                               : "--boot " + quoted(drive) +
                                     ": the boot drive is a (the diskette) or c (the hard disk)";
      return U::Refused;
    }
    return U::WithValue;
  }
  // An empty argument cannot be an image either, since an empty Image means that none was named.
  if (arg.empty() || arg[0] == '-') return U::NotMine;
  if (!options.Image.empty()) {
    error = "one disk image at a time: \"" + options.Image + "\" and \"" + arg + "\"";
    return U::Refused;
  }
  options.Image = arg;
  return U::Alone;
}

// Options taken by vmTakeRunOptions must be gone from `args` by now: a leftover --cpu would be
// refused here as unknown. Arguments before `first` are not looked at.
bool vmParseDiskArgs(const std::vector<std::string>& args, size_t first, TVMDiskArgs& out,
                     std::string& error) {
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i] == "--log") {
      out.Log = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      out.Help = true;
    } else if (args[i] == "--version") {
      out.Version = true;
    } else {
      // The same one-argument look-ahead as in vmTakeOptions, but here an option nobody knows is
      // an error instead of being passed on.
      const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
      switch (vmTakeDiskOption(args[i], value, out.Disk, error)) {
        case TVMOptionUse::WithValue: ++i; break;
        case TVMOptionUse::Alone: break;
        case TVMOptionUse::Refused: return false;
        case TVMOptionUse::NotMine: error = "unknown option \"" + args[i] + "\""; return false;
      }
    }
  }
  return true;
}

// Returns -1 when the run is ready, otherwise the exit code: VMExitUsage for bad arguments,
// VMExitFailed when the files or devices cannot be used. `refusal` is filled only in the second
// case.
int vmSetUpRun(const std::vector<std::string>& args, size_t first, TVMRunOptions& options,
               TVMPreparedRun& run, std::string* refusal) {
  TVMDiskArgs parsed;
  std::string error;
  if (!vmParseDiskArgs(args, first, parsed, error)) {
    std::fprintf(stderr, "vuvuve: %s (see vuvuve --help)\n", error.c_str());
    return VMExitUsage;
  }
  // Only Disk and Log are replaced. The processor, engine, time, sound and gdb settings keep what
  // the caller put there.
  options.Disk = parsed.Disk;
  options.Log = parsed.Log;
  if (!vmPrepareRun(options, run, error)) {
    std::fprintf(stderr, "vuvuve: %s\n", error.c_str());
    if (refusal != nullptr) *refusal = error;
    return VMExitFailed;
  }
  return -1;
}

namespace {

// "4.77", "0.1", "1000": a speed in MHz, within the range --speed takes.
bool parseSpeed(const std::string& text, uint64_t& hz, std::string& error) {
  const std::string range = "0.1 to 1000";
  if (text == "max") {
    // 0 stands for no speed limit; vmSpeedText turns it back into "max".
    hz = 0;
    return true;
  }
  char* end = nullptr;
  // strtod would also take leading spaces, signs, "inf", hexadecimal and exponents. These tests
  // let through plain decimals only, so " 5", "0x10" and "1e3" are refused.
  const bool plain = !text.empty() &&
                     (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.') &&
                     text.find_first_of("xXeEpP") == std::string::npos;
  const double mhz = plain ? std::strtod(text.c_str(), &end) : 0;
  // `end` shows how far strtod got: a lone "." is refused because nothing was read, "4.77MHz"
  // because text is left over.
  if (!plain || end == text.c_str() || *end != '\0' || !(mhz >= 0.1 && mhz <= 1000)) {
    error = "--speed \"" + text + "\": a speed in MHz from " + range + ", or max";
    return false;
  }
  // Rounded rather than cut, since a decimal fraction times 1e6 may come out just below the whole
  // number of hertz.
  hz = static_cast<uint64_t>(std::llround(mhz * 1e6));
  return true;
}

// "YYYY-MM-DD HH:MM:SS" (or with a T between the two) of a real day.
bool parseStartTime(const std::string& text, TVMHostTime& time, std::string& error) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0, tail = 0;
  // The last %c is there to catch extra text: a well-formed time fills exactly seven fields, and
  // an eighth means something follows the seconds.
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day,
                                 &sep, &hour, &minute, &second, &tail);
  // Century years are leap only when 400 divides them: 2000 has a February 29.
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int days[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before days[month - 1] is read, and || stops at the first true test, so
  // the index stays within the table. The tests below zero are needed because %2d accepts a minus
  // sign.
  if (fields != 7 || (sep != ' ' && sep != 'T') || year < 1980 || year > 2099 || month < 1 ||
      month > 12 || day < 1 || day > days[month - 1] || hour > 23 || minute > 59 || second > 59 ||
      hour < 0 || minute < 0 || second < 0) {
    error =
        "--start-time \"" + text + "\": a date and time from 1980 to 2099 as YYYY-MM-DD HH:MM:SS";
    return false;
  }
  // The day of the week (0 Sunday), by Zeller's congruence.
  const int m = month < 3 ? month + 12 : month, y = month < 3 ? year - 1 : year;
  // January and February count as months 13 and 14 of the year before. 2024-03-01 gives 1 + 10 +
  // 2024 + 506 - 20 + 5 = 2526, and 2526 % 7 is 6, a Friday counted from Saturday.
  const int h = (day + 13 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;  // 0 Saturday
  // The weekday stands between month and day. Adding 6 moves the count from Saturday to Sunday as
  // 0: the 6 from above becomes 12 % 7 = 5, Friday.
  time = TVMHostTime{static_cast<uint16_t>(year),        static_cast<uint16_t>(month),
                     static_cast<uint16_t>((h + 6) % 7), static_cast<uint16_t>(day),
                     static_cast<uint16_t>(hour),        static_cast<uint16_t>(minute),
                     static_cast<uint16_t>(second),      0};
  return true;
}

}  // namespace

bool vmTakeTimeOptions(std::vector<std::string>& args, TVMTimeSettings& time, std::string& error) {
  using U = TVMOptionUse;
  // Starts from the defaults, so settings not named in `args` are reset in the caller's `time`
  // too, but only once the arguments were accepted.
  TVMTimeSettings result;
  const auto take = [&result](const std::string& option, const std::string* value,
                              std::string& why) {
    if (option == "--deterministic") {
      result.Deterministic = true;
      return U::Alone;
    }
    if (option != "--speed" && option != "--start-time") return U::NotMine;
    if (value == nullptr) {
      why = option == "--speed" ? "--speed needs a speed in MHz (0.1 to 1000) or max"
                                : "--start-time needs a date and time: YYYY-MM-DD HH:MM:SS";
      return U::Refused;
    }
    if (option == "--speed")
      return parseSpeed(*value, result.SpeedHz, why) ? U::WithValue : U::Refused;
    TVMHostTime start;
    if (!parseStartTime(*value, start, why)) return U::Refused;
    // Stored only after the whole text was checked, so a refused date never reaches the settings.
    result.StartTime = start;
    return U::WithValue;
  };
  if (!vmTakeOptions(args, take, error)) return false;
  time = result;
  return true;
}

bool vmTakeSoundOptions(std::vector<std::string>& args, TVMSoundOptions& sound,
                        std::string& error) {
  using U = TVMOptionUse;
  TVMSoundOptions result;
  const auto take = [&result](const std::string& option, const std::string* file,
                              std::string& why) {
    if (option == "--mute") {
      result.Mute = true;
      return U::Alone;
    }
    if (option != "--wav") return U::NotMine;
    // An empty name is refused because an empty Wav means no recording. --mute does not cancel
    // --wav: startSound can record with no device open.
    if (file == nullptr || file->empty()) {
      why = "--wav needs a file to record the sound into";
      return U::Refused;
    }
    result.Wav = *file;
    return U::WithValue;
  };
  if (!vmTakeOptions(args, take, error)) return false;
  sound = result;
  return true;
}

std::string vmSpeedText(uint64_t hz) {
  if (hz == 0) return "max";
  char text[32];
  // As few decimals as the speed needs: 4.77 MHz, 8 MHz, 0.1 MHz.
  std::snprintf(text, sizeof text, "%.6g MHz", static_cast<double>(hz) / 1e6);
  return text;
}

bool vmTakeRunOptions(std::vector<std::string>& args, TVMRunOptions& options, std::string& error) {
  // Each taker removes its own options from `args`, and the rest is meant for vmSetUpRun. The
  // chain stops at the first refusal, so `error` is that one's, while settings taken earlier are
  // already in `options`.
  return vmTakeGdbOptions(args, options.Gdb, error) && vmTakeCpuOption(args, options.Cpu, error) &&
         vmTakeEngineOption(args, options.Engine, error) &&
         vmTakeTimeOptions(args, options.Time, error) &&
         vmTakeSoundOptions(args, options.Sound, error);
}

// Defaulted here, where VMGdbStub.h is included, because deleting the stub through its owning
// pointer needs the complete type.
TVMPreparedRun::TVMPreparedRun() = default;
TVMPreparedRun::~TVMPreparedRun() = default;
TVMPreparedRun::TVMPreparedRun(TVMPreparedRun&&) noexcept = default;
TVMPreparedRun& TVMPreparedRun::operator=(TVMPreparedRun&&) noexcept = default;

namespace {
// Whether a file can be written at `path`: one that is not there is made and taken away
// again, so that a folder that does not exist or may not be written in is found now.
bool canCreate(const std::string& path, std::string& error) {
  // Comes before fopen, which would wait for a reader if the path were a FIFO.
  if (!vmIsFileToWrite(path, error)) return false;
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  // Append mode creates a missing file but does not cut an existing one, so the trial leaves an
  // earlier recording as it was.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::fclose(f);
  // Only a file this trial made is removed; one that was there before stays.
  if (!existed) std::filesystem::remove(path, ec);
  return true;
}

// The reasons of a refusal ("; " between them) each once: a build without --write gives every
// image the same one.
std::string withoutRepeats(const std::string& reasons) {
  std::vector<std::string> seen;
  std::string result;
  // Turns "a; b; a" into "a; b", keeping the order of first appearance. After the last reason
  // `start` becomes the length plus 2, which ends the loop.
  for (size_t start = 0; start <= reasons.size();) {
    size_t end = reasons.find("; ", start);
    if (end == std::string::npos) end = reasons.size();
    std::string reason = reasons.substr(start, end - start);
    if (std::find(seen.begin(), seen.end(), reason) == seen.end()) {
      result += (result.empty() ? "" : "; ") + reason;
      seen.push_back(std::move(reason));
    }
    start = end + 2;
  }
  return result;
}
}  // namespace

// Finds and checks the files, prepares the disks, tries the sound file and opens the gdb port, in
// that order. The result is gathered in `ready` and moved to `run` at the very end, so a refusal
// leaves `run` as it was.
bool vmPrepareRun(const TVMRunOptions& options, TVMPreparedRun& run, std::string& error) {
  const TVMDiskOptions& disk = options.Disk;
  TVMRunFiles files;
  // A: gets DOS.bin or the bundled disk only in a run given no disk at all.
  if (disk.Image.empty() && !disk.HardDisks.empty())
    vmLocateBIOSFiles(TVMRunPlaces::ofThisProgram(), files);
  else if (!vmLocateRunFiles(disk.Image, TVMRunPlaces::ofThisProgram(), files, error))
    return false;
  if (!vmCheckRunFiles(files, error)) return false;
  TVMPreparedRun ready;
  ready.Files.DiskImage = files.DiskImage;
  ready.Files.FloppyB = disk.FloppyB;
  for (size_t i = 0; i < disk.HardDisks.size() && i < ready.Files.HardDisks.size(); ++i)
    ready.Files.HardDisks[i] = disk.HardDisks[i];
  // By default the diskette in A: boots, else the first hard disk.
  ready.Files.Boot = disk.Boot != 0 ? disk.Boot : files.DiskImage.empty() ? 'c' : 'a';
  ready.Files.Write = disk.Write;
  ready.Files.BIOSDir = files.BIOSDir;
  ready.Files.Cpu = options.Cpu;
  ready.Files.Engine = options.Engine;
  ready.Files.Time = options.Time;
  ready.FilesLog = files.describe();
  // Refused before prepareDisks is called, so the bundled disk is not prepared for writing.
  if (disk.Write && files.DiskFrom == TVMFileOrigin::DataDir) {
    error = "--write saves into every image, and the bundled disk " + files.DiskImage +
            " belongs to the installation: copy it and boot the copy (vuvuve --write copy.img)";
    return false;
  }
  // These two tests look at the drive the user asked for, not at the default chosen above, which
  // already follows from the disks present.
  if (disk.Boot == 'c' && disk.HardDisks.empty()) {
    error = "--boot c starts the hard disk C:, and no hard disk is given: name one (--hd IMAGE)";
    return false;
  }
  if (disk.Boot == 'a' && files.DiskImage.empty()) {
    error =
        "--boot a starts the diskette in A:, and with --hd drive A: is empty unless IMAGE "
        "names its diskette (vuvuve --hd hd.img --boot a IMAGE)";
    return false;
  }
  if (!TVMPCMachine::prepareDisks(ready.Files, error, &ready.DiskLines)) {
    // prepareDisks may join the reasons of several images into one text.
    error = withoutRepeats(error);
    return false;
  }
  if (disk.Write)
    ready.FilesLog.push_back("--write: the guest's disk writes are saved into every image");
  // The recording itself is opened only in startSound, with the machine already built. Trying the
  // path here refuses the run while nothing has started.
  if (!options.Sound.Wav.empty() && !canCreate(options.Sound.Wav, error)) {
    error = "cannot record the sound into \"" + options.Sound.Wav + "\": " + error;
    return false;
  }
  ready.Sound = options.Sound;
  // The port is opened last, after the other checks have passed, so a run refused for its files
  // never announces that gdb can attach.
  if (options.Gdb.Enabled) {
    ready.Gdb = std::make_unique<TVMGdbStub>();
    if (!ready.Gdb->listen(options.Gdb.Address, error)) return false;
    ready.GdbWait = options.Gdb.Wait;
    std::fprintf(stderr, "vuvuve: gdb can attach on %s:%u%s\n", options.Gdb.Address.Host.c_str(),
                 static_cast<unsigned>(ready.Gdb->port()),
                 options.Gdb.Wait ? "; the machine waits at 0000:7C00 until it continues" : "");
  }
  if (options.Log)
    for (const auto* lines : {&ready.FilesLog, &ready.DiskLines})
      for (const std::string& line : *lines) std::fprintf(stderr, "vuvuve: %s\n", line.c_str());
  std::fflush(stderr);
  // The listening stub moves along with the rest: its owner is now the run, and later the
  // TVMRunner.
  run = std::move(ready);
  return true;
}

TVMTimerSchedule::TDue TVMTimerSchedule::take(TClock::time_point now) {
  TDue due;
  if (now >= NextPaint) {
    due.Paint = true;
    // Keeps a steady beat without making up missed paints. With a period of 50 and NextPaint at
    // 100, a call at 110 sets 150; a call at 400 reports one paint and sets 400, not 150.
    NextPaint = std::max<TClock::time_point>(NextPaint + PaintPeriod, now);
  }
  return due;
}

// The host, window and log are published through process-wide pointers, so only one runner can be
// in use at a time. The host, the window and a log passed in must outlive the runner.
TVMRunner::TVMRunner(IVMHost& host, IVMHostWindow* window, TVMLogRecorder* log, TVMPreparedRun run)
    : FRun(std::move(run)) {
  // Without a log from the caller the runner makes and owns one, so the pointer published below is
  // not null.
  if (log == nullptr) {
    FOwnLog = std::make_unique<TVMLogRecorder>();
    log = FOwnLog.get();
  }
  setHost(&host);
  MainWindow.store(window);
  LogRecorder.store(log);
}

TVMRunner::~TVMRunner() {
  // The order matters: stop() ends the processor thread and the sound, then the log is closed and
  // the machine destroyed. The shared pointers are cleared last, so the machine's destructor never
  // finds them already gone.
  stop();
  if (TVMLogRecorder* log = LogRecorder.load()) log->closeLog();
  FMachine.reset();
  LogRecorder.store(nullptr);
  MainWindow.store(nullptr);
  setHost(nullptr);
}

// Makes the machine but runs no guest code; that waits for start(). It uses up the prepared files,
// so it is meant to be called once for a prepared run.
TVMPCMachine& TVMRunner::build() {
  if (TVMLogRecorder* log = LogRecorder.load())
    for (const std::string& line : FRun.FilesLog) log->writeRecord("VMRunner", LogProgress, line);
  // Written to the log above and not needed again.
  FRun.FilesLog.clear();
  FMachine = std::make_unique<TVMPCMachine>(std::move(FRun.Files));
  // The files were moved from; a fresh value leaves FRun in a known state.
  FRun.Files = TVMMachineFiles{};
  // Set only when the machine is complete, because repaint() takes it as leave to use the screen.
  MachineReady.store(true);
  return *FMachine;
}

void TVMRunner::start() {
  // The paint schedule counts from here, so time spent building the machine does not make a paint
  // overdue.
  FTimers = TVMTimerSchedule(TClock::now());
  // The stub is started before the processor thread, so that a run that waits for gdb is held
  // before guest code gets going. Moving it out of FRun makes a second start() skip this.
  if (FMachine && FRun.Gdb && !FGdb) {
    FGdb = std::move(FRun.Gdb);
    // A kill from gdb takes the same way as a SIGTERM: it asks for a stop and leaves the machine
    // to be ended by stop().
    FGdb->OnKill = [] { vmRequestStop(SIGTERM); };
    FGdb->start(*FMachine->cpu(), FMachine->mainBoard()->getMemory(), GuestMemorySize,
                FRun.GdbWait);
  }
  // Before the processor thread too, so the timer has its speaker before the guest can make a
  // sound.
  startSound();
  if (FMachine) FMachine->startProcessorThread();
}

void TVMRunner::startSound() {
  if (!FMachine) return;
  TVMMachineTime& time = FMachine->mainBoard()->FTime;
  // Looks the recorder up at the moment of writing, because the starter thread may call it well
  // after this function has returned.
  auto log = [](const std::string& line) {
    if (TVMLogRecorder* recorder = LogRecorder.load())
      recorder->writeRecord("VMSound", LogProgress, line);
  };
  // With --mute, or when no audio device was set, no live speaker is made; a recording can still
  // be.
  if (!FRun.Sound.Mute && FAudioDevice) {
    FLiveSpeaker = std::make_unique<TVMSpeaker>();
    FLive = std::make_unique<TVMLiveSound>(*FLiveSpeaker, time);
    // Opening a device may take the host a while (Wine's and ALSA's drivers look around
    // first): it is opened beside the machine, which starts at once, and the live sound
    // takes up the speaker's changes from where it is by then. No device, or one that fails:
    // the machine runs on silently.
    FLiveStarter = std::thread([this, log, device = std::move(FAudioDevice)]() mutable {
      // The thread uses FLive through `this`, so FLive must not be destroyed before the thread is
      // joined, which stopSound does.
      if (std::string why; !FLive->start(std::move(device), why)) log("no sound: " + why);
    });
  }
  // Drops a device that --mute left unused; after the move above the pointer is already empty.
  FAudioDevice.reset();
  if (!FRun.Sound.Wav.empty()) {
    FWavSpeaker = std::make_unique<TVMSpeaker>();
    FRecorder = std::make_unique<TVMWavRecorder>(*FWavSpeaker, time);
    if (std::string why; !FRecorder->start(FRun.Sound.Wav, why)) {
      // A recording that cannot start does not end the run; the reason is kept in FSoundFailure.
      // The recorder is dropped before the speaker it was built on.
      FSoundFailure = why;
      FRecorder.reset();
      FWavSpeaker.reset();
    }
  }
  // The timer takes one speaker only. When there are two, it gets the live one, which passes its
  // changes on to the recording's.
  if (FLiveSpeaker && FWavSpeaker) FLiveSpeaker->alsoTo(FWavSpeaker.get());
  TVMSpeaker* first = FLiveSpeaker ? FLiveSpeaker.get() : FWavSpeaker.get();
  if (first != nullptr) FMachine->timer()->setSpeaker(first);
}

// After the processor thread has ended: the recording gets the rest, up to where the
// machine stopped.
void TVMRunner::stopSound() {
  // Joined first: the device may still be opening, and stopping FLive while its start() runs in
  // the other thread would be a race.
  if (FLiveStarter.joinable()) FLiveStarter.join();
  if (FLive) FLive->stop();
  if (FRecorder) {
    std::string why;
    // The recording is finished even if a failure was noted before, but only the first reason is
    // kept.
    if (!FRecorder->finish(FMachine->mainBoard()->FTime.now(), why) && FSoundFailure.empty())
      FSoundFailure = why;
    // With the recorder gone, a second stopSound, as from stop() followed by the destructor, does
    // not finish the file twice.
    FRecorder.reset();
  }
}

bool TVMRunner::repaint(bool changedOnly) {
  // Nothing is drawn before build() or after stop() has begun; the caller learns this from the
  // false.
  if (!FMachine || !MachineReady.load()) return false;
  // The screen takes the card's picture on every repaint, so that guest code writing video
  // memory directly shows too; what did not change since the last repaint costs only the
  // cursor's blink when `changedOnly`.
  if (changedOnly)
    FMachine->screen()->paint();
  else
    FMachine->paintScreen();
  return true;
}

void TVMRunner::paintTimer(bool draw, bool changedOnly) {
  // Counted even when nothing is drawn, so the blink keeps its pace while drawing is turned off.
  PaintTicks.fetch_add(1);
  if (draw) repaint(changedOnly);
}

// Meant to be called again and again from the front end's loop: a call before the next paint is
// due does nothing, and a late one paints once.
TVMTimerSchedule::TDue TVMRunner::runDueTimers(TClock::time_point now, bool draw) {
  const TVMTimerSchedule::TDue due = FTimers.take(now);
  if (due.Paint) paintTimer(draw);
  return due;
}

void TVMRunner::stop() {
  // Cleared first, so that repaints are refused from the moment stopping begins.
  MachineReady.store(false);
  if (FMachine) {
    std::string failure;  // saveDisk stops and joins the processor thread first
    // A failure is only ever stored, not cleared: when the destructor calls stop() again and that
    // save succeeds, the earlier reason stays.
    if (!FMachine->saveDisk(failure)) FSaveFailure = failure;
    // Has to follow saveDisk: once the processor thread has ended, the machine's time stands still
    // and marks the end of the recording.
    stopSound();
  }
  // Released after the processor thread has ended and while FMachine still exists, since the stub
  // was started on that machine's processor and memory.
  FGdb.reset();  // a held processor was let go by the stop request
}

bool TVMRunner::halted() const {
  // False before build() as well, so it does not tell a running machine from one not yet made.
  return FMachine && FMachine->processorHalted();
}
