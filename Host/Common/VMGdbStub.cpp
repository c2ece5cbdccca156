// The GDB remote stub: socket handling and packet framing on the stub thread, the
// protocol's packets over the 8086's state, and the processor-side check made at
// instruction boundaries (breakpoint bitmap, watchpoints, single step, stop requests).
#include "Host/Common/VMGdbStub.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "Host/Common/VMRunner.h"
#include "VMMem.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// ---- sockets: the few calls the stub makes, for POSIX and for Winsock ----
#ifdef _WIN32
using TSocket = SOCKET;
using TPollFd = WSAPOLLFD;
constexpr int SendFlags = 0;
void closeSocket(intptr_t s) {
  if (s != -1) ::closesocket(static_cast<SOCKET>(s));
}
int pollSockets(TPollFd* fds, int count, int ms) {
  return ::WSAPoll(fds, static_cast<ULONG>(count), ms);
}
bool startSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using TSocket = int;
using TPollFd = pollfd;
constexpr int SendFlags = MSG_NOSIGNAL;  // a client gone away is a closed socket, no signal
void closeSocket(intptr_t s) {
  if (s != -1) ::close(static_cast<int>(s));
}
int pollSockets(TPollFd* fds, int count, int ms) {
  return ::poll(fds, static_cast<nfds_t>(count), ms);
}
bool startSockets() {
  return true;
}
#endif

TSocket sock(intptr_t s) {
  return static_cast<TSocket>(s);
}

