// The processor's memory window: with a device serving A0000h-AFFFFh, every way an instruction
// reaches memory there (a ModRM operand read, stored or both, a direct address, XLAT, the
// string instructions with and without REP) goes to the device byte by byte, in the order of
// the 8088's bus, and nothing else does (stores only are not read first; LEA reads nothing).
// Each program runs through the single step, a block at a time and the processor's loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMMemoryWindow.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

constexpr uint32_t WindowStart = 0xA0000, WindowBytes = 0x10000;
constexpr uint16_t CodeSeg = 0x1000, CodeIP = 0x0100;

// A device that keeps its own bytes (offset + 1 at first, so plain memory, which is 0, never
// passes for them) and logs every access: "r10" for a read at 10h, "w200=41" for a write.
class TLogWindow : public TVMMemoryWindow {
 public:
  TLogWindow() {
    for (uint32_t i = 0; i < WindowBytes; ++i) Bytes[i] = static_cast<uint8_t>(i + 1);
  }
  uint8_t windowRead(uint32_t offset) override {
    Log += hex("r", offset) + " ";
    return Bytes[offset];
  }
  void windowWrite(uint32_t offset, uint8_t value) override {
    Log += hex("w", offset) + "=" + hex("", value) + " ";
    Bytes[offset] = value;
  }
  static std::string hex(const char* tag, uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%X", tag, v);
    return text;
  }
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(WindowBytes);
  std::string Log;
};

struct TRow {
  const char* Asm;
  std::vector<uint8_t> Code;  // at 1000:0100, then HLT
  int Count;                  // instructions
  std::function<void(TVMRegister&)> Setup;
  std::string Log;  // the device's log afterwards
  std::function<void(const TVMRegister&, const uint8_t* memory)> Check;
};

void PrintTo(const TRow& r, std::ostream* os) {
  *os << r.Asm;
}

// Registers before every row: ES = A000h, DS = A000h, DI = 10h, SI = 100h, AL = 41h, CX = 3.
void standard(TVMRegister& r) {
  r.es = r.ds = 0xA000;
  r.di = 0x10, r.si = 0x100, r.ax = 0x0041, r.cx = 3, r.bx = 0x20;
}

enum class TDrive { Step, Block, Loop };

std::string runRow(const TRow& row, TDrive drive, TLogWindow& window, TVMRegister& out,
                   std::vector<uint8_t>& memory, uint64_t& cycles) {
  THostScope scope;
  TVMMainBoard board;
  TVMCentreProcessorUnit cpu;
  cpu.attachMainBoard(&board);
  uint8_t* mem = board.getMemory();
  std::memcpy(mem + CodeSeg * 16 + CodeIP, row.Code.data(), row.Code.size());
  mem[CodeSeg * 16 + CodeIP + row.Code.size()] = 0xF4;  // HLT
  TVMRegister& r = cpu.FVMRegister;
  r.cs = CodeSeg, r.ip = CodeIP, r.ss = 0x5000, r.sp = 0x1000;
  standard(r);
  if (row.Setup) row.Setup(r);
  cpu.setMemoryWindow(&window, WindowStart, WindowBytes);
  int ran = 0;
  while (ran < row.Count && !cpu.isHalted()) {
    switch (drive) {
      case TDrive::Step: cpu.step(), ++ran; break;
      case TDrive::Block: ran += static_cast<int>(cpu.stepBlock(row.Count - ran)); break;
      case TDrive::Loop: ran += static_cast<int>(cpu.runLoop(row.Count - ran)); break;
    }
  }
  out = r;
  cycles = cpu.cycles();
  memory.assign(mem, mem + 0x110000);
  return window.Log;
}

class MemoryWindow : public ::testing::TestWithParam<TRow> {};

TEST_P(MemoryWindow, EveryEngineReachesTheDeviceByteByByte) {
  const TRow& row = GetParam();
  uint64_t stepCycles = 0;
  for (const TDrive drive : {TDrive::Step, TDrive::Block, TDrive::Loop}) {
    const char* name = drive == TDrive::Step    ? "single step"
                       : drive == TDrive::Block ? "block"
                                                : "loop";
    TLogWindow window;
    TVMRegister r{};
    std::vector<uint8_t> memory;
    uint64_t cycles = 0;
    EXPECT_EQ(runRow(row, drive, window, r, memory, cycles), row.Log) << name;
    // The loop runs the HLT after the program as well.
    const size_t end = CodeIP + row.Code.size() + (drive == TDrive::Loop ? 1 : 0);
    EXPECT_EQ(r.ip, end) << name;
    if (drive == TDrive::Step) stepCycles = cycles;
    if (drive == TDrive::Block) {
      EXPECT_EQ(cycles, stepCycles) << "the block's clocks";
    }
    if (row.Check) {
      SCOPED_TRACE(name);
      row.Check(r, memory.data());
    }
  }
}

