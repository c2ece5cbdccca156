// TVMGdbStub: a GDB remote stub for the 8086. It listens on a TCP port, speaks GDB's remote
// serial protocol to one client at a time on a thread of its own, and meets the processor
// only at instruction boundaries, through the processor's debugger hook.
//
// What GDB sees (`set architecture i8086`, GDB's i386 register layout):
// - registers eax ecx edx ebx esp ebp esi edi eip eflags cs ss ds es fs gs, each 32 bits,
//   holding the 16-bit register zero-extended; a write sets the 16-bit register;
// - memory at linear addresses (segment * 16 + offset), 0 to 10FFEFh; nothing outside it is
//   read or written;
// - breakpoints (Z0, Z1) at linear addresses, kept in a bitmap and never patched into guest
//   memory; watchpoints (Z2 write, Z3 read, Z4 access) over linear byte ranges.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CPU/VMDebugHook.h"

class TVMCentreProcessorUnit;

// Where the stub listens: `--gdb [HOST:]PORT`.
struct TVMGdbAddress {
  std::string Host = "127.0.0.1";
  uint16_t Port = 0;
};
// Reads "[HOST:]PORT" (an IPv6 host in brackets: "[::1]:1234"). False, with a message that
// names the problem, for a missing or bad port.
bool vmParseGdbAddress(std::string_view text, TVMGdbAddress& out, std::string& error);

// The two options of every front end: `--gdb [HOST:]PORT` and `--gdb-wait`.
struct TVMGdbOptions {
  bool Enabled = false;
  TVMGdbAddress Address;
  bool Wait = false;
};
// Takes both options, wherever they stand, out of `args`; the value of another option
// (vmOptionTakesValue) is never taken for one of them. False, with a message, for a bad or
// missing address or --gdb-wait without --gdb.
bool vmTakeGdbOptions(std::vector<std::string>& args, TVMGdbOptions& out, std::string& error);
// Their lines for --help.
inline constexpr const char* GdbOptionsHelp =
    "  --gdb [HOST:]PORT  let GDB attach over TCP (127.0.0.1 unless HOST is given);\n"
    "                     in GDB: set architecture i8086, target remote :PORT\n"
    "  --gdb-wait         hold the machine at 0000:7C00 until GDB continues\n";

class TVMGdbStub final : public TVMDebugHook {
 public:
  // The largest packet the stub takes, announced to GDB as PacketSize.
  static constexpr size_t PacketSize = 4096;

  TVMGdbStub() = default;
  // Ends the stub thread and lets a held processor go. Call it after the processor thread
  // has ended (it also removes the hook from the processor), or before it started.
  ~TVMGdbStub() override;
  TVMGdbStub(const TVMGdbStub&) = delete;
  TVMGdbStub& operator=(const TVMGdbStub&) = delete;

  // Opens the listening socket; false with a message in `error`.
  bool listen(const TVMGdbAddress& where, std::string& error);
  // The port the stub listens on (the one chosen by the system for port 0).
  uint16_t port() const { return FBoundPort; }
  // Installs the hook on the processor and starts the stub thread; call it before the
  // processor thread starts. `memory` is the guest memory block of `memorySize` bytes
  // (linear addresses). With `holdAtStart` the processor stops before its first instruction
  // (0000:7C00) until a debugger lets it go on.
  void start(TVMCentreProcessorUnit& cpu, uint8_t* memory, uint32_t memorySize, bool holdAtStart);

  // Called on the stub thread when the client sends `k`; the program ends. Without one the
  // processor is asked to stop.
  std::function<void()> OnKill;

  bool atBoundary(TVMCentreProcessorUnit& cpu) override;

 private:
  enum class TStopKind : uint8_t { None, Halt, Interrupt, Quiet };
  enum class TResume : uint8_t { None, Continue, Step };
  struct TWatch {
    char Type = '2';  // '2' write, '3' read, '4' access (the Z packet's digit)
    uint32_t Address = 0;
    uint32_t Length = 0;
    std::vector<uint8_t> Seen;  // the bytes at the last boundary
  };

  void serve();
  void serveClient();
  bool feed(char c);  // false when the client is to be dropped
  void onPacket(const std::string& packet);
  std::string answer(const std::string& packet);
  bool sendRaw(std::string_view bytes);
  bool sendPacket(std::string_view data);
  void dropClient(bool detach);

  // Stub thread: stop the processor and wait until it is held (or gone).
  bool waitParked();
  void requestStop(TStopKind kind);
  void resume(TResume how);
  void clearDebugState();

  std::string readRegisters();
  bool writeRegister(uint32_t index, uint32_t value);
  std::string readMemory(const std::string& args);
  std::string writeMemory(const std::string& args);
  std::string breakOrWatch(const std::string& packet);
  std::string stopReply() const;

  // Processor thread.
  void snapshotWatches();
  void noteReadAccesses(const TVMCentreProcessorUnit& cpu);
  bool breakAt(uint32_t linear) const { return (FBreakBits[linear >> 6] >> (linear & 63)) & 1; }
  uint8_t guestByte(uint32_t linear) const;

  TVMCentreProcessorUnit* FCpu = nullptr;
  uint8_t* FMemory = nullptr;
  uint32_t FMemorySize = 0;
  uint16_t FBoundPort = 0;
  intptr_t FListen = -1;
  intptr_t FClient = -1;
  std::thread FThread;
  std::atomic<bool> FShutdown{false};
  std::atomic<TStopKind> FStopRequest{TStopKind::None};

  // Guarded by FMutex; the processor waits on FResumed while held.
  std::mutex FMutex;
  std::condition_variable FResumed;
  bool FParked = false;
  TResume FResume = TResume::None;
  TStopKind FParkedBy = TStopKind::None;  // why the processor is held

  // Written by the stub thread only while the processor is held; read by the processor
  // thread at boundaries.
  std::vector<uint64_t> FBreakBits;
  std::map<uint32_t, uint8_t> FBreaks;  // linear address: bit 0 Z0, bit 1 Z1
  std::vector<TWatch> FWatches;
  bool FReadWatches = false;  // a Z3 or Z4 exists
  bool FStepping = false;
  // The stop that held the processor, for the stop reply (processor thread, then held).
  std::string FStopInfo;
  int FStopSignal = 5;
  // A read or access watch that the instruction about to run touches: reported once it ran.
  std::string FPendingWatch;

  // Stub thread only.
  bool FTargetRunning = false;  // GDB was told c or s and waits for a stop reply
  bool FClientSwBreak = false, FClientHwBreak = false;
  enum class TParse : uint8_t { Idle, Data, Check1, Check2 } FParse = TParse::Idle;
  std::string FPacket;
  bool FRefuse = false;  // oversize, or a bad checksum digit
  uint8_t FCheck = 0;
  std::string FLastReply;
};