// True when `fd` has input (or was closed) within `ms` milliseconds.
bool readable(intptr_t fd, int ms) {
  TPollFd p{};
  p.fd = sock(fd);
  p.events = POLLIN;
  return pollSockets(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// ---- hex ----
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex number of 1 to 8 digits filling the whole of `text`.
bool parseHex(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int d = hexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

void appendHexByte(std::string& out, uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  out += digits[b >> 4];
  out += digits[b & 15];
}

// A 32-bit value as GDB reads an i386 register: four bytes, little-endian.
void appendRegister(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) appendHexByte(out, static_cast<uint8_t>(v >> (8 * i)));
}

std::string hexNumber(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

// "addr,len" of m, M, Z and z.
bool parseAddressLength(std::string_view text, uint32_t& address, uint32_t& length) {
  size_t comma = text.find(',');
  return comma != std::string_view::npos && parseHex(text.substr(0, comma), address) &&
         parseHex(text.substr(comma + 1), length);
}

const std::string ErrorReply = "E01";

// ---- what an instruction touches in memory, for read and access watchpoints ----
// Enough bytes for the longest instruction the decoder takes (8 prefixes and 6 bytes), and
// the few it may look at past one that it refuses.
constexpr uint32_t InstructionBytes = 24;

struct TAccess {
  uint16_t Segment;
  uint16_t Offset;
  uint8_t Length;
};

// The memory the instruction at CS:IP touches (operand, string source and destination, stack
// slots), as the processor's own decoder and the opcode table see it, from a copy of its
// bytes. A REP string instruction names its first element; device services reached by INT
// are not followed.
int instructionAccesses(TVMDeCodeBlock& decoder, const TVMRegister& r,
                        const uint8_t (&bytes)[InstructionBytes], TAccess (&out)[3]) {
  TVMDecodedIns d;
  bool ends = false;
  if (!decoder.deCodeCached(bytes, r.ip, d, ends)) return 0;  // refused, or not run at all
  int count = 0;
  auto add = [&](uint16_t seg, uint32_t off, uint8_t len) {
    if (count < 3) out[count++] = {seg, static_cast<uint16_t>(off), len};
  };
  const uint8_t* p = bytes;
  while (DeCodeForms[*p] == TVMDeCodeForm::Prefix) ++p;  // the decoder took at most 8
  const uint8_t op = *p;
  const TVMOpInfo& row = opInfo(op, d.GroupOp);
  const uint8_t width = widthOf(op, d.GroupOp);
  if (row.Pushes != 0) add(r.ss, r.sp - row.Pushes, row.Pushes);
  if (row.Pops != 0) add(r.ss, r.sp, row.Pops);
  // A memory operand: through ModRM (not a register, and not LEA's address only), or
  // MOV's direct offset.
  const bool operand = hasMemoryForm(row.Form) && d.RMRegister == nullptr;
  if (operand && !(row.Traits & TraitAddressOnly))
    add(*d.Seg, static_cast<uint32_t>(*d.Base + *d.Index + d.Disp), width);
  if (row.Traits & TraitSourceSI) add(*d.Seg, r.si, width);
  if (row.Traits & TraitDestDI) add(r.es, r.di, width);
  if (row.Traits & TraitTableBX) add(*d.Seg, r.bx + r.al, 1);
  if (row.Traits & TraitFrameBP) add(r.ss, r.bp, 2);
  return count;
}

}  // namespace

// ---- address option ----

bool vmParseGdbAddress(std::string_view text, TVMGdbAddress& out, std::string& error) {
  TVMGdbAddress result;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {  // [v6 address]:port
    size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      error = "--gdb: expected [HOST]:PORT, got '" + std::string(text) + "'";
      return false;
    }
    result.Host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    result.Host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  uint32_t value = 0;
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') digits = false;
    if (digits) value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!digits || value > 65535 || result.Host.empty()) {
    error =
        "--gdb: expected [HOST:]PORT with a port from 0 to 65535, got '" + std::string(text) + "'";
    return false;
  }
  result.Port = static_cast<uint16_t>(value);
  out = result;
  return true;
}

bool vmTakeGdbOptions(std::vector<std::string>& args, TVMGdbOptions& out, std::string& error) {
  using U = TVMOptionUse;
  TVMGdbOptions result;
  std::vector<std::string> taken = args;
  const auto take = [&result](const std::string& option, const std::string* address,
                              std::string& why) {
    if (option == "--gdb-wait") {
      result.Wait = true;
      return U::Alone;
    }
    if (option != "--gdb") return U::NotMine;
    if (address == nullptr) {
      why = "--gdb needs [HOST:]PORT";
      return U::Refused;
    }
    if (!vmParseGdbAddress(*address, result.Address, why)) return U::Refused;
    result.Enabled = true;
    return U::WithValue;
  };
  if (!vmTakeOptions(taken, take, error)) return false;
  if (result.Wait && !result.Enabled) {
    error = "--gdb-wait needs --gdb [HOST:]PORT";
    return false;
  }
  args = std::move(taken);
  out = result;
  return true;
}

// ---- life ----

TVMGdbStub::~TVMGdbStub() {
  FShutdown.store(true);
  {
    std::lock_guard lock(FMutex);
    FResumed.notify_all();
  }
  if (FThread.joinable()) FThread.join();
  closeSocket(FClient);
  closeSocket(FListen);
  if (FCpu && FCpu->FDebugHook == this) FCpu->FDebugHook = nullptr;
}

bool TVMGdbStub::listen(const TVMGdbAddress& where, std::string& error) {
  if (!startSockets()) {
    error = "--gdb: the system's sockets cannot be started";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(where.Port);
  if (::getaddrinfo(where.Host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    error = "--gdb: unknown host '" + where.Host + "'";
    return false;
  }
  error = "--gdb: cannot listen on " + where.Host + ":" + port;
  for (addrinfo* a = found; a; a = a->ai_next) {
    TSocket s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (static_cast<intptr_t>(s) == -1) continue;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s, 2) == 0) {
      sockaddr_storage bound{};
      socklen_t size = sizeof bound;
      ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &size);
      FBoundPort =
          ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      FListen = static_cast<intptr_t>(s);
      break;
    }
    error += std::string(": ") + std::strerror(errno);
    closeSocket(static_cast<intptr_t>(s));
  }
  ::freeaddrinfo(found);
  if (FListen == -1) return false;
  error.clear();
  return true;
}

void TVMGdbStub::start(TVMCentreProcessorUnit& cpu, uint8_t* memory, uint32_t memorySize,
                       bool holdAtStart) {
  FCpu = &cpu;
  FMemory = memory;
  FMemorySize = memorySize;
  FBreakBits.assign((memorySize + 63) / 64, 0);
  FCpu->FDebugHook = this;
  if (holdAtStart) {
    // Held where the machine starts, not in a timer handler that became due while the
    // program and the debugger were starting: requests wait until the debugger continues.
    FCpu->FIrqHold = true;
    requestStop(TStopKind::Halt);
  }
  FThread = std::thread([this] { serve(); });
}