// The device's first bytes: offset 10h holds 11h, 11h holds 12h, 100h holds 01h.
const TRow Rows[] = {
    {"mov al,[es:di]",
     {0x26, 0x8A, 0x05},
     1,
     nullptr,
     "r10 ",
     [](const TVMRegister& r, const uint8_t*) { EXPECT_EQ(r.al, 0x11); }},
    {"mov [es:di],al (stored, not read)", {0x26, 0x88, 0x05}, 1, nullptr, "w10=41 ", nullptr},
    {"mov byte [es:di],55h", {0x26, 0xC6, 0x05, 0x55}, 1, nullptr, "w10=55 ", nullptr},
    {"or [es:di],al (read, then stored)", {0x26, 0x08, 0x05}, 1, nullptr, "r10 w10=51 ", nullptr},
    {"cmp [es:di],al (read only)", {0x26, 0x38, 0x05}, 1, nullptr, "r10 ", nullptr},
    {"xchg [es:di],al",
     {0x26, 0x86, 0x05},
     1,
     nullptr,
     "r10 w10=41 ",
     [](const TVMRegister& r, const uint8_t*) { EXPECT_EQ(r.al, 0x11); }},
    {"mov ax,[es:di] (low byte first)",
     {0x26, 0x8B, 0x05},
     1,
     nullptr,
     "r10 r11 ",
     [](const TVMRegister& r, const uint8_t*) { EXPECT_EQ(r.ax, 0x1211); }},
    {"inc word [es:di]", {0x26, 0xFF, 0x05}, 1, nullptr, "r10 r11 w10=12 w11=12 ", nullptr},
    {"mov [es:ffffh],ax (the high byte past the window is plain memory)",
     {0x26, 0xA3, 0xFF, 0xFF},
     1,
     [](TVMRegister& r) { r.ax = 0xBEEF; },
     "wFFFF=EF ",
     [](const TVMRegister&, const uint8_t* m) { EXPECT_EQ(m[0xB0000], 0xBE); }},
    {"mov al,[0010h] (direct, DS)", {0xA0, 0x10, 0x00}, 1, nullptr, "r10 ", nullptr},
    {"xlat (DS:BX+AL)",
     {0xD7},
     1,
     [](TVMRegister& r) { r.al = 5; },
     "r25 ",
     [](const TVMRegister& r, const uint8_t*) { EXPECT_EQ(r.al, 0x26); }},
    {"lea ax,[es:di] (no access)", {0x26, 0x8D, 0x05}, 1, nullptr, "", nullptr},
    {"mov al,[bx] with DS plain",
     {0x8A, 0x07},
     1,
     [](TVMRegister& r) { r.ds = 0x2000; },
     "",
     nullptr},
    {"stosb",
     {0xAA},
     1,
     nullptr,
     "w10=41 ",
     [](const TVMRegister& r, const uint8_t*) { EXPECT_EQ(r.di, 0x11); }},
    {"rep stosb",
     {0xF3, 0xAA},
     1,
     nullptr,
     "w10=41 w11=41 w12=41 ",
     [](const TVMRegister& r, const uint8_t*) {
       EXPECT_EQ(r.cx, 0);
       EXPECT_EQ(r.di, 0x13);
     }},
    {"rep movsb (read, write, in turn)",
     {0xF3, 0xA4},
     1,
     nullptr,
     "r100 w10=1 r101 w11=2 r102 w12=3 ",
     nullptr},
    {"std; rep movsw (downwards, words)",
     {0xFD, 0xF3, 0xA5},
     2,
     [](TVMRegister& r) { r.cx = 2; },
     "r100 r101 w10=1 w11=2 rFE rFF wE=FF wF=0 ",
     nullptr},
    {"lodsb",
     {0xAC},
     1,
     nullptr,
     "r100 ",
     [](const TVMRegister& r, const uint8_t*) { EXPECT_EQ(r.al, 0x01); }},
    {"repe scasb stops at the first difference",
     {0xF3, 0xAE},
     1,
     [](TVMRegister& r) { r.al = 0x11; },
     "r10 r11 ",
     [](const TVMRegister& r, const uint8_t*) { EXPECT_EQ(r.cx, 1); }},
    {"rep movsb from the window to plain memory",
     {0xF3, 0xA4},
     1,
     [](TVMRegister& r) { r.es = 0x2000; },
     "r100 r101 r102 ",
     [](const TVMRegister&, const uint8_t* m) {
       EXPECT_EQ(m[0x20010], 0x01);
       EXPECT_EQ(m[0x20012], 0x03);
     }},
    {"mov al,[es:di]; inc di; mov [es:di],al; add al,1; mov [es:di+1],al (a block goes on)",
     {0x26, 0x8A, 0x05, 0x47, 0x26, 0x88, 0x05, 0x04, 0x01, 0x26, 0x88, 0x45, 0x01},
     5,
     nullptr,
     "r10 w11=11 w12=12 ",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Accesses, MemoryWindow, ::testing::ValuesIn(Rows));

// Blocks decoded before the window was set are decoded again: the same loop reaches plain
// memory first, the device afterwards, and plain memory again once the window is gone.
TEST(MemoryWindowBlocks, ComeAndGoWithTheWindow) {
  THostScope scope;
  TVMMainBoard board;
  TVMCentreProcessorUnit cpu;
  cpu.attachMainBoard(&board);
  uint8_t* mem = board.getMemory();
  // 1000:0100 mov [es:di],al ; jmp 0100
  const uint8_t code[] = {0x26, 0x88, 0x05, 0xEB, 0xFB};
  std::memcpy(mem + CodeSeg * 16 + CodeIP, code, sizeof code);
  TVMRegister& r = cpu.FVMRegister;
  r.cs = CodeSeg, r.ip = CodeIP, r.es = 0xA000, r.di = 0x10, r.al = 0x41;
  TLogWindow window;
  cpu.runLoop(10);
  EXPECT_EQ(mem[0xA0010], 0x41);
  EXPECT_EQ(window.Log, "");
  mem[0xA0010] = 0;
  cpu.setMemoryWindow(&window, WindowStart, WindowBytes);
  cpu.runLoop(2);
  EXPECT_EQ(window.Log.substr(0, 8), "w10=41 ");
  EXPECT_EQ(window.Bytes[0x10], 0x41);
  cpu.setMemoryWindow(nullptr, 0, 0);
  window.Log.clear();
  r.al = 0x42;
  cpu.runLoop(10);
  EXPECT_EQ(window.Log, "");
  EXPECT_EQ(mem[0xA0010], 0x42);
}

}  // namespace
