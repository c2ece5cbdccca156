// Where the processor meets the rest of the machine: INT n to a device or through the
// vector table, IN and OUT through the board's port table, the keyboard interrupt
// request, repeating a waiting instruction, and every report of an unhandled case (after
// which no further instruction runs and the decode loop returns).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "TestHost.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

namespace {

// A device that claims some vectors and records its calls; its service puts a value in AX
// and can ask for the instruction to be repeated.
class TProbeDevice : public TVMDevice {
 public:
  explicit TProbeDevice(TArrINT vectors) : Vectors(std::move(vectors)) {}
  void getINTs(TArrINT& list) override { list = Vectors; }
  void serveINT(uint8_t vector) override {
    Served.push_back(vector);
    FVMCPU->FVMRegister.ax = AnswerAX;
    if (Repeat) FVMCPU->repeatCurrentInstruction();
  }
  TArrINT Vectors;
  std::vector<uint8_t> Served;
  uint16_t AnswerAX = 0x4242;
  bool Repeat = false;
};

class Bridge : public ::testing::Test {
 protected:
  Bridge() {
    Cpu.attachMainBoard(&Board);
    R().ss = 0x0000, R().sp = 0x7000;
  }
  TVMRegister& R() { return Cpu.FVMRegister; }
  void load(const std::vector<uint8_t>& code) {
    std::memcpy(Board.getMemory() + R().cs * 16 + R().ip, code.data(), code.size());
  }
  void setVector(uint8_t n, uint16_t cs, uint16_t ip) {
    Board.writeWord(n * 4, ip);
    Board.writeWord(n * 4 + 2, cs);
  }