// ---- processor side ----

uint8_t TVMGdbStub::guestByte(uint32_t linear) const {
  return sharedGuest<uint8_t>(FMemory, static_cast<int32_t>(linear))
      .load(std::memory_order_relaxed);
}

void TVMGdbStub::snapshotWatches() {
  for (TWatch& w : FWatches)
    for (uint32_t i = 0; i < w.Length; ++i) w.Seen[i] = guestByte(w.Address + i);
}

void TVMGdbStub::noteReadAccesses(const TVMCentreProcessorUnit& cpu) {
  const TVMRegister& r = cpu.FVMRegister;
  const uint32_t start = r.cs * 16u + r.ip;
  uint8_t bytes[InstructionBytes] = {};
  for (uint32_t n = 0; n < InstructionBytes && start + n < FMemorySize; ++n)
    bytes[n] = guestByte(start + n);
  TAccess accesses[3];
  const int count = instructionAccesses(*cpu.deCodeBlock(), r, bytes, accesses);
  for (int a = 0; a < count; ++a)
    for (uint32_t i = 0; i < accesses[a].Length; ++i) {
      const uint32_t linear = accesses[a].Segment * 16u + ((accesses[a].Offset + i) & 0xFFFF);
      for (const TWatch& w : FWatches)
        if (w.Type != '2' && linear - w.Address < w.Length) {
          FPendingWatch = (w.Type == '3' ? "rwatch:" : "awatch:") + hexNumber(w.Address) + ";";
          return;
        }
    }
}

// Order of the reasons: a watch the last instruction hit, the end of a single step, a
// breakpoint here, then a stop the debugger asked for.
bool TVMGdbStub::atBoundary(TVMCentreProcessorUnit& cpu) {
  // A plain load first: with a breakpoint set this runs at every boundary, and a locked
  // exchange there would cost more than the whole check.
  const TStopKind request = FStopRequest.load(std::memory_order_relaxed) == TStopKind::None
                                ? TStopKind::None
                                : FStopRequest.exchange(TStopKind::None, std::memory_order_acquire);
  const TVMRegister& r = cpu.FVMRegister;
  const uint32_t linear = r.cs * 16u + r.ip;
  std::string info;
  bool stop = FStepping;
  if (!FWatches.empty()) {
    info = std::move(FPendingWatch);
    FPendingWatch.clear();
    for (TWatch& w : FWatches)
      for (uint32_t i = 0; i < w.Length; ++i) {
        const uint8_t now = guestByte(w.Address + i);
        if (now != w.Seen[i] && w.Type != '3' && info.empty())
          info = (w.Type == '2' ? "watch:" : "awatch:") + hexNumber(w.Address) + ";";
        w.Seen[i] = now;
      }
    stop = stop || !info.empty();
  }
  uint8_t breakKind = 0;
  if (!FBreaks.empty() && linear < FMemorySize && breakAt(linear)) {
    stop = true;
    breakKind = FBreaks.at(linear);
  }
  if (request != TStopKind::None) stop = true;

  if (stop) {
    std::unique_lock lock(FMutex);
    FStopSignal = request == TStopKind::Interrupt && !FStepping && !breakKind ? 2 : 5;
    // GDB's pc is IP. Where that is not the breakpoint's linear address (CS is not 0), GDB
    // would take a stop it was told is a breakpoint for a stale one and go on: it is told a
    // plain SIGTRAP instead, and stops.
    FStopInfo = info.empty() && breakKind && linear == r.ip
                    ? ((breakKind & 1) ? "swbreak:;" : "hwbreak:;")
                    : info;
    FStepping = false;
    FParked = true;
    FResume = TResume::None;
    FResumed.notify_all();
    // Held until the debugger lets the processor go on, the stub ends or the machine stops.
    while (FResume == TResume::None && !FShutdown.load() &&
           !cpu.FStopRequest->load(std::memory_order_relaxed))
      FResumed.wait_for(lock, std::chrono::milliseconds(20));
    FStepping = FResume == TResume::Step;
    // A step runs the program's next instruction, not an interrupt handler's: requests wait
    // while the debugger steps, and are taken once it continues.
    cpu.FIrqHold = FStepping;
    FResume = TResume::None;
    FParked = false;
    FResumed.notify_all();
    lock.unlock();
    snapshotWatches();  // memory may have changed while held; report only what runs next
  }
  if (FReadWatches) noteReadAccesses(cpu);
  return FStepping || !FBreaks.empty() || !FWatches.empty();
}

