// The GDB remote stub driven over its TCP port by a small protocol client, against a
// processor thread running a four-instruction guest loop: registers, memory, breakpoints,
// steps, watchpoints, Ctrl-C in a HLT, detach and kill, and the bad input a client may send
// (checksums, malformed and oversize packets, a second client, a client that vanishes).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "Host/Common/VMGdbStub.h"
#include "VMClassMainBoard.h"

namespace {

using namespace std::chrono_literals;

// The guest, at 0000:7C00:
//   7C00 B8 00 00     mov ax,0
//   7C03 40           inc ax
//   7C04 A3 00 05     mov [0500h],ax
//   7C07 8B 1E 00 06  mov bx,[0600h]
//   7C0B EB F6        jmp 7C03
//   7C20 FA           cli
//   7C21 F4           hlt
//   7C22 EB FD        jmp 7C21
constexpr uint8_t Loop[] = {0xB8, 0x00, 0x00, 0x40, 0xA3, 0x00, 0x05,
                            0x8B, 0x1E, 0x00, 0x06, 0xEB, 0xF6};
constexpr uint8_t Halt[] = {0xFA, 0xF4, 0xEB, 0xFD};

// One connection speaking the remote protocol, every wait bounded.
class TGdbClient {
 public:
  explicit TGdbClient(uint16_t port) {
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TGdbClient() { close(); }
  void close() {
    if (Fd != -1) ::close(Fd);
    Fd = -1;
  }

  void sendRaw(const std::string& bytes) {
    ASSERT_EQ(::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  static std::string frame(const std::string& data) {
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + data + tail;
  }
  // The next byte, or -1 after five seconds or when the stub closed the connection.
  int readByte() {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    char c;
    return ::recv(Fd, &c, 1, 0) == 1 ? static_cast<unsigned char>(c) : -1;
  }
  // The next packet's data, acknowledged; "<none>" when none came.
  std::string readPacket() {
    int c;
    while ((c = readByte()) != '$')
      if (c < 0) return "<none>";
    std::string data;
    while ((c = readByte()) != '#') {
      if (c < 0) return "<none>";
      data += static_cast<char>(c);
    }
    readByte(), readByte();
    sendRaw("+");
    return data;
  }
  // Sends a packet and returns the reply; "<nak>" when the stub refused it.
  std::string command(const std::string& data) {
    sendRaw(frame(data));
    const int ack = readByte();
    if (ack == '-') return "<nak>";
    if (ack != '+') return "<no ack>";
    return readPacket();
  }

  int Fd = -1;
  bool Connected = false;
};

// GDB's register numbers for the ones the tests look at.
constexpr int RegEax = 0, RegEbx = 3, RegEip = 8, RegEflags = 9, RegCs = 10;

std::string le32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                v >> 24);
  return text;
}

class GdbStub : public ::testing::Test {
 protected:
  // The stub listens on a port of the system's choosing; with `hold` the processor waits
  // at 7C00 for the debugger.
  void startMachine(bool hold = true) {
    Cpu.attachMainBoard(&Board);
    std::memcpy(Board.getMemory() + 0x7C00, Loop, sizeof Loop);
    std::memcpy(Board.getMemory() + 0x7C20, Halt, sizeof Halt);
    Stub = std::make_unique<TVMGdbStub>();
    std::string error;
    ASSERT_TRUE(Stub->listen(TVMGdbAddress{"127.0.0.1", 0}, error)) << error;
    Stub->OnKill = [this] { Killed.store(true); };
    Stub->start(Cpu, Board.getMemory(), GuestMemorySize, hold);
    Processor = std::thread([this] { Cpu.deCodeBlock()->runDeCode(); });
  }
  ~GdbStub() override {
    Cpu.requestStop();
    if (Processor.joinable()) Processor.join();
    Stub.reset();
  }
  std::unique_ptr<TGdbClient> attach() {
    auto c = std::make_unique<TGdbClient>(Stub->port());
    EXPECT_TRUE(c->Connected);
    EXPECT_EQ(c->command("qSupported:multiprocess+;swbreak+;hwbreak+"),
              "PacketSize=1000;swbreak+;hwbreak+");
    return c;
  }
  static std::string reg(TGdbClient& c, int n) {
    char text[8];
    std::snprintf(text, sizeof text, "p%x", n);
    return c.command(text);
  }
  static uint32_t word(TGdbClient& c, uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "m%x,2", address);
    const std::string hex = c.command(text);
    return hex.size() == 4 ? std::stoul(hex.substr(2, 2) + hex.substr(0, 2), nullptr, 16)
                           : 0xFFFFFFFF;
  }