  THostScope Scope;
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
};

// INT n to a claimed vector: straight to the device, nothing pushed, while the vector holds
// what it held at start-up, or when issued from the firmware's block (where the device's
// entry point is); through the vector table once a guest hooked it, as on a PC.
TEST_F(Bridge, IntReachesTheDeviceAtItsEntryAndAHookOtherwise) {
  struct {
    const char* Name;
    bool Hooked;
    uint16_t CodeSegment, CodeOffset;
    bool Device;
  } cases[] = {
      {"vector as at start-up", false, 0x0000, 0x7C00, true},
      {"vector hooked by the guest", true, 0x0000, 0x7C00, false},
      {"hooked, issued from the firmware block", true, 0xF000, 0x0008, true},
      {"hooked, issued just past the firmware block", true, 0xF000, 0x0400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TProbeDevice video({0x10});
    Board.addDevice(&video);
    setVector(0x10, 0x0000, 0x0000);
    Board.noteStartVectors();
    if (c.Hooked) setVector(0x10, 0x1234, 0x5678);
    Board.writeWord(0x6FFE, 0xABCD);
    Cpu.setFlagsWord(0x0202);
    const uint32_t at = c.CodeSegment * 16u + c.CodeOffset;
    Board.writeByte(static_cast<int32_t>(at), 0xCD);
    Board.writeByte(static_cast<int32_t>(at + 1), 0x10);
    R().cs = c.CodeSegment;
    R().ip = c.CodeOffset;
    R().ss = 0;
    R().sp = 0x7000;
    Cpu.deCodeBlock()->noteStoreAnywhere();
    Cpu.step();
    if (c.Device) {
      EXPECT_EQ(video.Served, std::vector<uint8_t>{0x10});
      EXPECT_EQ(R().sp, 0x7000);
      EXPECT_EQ(Board.readWord(0x6FFE), 0xABCD);
      EXPECT_EQ(R().cs, c.CodeSegment);
      EXPECT_EQ(R().ip, c.CodeOffset + 2);
      EXPECT_EQ(R().ax, 0x4242);
      EXPECT_EQ(Cpu.getIF(), 1);
    } else {
      EXPECT_TRUE(video.Served.empty());
      EXPECT_EQ(R().sp, 0x7000 - 6);
      EXPECT_EQ(R().cs, 0x1234);
      EXPECT_EQ(R().ip, 0x5678);
      EXPECT_EQ(Board.readWord(0x6FFA), c.CodeOffset + 2);  // the return address
    }
  }
}

TEST_F(Bridge, IntToAFreeVectorGoesThroughTheTable) {
  TProbeDevice video({0x10});
  Board.addDevice(&video);
  setVector(0x21, 0x0800, 0x0100);
  Cpu.setFlagsWord(0x0202);  // with TF a trap would follow (see below)
  load({0xCD, 0x21});
  Cpu.step();
  EXPECT_TRUE(video.Served.empty());
  EXPECT_EQ(R().cs, 0x0800);
  EXPECT_EQ(R().ip, 0x0100);
  EXPECT_EQ(R().sp, 0x7000 - 6);
  EXPECT_EQ(Board.readWord(0x6FFA), 0x7C02);
  EXPECT_EQ(Board.readWord(0x6FFC), 0x0000);
  EXPECT_EQ(Board.readWord(0x6FFE), 0x0202);
  EXPECT_EQ(Cpu.getIF(), 0);
}

// TF was set when INT 21h started: the trap follows it, on top of its frame, and returns
// to the first instruction of the INT 21h handler.
TEST_F(Bridge, ATrapFollowsAnIntThroughTheTable) {
  setVector(0x21, 0x0800, 0x0100);
  setVector(1, 0x0000, 0x0050);
  Cpu.setFlagsWord(0x0302);
  load({0xCD, 0x21});
  Cpu.step();
  EXPECT_EQ(R().cs, 0x0000);
  EXPECT_EQ(R().ip, 0x0050);
  EXPECT_EQ(R().sp, 0x7000 - 12);
  EXPECT_EQ(Board.readWord(0x6FFA), 0x7C02);
  EXPECT_EQ(Board.readWord(0x6FF4), 0x0100);
  EXPECT_EQ(Board.readWord(0x6FF6), 0x0800);
  EXPECT_EQ(Board.readWord(0x6FF8) & 0x0300, 0) << "the INT cleared TF and IF";
}

TEST_F(Bridge, Int3AndItsTwoByteFormBothUseTheTable) {
  setVector(3, 0x0900, 0x0010);
  load({0xCC});
  Cpu.step();
  EXPECT_EQ(R().cs, 0x0900);
  EXPECT_EQ(R().ip, 0x0010);
  EXPECT_EQ(Board.readWord(0x6FFA), 0x7C01);
  R().cs = 0, R().ip = 0x7C00, R().sp = 0x7000;
  load({0xCD, 0x03});
  Cpu.step();
  EXPECT_EQ(R().cs, 0x0900);
  EXPECT_EQ(R().ip, 0x0010);
  EXPECT_EQ(Board.readWord(0x6FFA), 0x7C02);
}

TEST_F(Bridge, IntoGoesToTheTableEvenWithADeviceOnVectorFour) {
  TProbeDevice probe({0x04});
  Board.addDevice(&probe);
  setVector(4, 0x0000, 0x0400);
  Cpu.setOF(1);
  load({0xCE});
  Cpu.step();
  EXPECT_TRUE(probe.Served.empty());
  EXPECT_EQ(R().ip, 0x0400);
}

// A device that claims a few ports, answers reads with its own byte and records every
// access; a write can ask for the instruction to be repeated.
class TProbePorts : public TVMDevice, public TVMPortDevice {
 public:
  void initDevice() override { FVMMainBoard->claimPorts(this, {0x0040, 0x0041, 0x03DA, 0x03DB}); }
  bool readPort(uint16_t port, uint8_t& value) override {
    Reads.push_back(port);
    value = static_cast<uint8_t>(port == 0x0041 || port == 0x03DB ? 0xB2 : 0xA1);
    return true;
  }
  void writePort(uint16_t port, uint8_t value) override {
    Writes.push_back({port, value});
    if (Repeat) FVMCPU->repeatCurrentInstruction();
  }
  std::vector<uint16_t> Reads;
  std::vector<std::pair<uint16_t, uint8_t>> Writes;
  bool Repeat = false;
};

struct TPortCase {
  std::vector<uint8_t> Bytes;
  const char* Asm;
  uint16_t DX;
  uint16_t WantAX;  // AX was 1234h
  std::vector<uint16_t> Reads;
  std::vector<std::pair<uint16_t, uint8_t>> Writes;
};

void PrintTo(const TPortCase& c, std::ostream* os) {
  *os << c.Asm;
}

class PortInstructions : public Bridge, public ::testing::WithParamInterface<TPortCase> {};

// Every IN and OUT form goes through the board's port table a byte at a time; a port
// nobody claimed keeps its half of the register and drops what is written.
TEST_P(PortInstructions, ReachThePortTable) {
  const TPortCase& c = GetParam();
  TProbePorts probe;
  Board.addDevice(&probe);
  R().ax = 0x1234;
  R().dx = c.DX;
  load(c.Bytes);
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C00 + c.Bytes.size()) << c.Asm;
  EXPECT_EQ(R().ax, c.WantAX) << c.Asm;
  EXPECT_EQ(probe.Reads, c.Reads) << c.Asm;
  EXPECT_EQ(probe.Writes, c.Writes) << c.Asm;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortInstructions,
    ::testing::Values(
        TPortCase{{0xE4, 0x40}, "in al,40h", 0, 0x12A1, {0x40}, {}},
        TPortCase{{0xE5, 0x40}, "in ax,40h", 0, 0xB2A1, {0x40, 0x41}, {}},
        TPortCase{{0xE5, 0x41}, "in ax,41h (42h free)", 0, 0x12B2, {0x41}, {}},
        TPortCase{{0xE4, 0x60}, "in al,60h (free)", 0, 0x1234, {}, {}},
        TPortCase{{0xEC}, "in al,dx", 0x03DA, 0x12A1, {0x3DA}, {}},
        TPortCase{{0xED}, "in ax,dx", 0x03DA, 0xB2A1, {0x3DA, 0x3DB}, {}},
        TPortCase{{0xED}, "in ax,dx (free)", 0x0060, 0x1234, {}, {}},
        TPortCase{{0xE6, 0x41}, "out 41h,al", 0, 0x1234, {}, {{0x41, 0x34}}},
        TPortCase{{0xE7, 0x40}, "out 40h,ax", 0, 0x1234, {}, {{0x40, 0x34}, {0x41, 0x12}}},
        TPortCase{{0xEE}, "out dx,al", 0x03DB, 0x1234, {}, {{0x3DB, 0x34}}},
        TPortCase{{0xEF}, "out dx,ax", 0x03DA, 0x1234, {}, {{0x3DA, 0x34}, {0x3DB, 0x12}}},
        TPortCase{{0xE6, 0x16}, "out 16h,al (free)", 0, 0x1234, {}, {}}));

TEST_F(Bridge, APortClaimedTwiceBelongsToTheLaterDevice) {
  TProbePorts first, second;
  Board.addDevice(&first);
  Board.addDevice(&second);
  EXPECT_EQ(Board.portDeviceAt(0x40), &second);
  EXPECT_EQ(Board.portDeviceAt(0x42), nullptr);
}

TEST_F(Bridge, KeyboardRequestIsTakenAfterTheInstructionOnlyWithIFSet) {
  setVector(9, 0x0000, 0x0600);
  Cpu.setIF(0);
  Cpu.raiseKeyBoardINT();
  load({0x90, 0x90});
  Cpu.step();
  EXPECT_EQ(Cpu.FIrqPending.load(), 1) << "IF clear: the request waits";
  EXPECT_EQ(R().ip, 0x7C01);
  Cpu.setIF(1);
  Cpu.step();
  EXPECT_EQ(Cpu.FIrqPending.load(), 0);
  EXPECT_EQ(R().ip, 0x0600);
  EXPECT_EQ(Board.readWord(0x6FFA), 0x7C02);  // returns after the second NOP
}

TEST_F(Bridge, RepeatCurrentInstructionGoesBackToTheFirstPrefix) {
  TProbeDevice keyboard({0x16});
  keyboard.Repeat = true;
  Board.addDevice(&keyboard);
  TProbePorts ports;
  ports.Repeat = true;
  Board.addDevice(&ports);
  load({0x2E, 0xF3, 0xCD, 0x16});  // cs: rep int 16h
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C00);
  EXPECT_EQ(keyboard.Served.size(), 1u);
  load({0x26, 0xE6, 0x40});  // es: out 40h,al
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C00);
  EXPECT_EQ(ports.Writes.size(), 1u);
}