// ---- stub side: the processor ----

void TVMGdbStub::requestStop(TStopKind kind) {
  FStopRequest.store(kind, std::memory_order_release);
  FCpu->raiseAttention();  // wakes a HLT too
}

bool TVMGdbStub::waitParked() {
  std::unique_lock lock(FMutex);
  if (!FParked) requestStop(TStopKind::Halt);
  while (!FParked) {
    if (FShutdown.load() || FCpu->isHalted() || FCpu->FStopRequest->load()) return false;
    FResumed.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void TVMGdbStub::resume(TResume how) {
  std::unique_lock lock(FMutex);
  if (!FParked) return;
  FStopRequest.store(TStopKind::None);
  FResume = how;
  FResumed.notify_all();
  // The processor takes the word at once; a later hold is a new stop.
  while (FParked && FResume != TResume::None && !FShutdown.load())
    FResumed.wait_for(lock, std::chrono::milliseconds(20));
}

// Held processor only.
void TVMGdbStub::clearDebugState() {
  std::fill(FBreakBits.begin(), FBreakBits.end(), 0);
  FBreaks.clear();
  FWatches.clear();
  FReadWatches = false;
  FPendingWatch.clear();
}

// ---- stub side: sockets and framing ----

void TVMGdbStub::serve() {
  while (!FShutdown.load()) {
    if (!readable(FListen, 50)) continue;
    TSocket c = ::accept(sock(FListen), nullptr, nullptr);
    if (static_cast<intptr_t>(c) == -1) continue;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
#ifdef _WIN32
    DWORD timeout = 2000;
#else
    timeval timeout{2, 0};
#endif
    // A client that stops reading is dropped instead of holding the stub.
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    FClient = static_cast<intptr_t>(c);
    serveClient();
  }
}

void TVMGdbStub::serveClient() {
  FParse = TParse::Idle;
  FLastReply.clear();
  FClientSwBreak = FClientHwBreak = false;
  FTargetRunning = false;
  // A debugger that attaches finds the machine stopped.
  if (!waitParked()) {
    closeSocket(FClient);
    FClient = -1;
    return;
  }
  char buffer[1024];
  while (!FShutdown.load() && FClient != -1) {
    TPollFd fds[2] = {};
    fds[0].fd = sock(FClient);
    fds[0].events = POLLIN;
    fds[1].fd = sock(FListen);
    fds[1].events = POLLIN;
    if (pollSockets(fds, 2, 10) > 0) {
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const auto got = ::recv(sock(FClient), buffer, sizeof buffer, 0);
        if (got <= 0) {  // gone, perhaps in the middle of a packet: the machine runs on
          dropClient(true);
          return;
        }
        for (int i = 0; i < got && FClient != -1; ++i) feed(buffer[i]);
        if (FClient == -1) return;
      } else if (fds[1].revents & POLLIN) {
        // One client at a time: a second one is turned away, but only once the first has
        // nothing left to say. A client that closes and at once connects again (gdb run
        // after gdb) has its hang-up read first, and the new connection waits in the
        // backlog until serve() takes it.
        TSocket other = ::accept(sock(FListen), nullptr, nullptr);
        if (static_cast<intptr_t>(other) != -1) closeSocket(static_cast<intptr_t>(other));
      }
    }
    if (FTargetRunning) {
      std::string reply;
      {
        std::lock_guard lock(FMutex);
        if (FParked) reply = stopReply();
      }
      if (!reply.empty()) {
        FTargetRunning = false;
        sendPacket(reply);
      }
    }
  }
}

bool TVMGdbStub::sendRaw(std::string_view bytes) {
  while (!bytes.empty() && FClient != -1) {
    const auto sent =
        ::send(sock(FClient), bytes.data(), static_cast<int>(bytes.size()), SendFlags);
    if (sent <= 0) {
      dropClient(true);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return FClient != -1;
}

bool TVMGdbStub::sendPacket(std::string_view data) {
  uint8_t sum = 0;
  for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  std::string framed = "$";
  framed += data;
  framed += '#';
  appendHexByte(framed, sum);
  FLastReply = framed;
  return sendRaw(framed);
}

// Framing: $data#cc. A wrong checksum or a packet over PacketSize gets a NAK ('-') and is
// dropped; GDB sends it again. A NAK from GDB sends the last reply again. 03h outside a
// packet stops a running guest.
bool TVMGdbStub::feed(char c) {
  switch (FParse) {
    case TParse::Idle:
      if (c == '$') {
        FPacket.clear();
        FRefuse = false;
        FParse = TParse::Data;
      } else if (c == '\x03') {
        if (FTargetRunning) requestStop(TStopKind::Interrupt);
      } else if (c == '-' && !FLastReply.empty()) {
        return sendRaw(FLastReply);
      }
      return true;
    case TParse::Data:
      if (c == '#') {
        FParse = TParse::Check1;
      } else if (c == '$') {
        FPacket.clear();  // a packet begun again
        FRefuse = false;
      } else if (FPacket.size() < PacketSize) {
        FPacket += c;
      } else {
        FRefuse = true;
      }
      return true;
    case TParse::Check1:
      FCheck = static_cast<uint8_t>(hexDigit(c) < 0 ? 0 : hexDigit(c) << 4);
      FRefuse = FRefuse || hexDigit(c) < 0;
      FParse = TParse::Check2;
      return true;
    case TParse::Check2: {
      FParse = TParse::Idle;
      uint8_t sum = 0;
      for (char p : FPacket) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(p));
      if (FRefuse || hexDigit(c) < 0 || sum != (FCheck | hexDigit(c))) return sendRaw("-");
      if (!sendRaw("+")) return false;
      onPacket(FPacket);
      return FClient != -1;
    }
  }
  return true;
}

void TVMGdbStub::dropClient(bool detach) {
  closeSocket(FClient);
  FClient = -1;
  FTargetRunning = false;
  if (!detach || FShutdown.load()) return;
  // Without a debugger the machine runs on, with no breakpoint or watchpoint left.
  if (!waitParked()) return;
  {
    std::lock_guard lock(FMutex);
    if (!FParked) return;  // the machine is stopping
    clearDebugState();
  }
  resume(TResume::Continue);
}

// ---- packets ----

void TVMGdbStub::onPacket(const std::string& packet) {
  if (packet == "k" || packet == "vKill" || packet.rfind("vKill;", 0) == 0) {
    if (packet != "k") sendPacket("OK");
    if (OnKill)
      OnKill();
    else
      FCpu->requestStop();
    dropClient(false);
    return;
  }
  if (!packet.empty() && packet[0] == 'D') {
    sendPacket("OK");
    dropClient(true);
    return;
  }
  // Resuming: c, s (an address argument is not taken), C and S (the signal is dropped),
  // and vCont, whose actions name one thread here: any step steps.
  TResume how = TResume::None;
  const char first = packet.empty() ? 0 : packet[0];
  if (first == 'c' || first == 'C') how = TResume::Continue;
  if (first == 's' || first == 'S') how = TResume::Step;
  if (packet.rfind("vCont;", 0) == 0) {
    how = packet.find(";s") != std::string::npos || packet.find(";S") != std::string::npos
              ? TResume::Step
          : packet.find(";c") != std::string::npos || packet.find(";C") != std::string::npos
              ? TResume::Continue
              : TResume::None;
    if (how == TResume::None) {  // vCont;t: the target is stopped already
      sendPacket("OK");
      return;
    }
  }
  if (how != TResume::None) {
    bool parked;
    {
      std::lock_guard lock(FMutex);
      parked = FParked;
    }
    if (FTargetRunning || !parked) {
      sendPacket(ErrorReply);
      return;
    }
    FTargetRunning = true;
    resume(how);
    return;
  }
  sendPacket(answer(packet));
}

std::string TVMGdbStub::stopReply() const {
  char head[8];
  std::snprintf(head, sizeof head, "T%02x", FStopSignal);
  std::string reply = head;
  if (FStopInfo == "swbreak:;" && !FClientSwBreak) return reply;
  if (FStopInfo == "hwbreak:;" && !FClientHwBreak) return reply;
  return reply + FStopInfo;
}

// Every answer is built under the lock, with the processor held: its registers and the
// debug state are the stub's while it is.
std::string TVMGdbStub::answer(const std::string& packet) {
  std::lock_guard lock(FMutex);
  if (packet.rfind("qSupported", 0) == 0) {
    FClientSwBreak = packet.find("swbreak+") != std::string::npos;
    FClientHwBreak = packet.find("hwbreak+") != std::string::npos;
    return "PacketSize=" + hexNumber(PacketSize) + ";swbreak+;hwbreak+";
  }
  if (packet == "vCont?") return "vCont;c;C;s;S;t";
  if (packet == "qC") return "QC1";
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (packet.rfind("qAttached", 0) == 0) return "1";
  if (packet.empty()) return "";
  const char first = packet[0];
  if (first == 'H' || first == 'T') return "OK";  // the one thread
  if (first != '?' && first != 'g' && first != 'G' && first != 'p' && first != 'P' &&
      first != 'm' && first != 'M' && first != 'Z' && first != 'z')
    return "";  // not supported: GDB does without
  if (!FParked) return ErrorReply;
  const std::string args = packet.substr(1);
  switch (first) {
    case '?': return stopReply();
    case 'g': return readRegisters();
    case 'G': {
      if (args.size() < 16 * 8) return ErrorReply;
      uint32_t values[16];
      for (int i = 0; i < 16; ++i) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) {
          uint32_t byte;
          if (!parseHex(std::string_view(args).substr(i * 8 + b * 2, 2), byte)) return ErrorReply;
          v = v << 8 | byte;
        }
        values[i] = v;
      }
      for (uint32_t i = 0; i < 16; ++i) writeRegister(i, values[i]);
      return "OK";
    }
    case 'p': {
      uint32_t index;
      if (!parseHex(args, index) || index >= 16) return ErrorReply;
      std::string all = readRegisters();
      return all.substr(index * 8, 8);
    }
    case 'P': {
      const size_t eq = args.find('=');
      uint32_t index;
      if (eq == std::string::npos || !parseHex(std::string_view(args).substr(0, eq), index))
        return ErrorReply;
      const std::string_view hex = std::string_view(args).substr(eq + 1);
      if (hex.empty() || hex.size() > 8 || hex.size() % 2) return ErrorReply;
      uint32_t value = 0;
      for (size_t b = 0; b < hex.size() / 2; ++b) {
        uint32_t byte;
        if (!parseHex(hex.substr(b * 2, 2), byte)) return ErrorReply;
        value |= byte << (8 * b);
      }
      return writeRegister(index, value) ? "OK" : ErrorReply;
    }
    case 'm': return readMemory(args);
    case 'M': return writeMemory(args);
    default: return breakOrWatch(packet);
  }
}

