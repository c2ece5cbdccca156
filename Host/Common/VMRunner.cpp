// The machine's lifecycle and window timers, shared by every front end.
#include "Host/Common/VMRunner.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "Host/Common/VMGdbStub.h"
#include "Host/Common/VMRunFiles.h"
#include "Host/VMHost.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "VMClassHardware.h"
#include "VMClassLogRecorder.h"
#include "VMClassPCMachine.h"
#include "VMClassMainBoard.h"
#include "VMGlobal.h"

namespace {
// The stub offered for the next machine (one machine per program run).
std::unique_ptr<TVMGdbStub> OfferedGdbStub;
bool OfferedGdbHold = false;
// The files prepared for the next machine, and the lines that say where they came from.
TVMMachineFiles OfferedFiles;
std::vector<std::string> OfferedFilesLog;
}  // namespace

bool vmTakeDiskOption(const std::string& arg, TVMDiskOptions& options, std::string& error) {
  if (arg == "--write") {
    options.Write = true;
    return true;
  }
  if (arg.empty() || arg[0] == '-') return false;
  if (!options.Image.empty()) {
    error = "one disk image at a time: \"" + options.Image + "\" and \"" + arg + "\"";
    return false;
  }
  options.Image = arg;
  return true;
}

int vmSetUpDisk(const std::vector<std::string>& args, size_t first) {
  TVMDiskOptions options;
  std::string error;
  bool log = false;
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i] == "--log") {
      log = true;
      continue;
    }
    if (vmTakeDiskOption(args[i], options, error)) continue;
    if (error.empty()) error = "unknown option \"" + args[i] + "\"";
    std::fprintf(stderr, "vuvuve: %s (see vuvuve --help)\n", error.c_str());
    return VMExitUsage;
  }
  if (!TVMRunner::prepareDisk(options, error)) {
    std::fprintf(stderr, "vuvuve: %s\n", error.c_str());
    return VMExitFailed;
  }
  if (log)
    for (const std::string& line : OfferedFilesLog)
      std::fprintf(stderr, "vuvuve: %s\n", line.c_str());
  return -1;
}

bool TVMRunner::prepareDisk(const TVMDiskOptions& options, std::string& error) {
  TVMRunFiles files;
  if (!vmLocateRunFiles(options.Image, TVMRunPlaces::ofThisProgram(), files, error)) return false;
  TVMMachineFiles machine;
  machine.DiskImage = files.DiskImage;
  machine.BIOSDir = files.BIOSDir;
  std::vector<std::string> log = files.describe();
  if (options.Write && files.DiskFrom == TVMFileOrigin::DataDir) {
    error = "--write saves into the image that boots, and the bundled disk " + files.DiskImage +
            " belongs to the installation: copy it and boot the copy (vuvuve --write copy.img)";
    return false;
  }
  if (options.Write) {
    machine.WriteBack = TVMDiskWriteBack::open(files.DiskImage, error);
    if (!machine.WriteBack) return false;
    log.push_back("--write: the guest's diskette writes are saved to the disk image");
  }
  OfferedFiles = std::move(machine);
  OfferedFilesLog = std::move(log);
  return true;
}

TVMTimerSchedule::TDue TVMTimerSchedule::take(TClock::time_point now) {
  TDue due;
  if (now >= NextPaint) {
    due.Paint = true;
    NextPaint = std::max<TClock::time_point>(NextPaint + PaintPeriod, now);
  }
  if (now >= NextClock) {
    due.Clock = true;
    NextClock = std::max<TClock::time_point>(NextClock + ClockPeriod, now);
  }
  return due;
}

TVMRunner::TVMRunner(IVMHost& host, IVMHostWindow* window, TVMLogRecorder* log) {
  if (log == nullptr) {
    FOwnLog = std::make_unique<TVMLogRecorder>();
    log = FOwnLog.get();
  }
  setHost(&host);
  MainWindow.store(window);
  LogRecorder.store(log);
}

TVMRunner::~TVMRunner() {
  stop();
  if (TVMLogRecorder* log = LogRecorder.load()) log->closeLog();
  FMachine.reset();
  LogRecorder.store(nullptr);
  MainWindow.store(nullptr);
  setHost(nullptr);
}