// ---- reports of unhandled cases ----

class Unhandled : public Bridge {
 protected:
  // After a report nothing else runs: INC AX follows the faulty bytes.
  void expectStopped() {
    EXPECT_TRUE(Cpu.isHalted());
    uint16_t ip = R().ip, ax = R().ax;
    Cpu.step();
    EXPECT_EQ(R().ip, ip);
    EXPECT_EQ(R().ax, ax);
  }
};

class RefusedOpcodes : public Unhandled, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(RefusedOpcodes, ReportTheOpcodeAndTheOffsetThenStop) {
  uint8_t op = GetParam();
  R().ax = 0;
  load({0x26, op, 0x40, 0x40});  // es: <op>; inc ax
  Cpu.step();
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", op);
  std::string text = std::string("deCodeInsStuff Unhandle a OpCode ") + hex;
  // An opcode the 80186 added says so, and how to run it.
  if (is186Opcode(op))
    text += " (an 80186 instruction: the program needs an 80186, and vuvuve --cpu 186 runs it)";
  EXPECT_TRUE(Scope.Log.has(LogUnhandled, text));
  std::vector<std::string> want = {text, "FVMCPU.FVMRegister.ip31745"};  // 7C01h
  EXPECT_EQ(Scope.Host.messages(), want);
  EXPECT_EQ(R().ax, 0);
  expectStopped();
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedOpcodes,
                         ::testing::Values(0x0F, 0x60, 0x63, 0x68, 0x6A, 0x6F, 0xC0, 0xC1, 0xC8,
                                           0xC9, 0xD6, 0xF1));