// GDB's i386 order: eax ecx edx ebx esp ebp esi edi eip eflags cs ss ds es fs gs.
std::string TVMGdbStub::readRegisters() {
  const TVMRegister& r = FCpu->FVMRegister;
  const uint32_t values[16] = {
      r.ax, r.cx, r.dx, r.bx, r.sp, r.bp, r.si, r.di, r.ip, FCpu->getFlagsWord(),
      r.cs, r.ss, r.ds, r.es, r.fs, r.gs};
  std::string out;
  for (uint32_t v : values) appendRegister(out, v);
  return out;
}

bool TVMGdbStub::writeRegister(uint32_t index, uint32_t value) {
  TVMRegister& r = FCpu->FVMRegister;
  const uint16_t v = static_cast<uint16_t>(value);
  uint32_t* general[9] = {&r.eax, &r.ecx, &r.edx, &r.ebx, &r.esp, &r.ebp, &r.esi, &r.edi, &r.eip};
  uint16_t* segments[6] = {&r.cs, &r.ss, &r.ds, &r.es, &r.fs, &r.gs};
  if (index < 9) {
    *general[index] = v;                      // the upper half stays 0, as the processor keeps it
    if (index == 8) FCpu->FHaltWait = false;  // a new IP ends a waiting HLT
  } else if (index == 9) {
    FCpu->setFlagsWord(v);
    FCpu->noteFlagsLoaded();
  } else if (index < 16) {
    *segments[index - 10] = v;
    if (index == 10) FCpu->FHaltWait = false;  // and so does a new CS
  } else {
    return false;
  }
  return true;
}