  TVMCentreProcessorUnit Cpu;
  TVMMainBoard Board;
  std::unique_ptr<TVMGdbStub> Stub;
  std::thread Processor;
  std::atomic<bool> Killed{false};
};

TEST_F(GdbStub, HeldAtStartShowsTheResetRegistersInGdbsI386Order) {
  startMachine();
  auto c = attach();
  EXPECT_EQ(c->command("?"), "T05");
  // eax ecx edx ebx esp ebp esi edi eip eflags cs ss ds es fs gs
  EXPECT_EQ(c->command("g"), le32(0xAA55) + le32(1) + le32(0) + le32(0) + le32(0xFFFE) + le32(0) +
                                 le32(0x0293) + le32(0x0400) + le32(0x7C00) + le32(0x0293) +
                                 std::string(6 * 8, '0'));
  EXPECT_EQ(reg(*c, RegEip), le32(0x7C00));
}

TEST_F(GdbStub, RegisterWritesSetTheSixteenBitState) {
  startMachine();
  auto c = attach();
  EXPECT_EQ(c->command("P0=78563412"), "OK");  // only AX: the upper half stays 0
  EXPECT_EQ(reg(*c, RegEax), le32(0x5678));
  EXPECT_EQ(c->command("Pa=00080000"), "OK");  // cs
  EXPECT_EQ(reg(*c, RegCs), le32(0x0800));
  EXPECT_EQ(c->command("P9=d7080000"), "OK");  // eflags: OF, SF, ZF, AF, PF, CF set
  EXPECT_EQ(reg(*c, RegEflags), le32(0x08D7));
  std::string all = c->command("g");
  all.replace(RegEbx * 8, 8, le32(0xBEEF));
  all.replace(RegCs * 8, 8, le32(0));
  EXPECT_EQ(c->command("G" + all), "OK");
  EXPECT_EQ(reg(*c, RegEbx), le32(0xBEEF));
  EXPECT_EQ(c->command("g"), all);
}

TEST_F(GdbStub, MemoryIsReadAndWrittenAtLinearAddressesInsideGuestMemoryOnly) {
  startMachine();
  auto c = attach();
  EXPECT_EQ(c->command("m7c00,4"), "b8000040");
  EXPECT_EQ(c->command("M500,3:a1b2c3"), "OK");
  EXPECT_EQ(c->command("m500,3"), "a1b2c3");
  // A read running past the end stops there; one that starts past it is an error.
  EXPECT_EQ(c->command("m10ffe8,100").size(), 2u * 8);
  EXPECT_EQ(c->command("m10fff0,1"), "E01");
  const std::string last = c->command("m10ffef,1");
  EXPECT_EQ(c->command("M10ffef,2:0102"), "E01");
  EXPECT_EQ(c->command("m10ffef,1"), last);
}

TEST_F(GdbStub, StepMovesIpByTheInstructionLength) {
  startMachine();
  auto c = attach();
  for (uint32_t next : {0x7C03u, 0x7C04u, 0x7C07u, 0x7C0Bu, 0x7C03u}) {
    EXPECT_EQ(c->command("s"), "T05");
    EXPECT_EQ(reg(*c, RegEip), le32(next));
  }
  EXPECT_EQ(c->command("vCont;s:1"), "T05");
  EXPECT_EQ(reg(*c, RegEip), le32(0x7C04));
}

TEST_F(GdbStub, BreakpointStopsBeforeTheInstructionWithoutPatchingMemory) {
  startMachine();
  auto c = attach();
  EXPECT_EQ(c->command("Z0,7c07,1"), "OK");
  EXPECT_EQ(c->command("m7c07,1"), "8b");
  EXPECT_EQ(c->command("c"), "T05swbreak:;");
  EXPECT_EQ(reg(*c, RegEip), le32(0x7C07));
  EXPECT_EQ(word(*c, 0x500), 1u);
  // Going on from it runs the instruction and meets the breakpoint once per round.
  EXPECT_EQ(c->command("vCont;c"), "T05swbreak:;");
  EXPECT_EQ(word(*c, 0x500), 2u);
  EXPECT_EQ(c->command("z0,7c07,1"), "OK");
  EXPECT_EQ(c->command("Z1,7c0b,1"), "OK");
  EXPECT_EQ(c->command("c"), "T05hwbreak:;");
  EXPECT_EQ(reg(*c, RegEip), le32(0x7C0B));
}

// Each watchpoint reports after the instruction that touched the word.
TEST_F(GdbStub, WatchpointsReportTheAccessAfterTheInstruction) {
  startMachine();
  auto c = attach();
  const struct {
    const char* Insert;
    const char* Stop;
    uint32_t Ip;
  } cases[] = {
      {"Z2,500,2", "T05watch:500;", 0x7C07},   // mov [0500h],ax writes
      {"Z3,600,2", "T05rwatch:600;", 0x7C0B},  // mov bx,[0600h] reads
      {"Z4,501,1", "T05awatch:501;", 0x7C07},  // the high byte of the write
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Insert);
    EXPECT_EQ(c->command(k.Insert), "OK");
    EXPECT_EQ(c->command("c"), k.Stop);
    EXPECT_EQ(reg(*c, RegEip), le32(k.Ip));
    std::string remove = k.Insert;
    remove[0] = 'z';
    EXPECT_EQ(c->command(remove), "OK");
  }
}

