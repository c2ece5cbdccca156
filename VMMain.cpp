// Program entry: picks the host backend from the command line. With no arguments the
// machine runs in a window; --headless runs it for scripts, --terminal in a text terminal
// (not on Windows).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Host/Common/VMGdbStub.h"
#include "Host/Common/VMRunner.h"
#include "Host/Common/VMStopSignals.h"
#include "Host/Headless/VMHeadless.h"
#ifdef _WIN32
#include "Host/Win32/VMWin32Window.h"
#else
#include "Host/SDL/VMWindow.h"
#include "Host/Terminal/VMTerminal.h"
#endif

namespace {
constexpr const char* Usage =
    "usage: vuvuve [DISK OPTIONS] [--log] [IMAGE]     run the PC in a window\n"
    "       vuvuve --headless [OPTIONS] [IMAGE]  run it without a window (see vuvuve --headless "
    "--help)\n"
    "       vuvuve --terminal [DISK OPTIONS] [--log] [IMAGE]  run it in this text terminal\n"
    "The machine boots the diskette image IMAGE in drive A:, or with --hd a hard disk; without\n"
    "either, DOS.bin from the current folder, else the bundled disk. BIOSData/ comes from the\n"
    "current folder, beside the program or the installed share/vuvuve/ (see man vuvuve).\n"
    "A diskette image dropped on the window goes into drive A:, with Shift held into B:.\n"
    "The title bar (the terminal's status line) names what each drive holds.\n";
constexpr const char* LogOptionHelp =
    "  --log              say which disk images and BIOS folder were used, on standard error\n";

// --cpu, --engine, --gdb and --gdb-wait work in every mode: they are taken out of `args`
// here into the run's options, which the front end completes; it opens the debugger's port
// once it has accepted the rest of the command line. An exit status when the program must
// end, else -1.
int takeRunOptions(std::vector<std::string>& args, TVMRunOptions& options) {
  std::string error;
  if (!vmTakeRunOptions(args, options, error)) {
    std::fprintf(stderr, "vuvuve: %s (see vuvuve --help)\n", error.c_str());
    return VMExitUsage;
  }
  return -1;
}

// --help and --version of the window and the terminal, which answer only a command line
// that is right as a whole. An exit status when the program must end, else -1.
int answerHelp(const std::vector<std::string>& args, size_t first) {
  TVMDiskArgs parsed;
  std::string error;
  if (!vmParseDiskArgs(args, first, parsed, error)) {
    std::fprintf(stderr, "vuvuve: %s (see vuvuve --help)\n", error.c_str());
    return VMExitUsage;
  }
  if (parsed.Help) {
    std::fputs(Usage, stdout);
    std::fputs(DiskOptionsHelp, stdout);
    std::fputs(LogOptionHelp, stdout);
    std::fputs(CpuOptionHelp, stdout);
    std::fputs(EngineOptionHelp, stdout);
    std::fputs(TimeOptionHelp, stdout);
    std::fputs(SoundOptionHelp, stdout);
    std::fputs(GdbOptionsHelp, stdout);
    return VMExitDone;
  }
  if (parsed.Version) {
    std::printf("%s\n", vuvuveVersionText().c_str());
    return VMExitDone;
  }
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
  // Everything but the plain window writes text: to the console it was started from.
  if (!args.empty()) vmAttachParentConsole();
#endif
#ifndef _WIN32
  // The box a window shows is this program run again; it ends as the window tells it.
  if (!args.empty() && args[0] == MessageBoxOption) return runMessageBox(args);
#endif
  // A stop signal from here on ends the run the normal way: the machine stops, what the
  // guest wrote is saved, and the status tells which signal it was.
  vmCatchStopSignals();
  TVMRunOptions options;
  if (const int status = takeRunOptions(args, options); status >= 0) return status;
  if (!args.empty() && args[0] == "--headless") return runHeadless(args, options);
  if (!args.empty() && args[0] == "--terminal") {
#ifdef _WIN32
    std::fputs("vuvuve: --terminal is not available on Windows; run the window or --headless\n",
               stderr);
    return VMExitUsage;
#else
    if (const int status = answerHelp(args, 1); status >= 0) return status;
    return runTerminal(args, options);
#endif
  }
  if (const int status = answerHelp(args, 0); status >= 0) return status;
  return runWindow(args, options);
}