// m addr,len: as much of the range as lies inside guest memory and fits a packet; an
// address outside it is an error.
std::string TVMGdbStub::readMemory(const std::string& args) {
  uint32_t address, length;
  if (!parseAddressLength(args, address, length) || address >= FMemorySize) return ErrorReply;
  length = std::min<uint32_t>({length, FMemorySize - address, (PacketSize - 4) / 2});
  std::string out;
  for (uint32_t i = 0; i < length; ++i) appendHexByte(out, guestByte(address + i));
  return out;
}

// M addr,len:bytes: all of it inside guest memory and all bytes well formed, or nothing.
std::string TVMGdbStub::writeMemory(const std::string& args) {
  const size_t colon = args.find(':');
  uint32_t address, length;
  if (colon == std::string::npos ||
      !parseAddressLength(std::string_view(args).substr(0, colon), address, length))
    return ErrorReply;
  const std::string_view hex = std::string_view(args).substr(colon + 1);
  if (uint64_t(address) + length > FMemorySize || hex.size() != uint64_t(length) * 2)
    return ErrorReply;
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t b;
    if (!parseHex(hex.substr(i * 2, 2), b)) return ErrorReply;
    bytes[i] = static_cast<uint8_t>(b);
  }
  for (uint32_t i = 0; i < length; ++i)
    sharedGuest<uint8_t>(FMemory, static_cast<int32_t>(address + i))
        .store(bytes[i], std::memory_order_relaxed);
  return "OK";
}