// Read watches on what other instructions read: a string source, XLAT's table, a segment
// override, a POP; LEA reads nothing. Each stop comes after the reading instruction.
TEST_F(GdbStub, ReadWatchesFollowTheDecodedAccesses) {
  startMachine();
  auto c = attach();
  // 7D00 mov si,600h / lodsb / mov bx,700h / mov al,5 / xlat / lea ax,[800h] / mov ax,[810h]
  // 7D11 mov ax,100h / mov es,ax / mov bx,es:[20h] / pop ax / jmp $
  const std::string code =
      "be0006ac"
      "bb0007b005d7"
      "8d060008a11008"
      "b800018ec0268b1e200058ebfe";
  char length[24];
  std::snprintf(length, sizeof length, "%zx", code.size() / 2);
  EXPECT_EQ(c->command("M7d00," + std::string(length) + ":" + code), "OK");
  EXPECT_EQ(c->command("P8=007d0000"), "OK");
  const struct {
    std::vector<const char*> Watches;
    const char* Stop;
    uint32_t Ip;
  } cases[] = {
      {{"600"}, "T05rwatch:600;", 0x7D04},           // LODSB: DS:SI
      {{"705"}, "T05rwatch:705;", 0x7D0A},           // XLAT: DS:BX+AL
      {{"800", "1020"}, "T05rwatch:1020;", 0x7D1B},  // not LEA; ES: 0100:0020
      {{"fffe"}, "T05rwatch:fffe;", 0x7D1C},         // POP: SS:SP
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Stop);
    for (const char* w : k.Watches) EXPECT_EQ(c->command(std::string("Z3,") + w + ",1"), "OK");
    EXPECT_EQ(c->command("c"), k.Stop);
    EXPECT_EQ(reg(*c, RegEip), le32(k.Ip));
    for (const char* w : k.Watches) EXPECT_EQ(c->command(std::string("z3,") + w + ",1"), "OK");
  }
}