struct TGroupCase {
  std::vector<uint8_t> Bytes;
  const char* Asm;
  const char* Text;
};

void PrintTo(const TGroupCase& c, std::ostream* os) {
  *os << c.Asm;
}

class UnhandledGroups : public Unhandled, public ::testing::WithParamInterface<TGroupCase> {};

TEST_P(UnhandledGroups, ReportTheHandlerThenStop) {
  const TGroupCase& c = GetParam();
  R().ax = 0x0081, R().cx = 1;
  std::vector<uint8_t> code = c.Bytes;
  code.push_back(0x40);  // inc ax
  load(code);
  Cpu.step();
  EXPECT_TRUE(Scope.Log.has(LogUnhandled, c.Text)) << c.Asm;
  EXPECT_EQ(Scope.Host.messages(), std::vector<std::string>{c.Text}) << c.Asm;
  EXPECT_EQ(R().ax, 0x0081) << "no part of the instruction runs";
  expectStopped();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnhandledGroups,
    ::testing::Values(
        TGroupCase{{0xD0, 0xF0}, "grp2 al,1 /6", "method_ShiftGroup2_Eb_1 UnHandle the nnn bits"},
        TGroupCase{{0xD1, 0xF0}, "grp2 ax,1 /6", "method_ShiftGroup2_Ev_1 UnHandle the nnn bits"},
        TGroupCase{{0xD2, 0xF0}, "grp2 al,cl /6", "method_ShiftGroup2_Eb_CL UnHandle the nnn bits"},
        TGroupCase{{0xD3, 0xF0}, "grp2 ax,cl /6", "method_ShiftGroup2_Ev_CL UnHandle the nnn bits"},
        TGroupCase{{0xF6, 0xC8, 0x01}, "grp3 al /1", "method_UnaryGroup_Eb UnHandle the nnn bits"},
        TGroupCase{{0xF7, 0xC8}, "grp3 ax /1", "method_UnaryGroup_Ev UnHandle the nnn bits"},
        TGroupCase{{0xFE, 0xD0}, "grp4 al /2", "method_INC_Group4 UnHandle the nnn bits"},
        TGroupCase{{0xFE, 0xF8}, "grp4 al /7", "method_INC_Group4 UnHandle the nnn bits"},
        TGroupCase{{0xFF, 0xF8}, "grp5 ax /7", "method_INC_Group5 UnHandle the nnn bits"}));

// A pending flag whose snapshot its rule does not cover: the flag reads 0, the instruction
// finishes, and the processor stops after it.
struct TLazyFailureCase {
  const char* What;
  uint8_t Kind;
  uint32_t Bits;
  uint16_t Flag;
  std::vector<uint8_t> Reader;
  const char* Text;
};