TVMPCMachine& TVMRunner::build() {
  if (TVMLogRecorder* log = LogRecorder.load())
    for (const std::string& line : OfferedFilesLog) log->writeRecord("VMRunner", LogProgress, line);
  OfferedFilesLog.clear();
  FMachine = std::make_unique<TVMPCMachine>(std::move(OfferedFiles));
  OfferedFiles = TVMMachineFiles{};
  MachineReady.store(true);
  return *FMachine;
}

void TVMRunner::start() {
  FTimers = TVMTimerSchedule(TClock::now());
  if (FMachine && OfferedGdbStub && !FGdb) {
    FGdb = std::move(OfferedGdbStub);
    FGdb->OnKill = [] { std::raise(SIGTERM); };
    FGdb->start(*FMachine->cpu(), FMachine->mainBoard()->getMemory(), GuestMemorySize,
                OfferedGdbHold);
  }
  if (FMachine) FMachine->startProcessorThread();
}

void TVMRunner::offerGdbStub(std::unique_ptr<TVMGdbStub> stub, bool holdAtStart) {
  OfferedGdbStub = std::move(stub);
  OfferedGdbHold = holdAtStart;
}

bool TVMRunner::repaint(bool changedOnly) {
  if (!FMachine || !MachineReady.load()) return false;
  // The screen draws every cell again on each repaint, as guest code may write video
  // memory directly; an unchanged page costs only the cursor here. The picture is taken on
  // every repaint, so that it always describes what the window was last given.
  if (!textPageChanged() && changedOnly) {
    FMachine->screen()->drawCursor();
    return true;
  }
  FMachine->paintScreen();
  return true;
}

bool TVMRunner::textPageChanged() {
  TVMVGACard& card = *FMachine->vgaCard();
  const TVMScreen& screen = *FMachine->screen();
  const uint8_t modeNumber = card.FDisplayMode.load();
  const TVMVideoMode* mode = findVideoMode(modeNumber);
  if (mode != nullptr && isGraphics(*mode)) {
    FTextPage.clear();
    return true;
  }
  const int32_t columns = card.FColumns.load(), rows = card.FRows.load();
  const TVMCursor cursor = card.getCursor(card.FActivePage.load());
  const int32_t numbers[] = {modeNumber,
                             card.FActivePage.load(),
                             columns,
                             rows,
                             screen.FCellWidth.load(),
                             screen.FCellHeight.load(),
                             screen.FClientWidth.load(),
                             screen.FClientHeight.load(),
                             cursor.Column,
                             cursor.Row,
                             cursor.StartLine,
                             cursor.EndLine};
  // Taken into the spare buffer, which becomes the kept picture when it differs: no
  // allocation once both have grown to a page.
  std::vector<uint8_t>& page = FTextPageNext;
  page.assign(reinterpret_cast<const uint8_t*>(numbers),
              reinterpret_cast<const uint8_t*>(numbers) + sizeof numbers);
  for (int32_t row = 0; row < rows; ++row)
    for (int32_t column = 0; column < columns; ++column) {
      page.push_back(card.getCharAt(column, row));
      page.push_back(card.getAttributeAt(column, row));
    }
  if (page == FTextPage) return false;
  FTextPage.swap(page);
  return true;
}

void TVMRunner::paintTimer(bool draw, bool changedOnly) {
  PaintTicks.fetch_add(1);
  if (draw) repaint(changedOnly);
}

void TVMRunner::clockTimer() {
  if (FMachine && MachineReady.load()) FMachine->clockTick();
}

TVMTimerSchedule::TDue TVMRunner::runDueTimers(TClock::time_point now, bool draw) {
  const TVMTimerSchedule::TDue due = FTimers.take(now);
  if (due.Paint) paintTimer(draw);
  if (due.Clock) clockTimer();
  return due;
}

void TVMRunner::stop() {
  MachineReady.store(false);
  if (FMachine) FMachine->stopProcessor();
  FGdb.reset();  // a held processor was let go by the stop request
}

bool TVMRunner::halted() const {
  return FMachine && FMachine->processorHalted();
}