TEST_F(GdbStub, CtrlCStopsAGuestWaitingInHlt) {
  startMachine();
  auto c = attach();
  EXPECT_EQ(c->command("P8=207c0000"), "OK");
  c->sendRaw(TGdbClient::frame("c"));
  EXPECT_EQ(c->readByte(), '+');
  std::this_thread::sleep_for(50ms);  // into the HLT
  c->sendRaw("\x03");
  EXPECT_EQ(c->readPacket(), "T02");
  EXPECT_EQ(reg(*c, RegEip), le32(0x7C22));
  // Moved elsewhere by the debugger, the processor runs from there instead of waiting on.
  EXPECT_EQ(c->command("P8=007c0000"), "OK");
  EXPECT_EQ(c->command("s"), "T05");
  EXPECT_EQ(reg(*c, RegEip), le32(0x7C03));
}

TEST_F(GdbStub, DetachLetsTheMachineRunOnAndKillEndsTheProgram) {
  startMachine();
  {
    auto c = attach();
    EXPECT_EQ(c->command("Z0,7c07,1"), "OK");
    EXPECT_EQ(c->command("D"), "OK");
    EXPECT_EQ(c->readByte(), -1);  // closed by the stub
  }
  std::this_thread::sleep_for(20ms);
  auto c = attach();  // stops the machine wherever it is: the breakpoint is gone
  EXPECT_GT(word(*c, 0x500), 2u);
  c->sendRaw(TGdbClient::frame("k"));
  EXPECT_EQ(c->readByte(), '+');
  EXPECT_EQ(c->readByte(), -1);
  EXPECT_TRUE(Killed.load());
}

TEST_F(GdbStub, AttachingStopsARunningMachine) {
  startMachine(false);
  std::this_thread::sleep_for(20ms);
  auto c = attach();
  EXPECT_EQ(c->command("?"), "T05");
  const uint32_t count = word(*c, 0x500);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(word(*c, 0x500), count);  // held
}