void PrintTo(const TLazyFailureCase& c, std::ostream* os) {
  *os << c.What;
}

class LazyFailures : public Unhandled, public ::testing::WithParamInterface<TLazyFailureCase> {};

TEST_P(LazyFailures, ReportReadZeroAndStop) {
  const TLazyFailureCase& c = GetParam();
  setVector(4, 0x0000, 0x0400);
  Cpu.recordLazyFlags(c.Kind, c.Bits, 0xFF, 0xFF, 0xFF, c.Flag);
  std::vector<uint8_t> code = c.Reader;
  code.push_back(0x40);
  load(code);
  Cpu.step();
  EXPECT_TRUE(Scope.Log.has(LogUnhandled, c.Text)) << c.What;
  EXPECT_EQ(Scope.Host.messages(), std::vector<std::string>{c.Text}) << c.What;
  EXPECT_EQ(R().ip, 0x7C00 + c.Reader.size()) << "the flag read 0: no jump, no interrupt";
  expectStopped();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LazyFailures,
    ::testing::Values(
        TLazyFailureCase{
            "into reads OF of an OR", okOr8, 8, FlagOF, {0xCE}, "OF flags lazy comput wrong"},
        TLazyFailureCase{"js reads SF of width 32",
                         okAdd8,
                         32,
                         FlagSF,
                         {0x78, 0x10},
                         "when comput SF flags , found the bitLength out of handle "},
        TLazyFailureCase{"lahf reads AF of AAM",
                         okAam,
                         8,
                         FlagAF,
                         {0x9F},
                         "when comput AF flags , found the bitLength out of handle"},
        TLazyFailureCase{"jc reads CF of an XOR",
                         okXor8,
                         8,
                         FlagCF,
                         {0x72, 0x10},
                         "when comput CF flags , found the bitLength out of handle"}));

TEST_F(Unhandled, TheDecodeLoopReturnsAfterAReport) {
  R().ax = 0;
  load({0x40, 0x40, 0x40, 0x0F, 0x40});
  std::thread processor([this] { Cpu.deCodeBlock()->runDeCode(); });
  processor.join();  // returns on its own
  EXPECT_EQ(R().ax, 3);
  EXPECT_TRUE(Cpu.isHalted());
}

TEST_F(Unhandled, TheDecodeLoopReportsALazyFlagFailureAfterItsInstruction) {
  R().ax = 0;
  Cpu.recordLazyFlags(okXor8, 8, 0xFF, 0xFF, 0xFF, FlagCF);
  load({0x40, 0x72, 0x10, 0x40, 0x40});  // inc ax; jc +10h (CF of an XOR); inc ax; inc ax
  std::thread processor([this] { Cpu.deCodeBlock()->runDeCode(); });
  processor.join();  // returns on its own
  const std::string text = "when comput CF flags , found the bitLength out of handle";
  EXPECT_TRUE(Scope.Log.has(LogUnhandled, text));
  EXPECT_EQ(Scope.Host.messages(), std::vector<std::string>{text});
  EXPECT_EQ(R().ax, 1);
  EXPECT_EQ(R().ip, 0x7C03) << "the jump finished with CF read as 0, nothing after it ran";
  EXPECT_TRUE(Cpu.isHalted());
}

TEST_F(Unhandled, TheDecodeLoopTakesAKeyQueuedWhileItRuns) {
  setVector(9, 0x0000, 0x0600);
  Board.writeByte(0x0600, 0x0F);  // the interrupt 9 handler is a refused opcode: halt there
  load({0xEB, 0xFE});             // jmp $
  std::thread processor([this] { Cpu.deCodeBlock()->runDeCode(); });
  Cpu.raiseKeyBoardINT();
  processor.join();
  EXPECT_TRUE(Cpu.isHalted());
  EXPECT_EQ(R().ip, 0x0600);
  EXPECT_EQ(Cpu.FIrqPending.load(), 0);
}