// Ztype,addr,kind and ztype,addr,kind (conditions after ';' are not evaluated here).
std::string TVMGdbStub::breakOrWatch(const std::string& packet) {
  const bool insert = packet[0] == 'Z';
  const std::string args = packet.substr(0, packet.find(';'));
  if (args.size() < 3 || args[2] != ',' || args[1] < '0' || args[1] > '4') return "";
  const char type = args[1];
  uint32_t address, length;
  if (!parseAddressLength(std::string_view(args).substr(3), address, length) ||
      address >= FMemorySize)
    return ErrorReply;
  if (type == '0' || type == '1') {
    const uint8_t bit = type == '0' ? 1 : 2;
    uint8_t kinds = FBreaks.count(address) ? FBreaks[address] : 0;
    kinds = insert ? (kinds | bit) : (kinds & ~bit);
    if (kinds)
      FBreaks[address] = kinds;
    else
      FBreaks.erase(address);
    uint64_t& word = FBreakBits[address >> 6];
    const uint64_t mask = uint64_t(1) << (address & 63);
    word = kinds ? (word | mask) : (word & ~mask);
    return "OK";
  }
  constexpr uint32_t MaxWatchLength = 256, MaxWatches = 32;
  if (length == 0 || length > MaxWatchLength || uint64_t(address) + length > FMemorySize)
    return ErrorReply;
  auto same = [&](const TWatch& w) {
    return w.Type == type && w.Address == address && w.Length == length;
  };
  if (insert) {
    if (FWatches.size() >= MaxWatches) return ErrorReply;
    TWatch w{type, address, length, std::vector<uint8_t>(length)};
    for (uint32_t i = 0; i < length; ++i) w.Seen[i] = guestByte(address + i);
    FWatches.push_back(std::move(w));
  } else {
    for (auto it = FWatches.begin(); it != FWatches.end(); ++it)
      if (same(*it)) {
        FWatches.erase(it);
        break;
      }
  }
  FReadWatches = false;
  for (const TWatch& w : FWatches) FReadWatches = FReadWatches || w.Type != '2';
  return "OK";
}