// Malformed and out-of-range requests get an error (or the empty reply of an unknown
// packet) and change nothing.
TEST_F(GdbStub, MalformedPacketsAreRefusedAndChangeNothing) {
  startMachine();
  auto c = attach();
  const std::string registers = c->command("g");
  const struct {
    const char* Packet;
    const char* Reply;
  } cases[] = {
      {"m", "E01"},
      {"mzz,1", "E01"},
      {"m1,zz", "E01"},
      {"m123456789,1", "E01"},
      {"m7c00", "E01"},
      {"M7c00,2:zz00", "E01"},
      {"M7c00,2:00", "E01"},
      {"M7c00,1", "E01"},
      {"Mfffffff0,20:00", "E01"},
      {"G00", "E01"},
      {"P10=00000000", "E01"},
      {"Pzz=00", "E01"},
      {"P0=123", "E01"},
      {"P0", "E01"},
      {"p10", "E01"},
      {"pq", "E01"},
      {"Z0,10fff0,1", "E01"},
      {"Z2,10ffff,2", "E01"},
      {"Z2,500,0", "E01"},
      {"Z2,500,100000", "E01"},
      {"Z0,zz,1", "E01"},
      {"Z9,0,1", ""},
      {"Z0", ""},
      {"qUnknown", ""},
      {"X7c00,1:a", ""},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(c->command(k.Packet), k.Reply) << k.Packet;
  EXPECT_EQ(c->command("g"), registers);
  EXPECT_EQ(c->command("m7c00,4"), "b8000040");
  EXPECT_EQ(c->command("s"), "T05");  // and the processor still runs
}

TEST_F(GdbStub, FramingErrorsGetANakAndTheRetransmissionIsTaken) {
  startMachine();
  auto c = attach();
  c->sendRaw("$m7c00,1#00");  // wrong checksum
  EXPECT_EQ(c->readByte(), '-');
  EXPECT_EQ(c->command("m7c00,1"), "b8");
  c->sendRaw("$m7c00,1#zz");  // not a checksum
  EXPECT_EQ(c->readByte(), '-');
  c->sendRaw("$" + std::string(3 * TVMGdbStub::PacketSize, 'g') + "#00");  // oversize
  EXPECT_EQ(c->readByte(), '-');
  c->sendRaw("garbage between packets +");
  EXPECT_EQ(c->command("m7c00,1"), "b8");
  c->sendRaw("-");  // GDB's NAK: the last reply again
  EXPECT_EQ(c->readPacket(), "b8");
}

TEST_F(GdbStub, ASecondClientIsTurnedAwayWhileOneIsAttached) {
  startMachine();
  auto first = attach();
  TGdbClient second(Stub->port());
  if (second.Connected) {
    EXPECT_EQ(second.readByte(), -1);  // closed at once
  }
  EXPECT_EQ(first->command("m7c00,1"), "b8");
}

// gdb run after gdb: a client that closes and connects again at once is served, never taken
// for a second debugger (the stub once saw the new connection before the old one's hang-up).
TEST_F(GdbStub, AClientThatReconnectsAtOnceIsServedEveryTime) {
  startMachine();
  for (int i = 0; i < 40; ++i) {
    TGdbClient c(Stub->port());
    ASSERT_TRUE(c.Connected) << "connection " << i;
    ASSERT_EQ(c.command("m7c00,1"), "b8") << "connection " << i;
  }
}

TEST_F(GdbStub, AClientThatVanishesMidPacketLeavesTheMachineRunning) {
  startMachine();
  {
    auto c = attach();
    EXPECT_EQ(c->command("Z0,7c07,1"), "OK");
    c->sendRaw("$m7c0");
  }
  std::this_thread::sleep_for(20ms);
  auto c = attach();
  EXPECT_GT(word(*c, 0x500), 2u);  // ran on, past the breakpoint of the vanished client
}

TEST(GdbAddress, HostAndPortAreReadOrRefused) {
  const struct {
    const char* Text;
    bool Ok;
    const char* Host;
    uint16_t Port;
  } cases[] = {
      {"1234", true, "127.0.0.1", 1234},
      {"0.0.0.0:1234", true, "0.0.0.0", 1234},
      {"localhost:65535", true, "localhost", 65535},
      {"[::1]:9", true, "::1", 9},
      {"", false, "", 0},
      {"65536", false, "", 0},
      {"12x4", false, "", 0},
      {"host:", false, "", 0},
      {":1234", false, "", 0},
      {"[::1]", false, "", 0},
  };
  for (const auto& k : cases) {
    TVMGdbAddress a;
    std::string error;
    EXPECT_EQ(vmParseGdbAddress(k.Text, a, error), k.Ok) << k.Text;
    if (k.Ok) {
      EXPECT_EQ(a.Host, k.Host);
      EXPECT_EQ(a.Port, k.Port);
    } else {
      EXPECT_NE(error.find("--gdb"), std::string::npos);
    }
  }
}

// The program entry takes both options out of any front end's arguments.
TEST(GdbOptions, AreTakenOutWhereverTheyStandOrRefusedLeavingTheArguments) {
  using TArgs = std::vector<std::string>;
  TArgs args = {"--headless", "--gdb-wait", "--until", "x", "--gdb", "0.0.0.0:9"};
  TVMGdbOptions o;
  std::string error;
  ASSERT_TRUE(vmTakeGdbOptions(args, o, error)) << error;
  EXPECT_EQ(args, (TArgs{"--headless", "--until", "x"}));
  EXPECT_TRUE(o.Enabled);
  EXPECT_TRUE(o.Wait);
  EXPECT_EQ(o.Address.Host, "0.0.0.0");
  EXPECT_EQ(o.Address.Port, 9);
  // Another option's value is its own, even when it looks like a debugger option.
  args = {"--headless", "--keys", "--gdb-wait", "--until", "--gdb", "--gdb", "9"};
  ASSERT_TRUE(vmTakeGdbOptions(args, o, error)) << error;
  EXPECT_EQ(args, (TArgs{"--headless", "--keys", "--gdb-wait", "--until", "--gdb"}));
  EXPECT_FALSE(o.Wait);
  for (const TArgs& bad :
       {TArgs{"--gdb-wait"}, TArgs{"--headless", "--gdb"}, TArgs{"--gdb", "port", "--headless"}}) {
    TArgs kept = bad;
    error.clear();
    EXPECT_FALSE(vmTakeGdbOptions(kept, o, error)) << bad.back();
    EXPECT_EQ(kept, bad);
    EXPECT_NE(error.find("--gdb"), std::string::npos);
  }
}

}  // namespace
#endif