// The loop runs decoded blocks, which it decodes again only after a store that may have
// hit decoded code. INT 3 with SS:SP = 07E0:0004 pushes FLAGS and CS at 07E0:0002 and
// 07E0:0000 and wraps round to push IP at 07E0:FFFE; 07E0:0000 is 0000:7E00, a routine
// that ran since the stack moved there. Run again, it is what was pushed over it:
// add [bx+si], dl, then add al, [bp+si] or add dh, dl, and its far jump back, so AX keeps
// its 0.
TEST_F(Unhandled, TheDecodeLoopSeesAPushThatWrapsRoundOntoCode) {
  setVector(3, 0x0000, 0x7D00);
  Board.writeByte(0x7D00, 0xCF);                               // iret
  load({0xBB, 0x00, 0x30, 0x31, 0xF6, 0x31, 0xED, 0x31, 0xD2,  // mov bx, 3000h; xor si/bp/dx
        0xB8, 0xE0, 0x07, 0x8E, 0xD0, 0xBC, 0x04, 0x00,        // ss:sp = 07E0:0004
        0xB9, 0x02, 0x00,                                      // mov cx, 2
        0xEA, 0x00, 0x7E, 0x00, 0x00,                          // jmp far 0000:7E00
        0x49, 0x74, 0x08,                                      // back (7C19): dec cx; jz done
        0xCC,                                                  // int3, FLAGS 0202h
        0x31, 0xC0,                                            // xor ax, ax
        0xEA, 0x00, 0x7E, 0x00, 0x00,                          // jmp far 0000:7E00
        0x0F});                                                // done (7C24): refused, halts
  const uint8_t routine[] = {0xB8, 0x34, 0x12, 0x90,           // mov ax, 1234h; nop
                             0xEA, 0x19, 0x7C, 0x00, 0x00};    // jmp far 0000:7C19
  std::memcpy(Board.getMemory() + 0x7E00, routine, sizeof routine);
  std::thread processor([this] { Cpu.deCodeBlock()->runDeCode(); });
  processor.join();
  EXPECT_EQ(R().ip, 0x7C24) << "halted at the refused opcode";
  EXPECT_EQ(Board.readWord(0x7E00), 0x0000) << "CS was pushed over the routine";
  EXPECT_EQ(R().ax, 0) << "the routine ran as rewritten";
  EXPECT_EQ(R().sp, 0x0004);
}

// The diagnostic trace counts passes from 0402h to 0407h; from the 78th on, an instruction
// at BE1Dh first sends the registers, led by the two words at the last memory operand an
// instruction formed, here in a decoded block. The count is process-wide.
TEST_F(Unhandled, TheDiagnosticTraceShowsTheLastMemoryOperand) {
  R().cs = 0x1000, R().ip = 0x0400, R().ds = 0x2000, R().cx = 78;
  Board.writeWord(0x25000, 0x1234);
  Board.writeWord(0x25002, 0x5678);
  load({0x90, 0x90,                // 0400: nop; nop
        0xEB, 0x03,                // 0402: jmp short 0407
        0x90, 0x90, 0x90,          //
        0xE2, 0xF7,                // 0407: loop 0400
        0xA1, 0x00, 0x50,          // 0409: mov ax, [5000h]
        0xE9, 0x0E, 0xBA});        // 040C: jmp BE1D
  Board.writeByte(0x1BE1D, 0x0F);  // refused: halts after the trace
  std::thread processor([this] { Cpu.deCodeBlock()->runDeCode(); });
  processor.join();
  EXPECT_EQ(R().ip, 0xBE1D);
  const std::vector<std::string> texts = Scope.Host.debugTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "prm:4660");
  EXPECT_EQ(texts[1], "prm+1:22136");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "ax:4660"), texts.end());
}

// The stop is requested before the loop starts: not one instruction may run, which the
// INC AX in front of the loop would show.
TEST_F(Unhandled, TheDecodeLoopEndsOnStopBeforeAnyInstruction) {
  R().ax = 0;
  load({0x40, 0xEB, 0xFD});  // again: inc ax; jmp again
  Cpu.deCodeBlock()->stopDeCode();
  std::thread processor([this] { Cpu.deCodeBlock()->runDeCode(); });
  processor.join();  // returns on its own
  EXPECT_FALSE(Cpu.isHalted());
  EXPECT_EQ(R().ax, 0);
  EXPECT_EQ(R().ip, 0x7C00);
}

}  // namespace
