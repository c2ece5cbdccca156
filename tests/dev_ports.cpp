// I/O ports as a guest sees them in the assembled machine: the devices that claim them,
// the CMOS and keyboard-controller answers, the service hooks of the guest-side handler
// code (16h, B1h) that return flags in the caller's interrupt frame, and port 61h. The
// timer and the interrupt controller have their own tests (dev_timer.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassMachineDetect.h"
#include "ObjectPlugIn/VMClassInterruptController.h"
#include "ObjectPlugIn/VMClassRealTimeClock.h"
#include "ObjectPlugIn/VMClassTimer.h"
#include "ObjectPlugIn/VMClassVGACard.h"

namespace {

class Ports : public TGuestTest {
 protected:
  // A FLAGS word in an interrupt frame at SS:SP (IP, CS, FLAGS) as INT n leaves it.
  void pushFrame(uint16_t flags) {
    // The frame takes three words, with FLAGS at SP + 4. The words are stored at addresses equal
    // to SP, so this is the frame at SS:SP only while SS is 0.
    regs().sp = 0x6FFA;
    board().writeWord(0x6FFA, 0x1111);
    board().writeWord(0x6FFC, 0xF000);
    board().writeWord(0x6FFE, flags);
  }
  uint16_t frameFlags() { return board().readWord(0x6FFE); }
  uint8_t in(uint8_t port) {
    // E4h is IN AL with the port in the instruction, which reaches ports up to FFh. Only AL is
    // loaded; AH keeps its value.
    EXPECT_TRUE(run({0xE4, port}));
    return regs().al;
  }
  void out(uint8_t port, uint8_t value) {
    regs().al = value;
    EXPECT_TRUE(run({0xE6, port}));
  }
};

TEST_F(Ports, TheDevicesClaimTheirPorts) {
  machine();
  // The counter is wider than a port number, so the loop can still end if PortCount is 65536.
  for (uint32_t port = 0; port < PortCount; ++port) {
    // Stays null for ports not listed below, so the test also fails when a device claims a port it
    // should not have.
    TVMPortDevice* want = nullptr;
    switch (port) {
      case 0x16:
      case 0x60:
      case 0x64:
      case 0xB2: want = machine().keyBoard(); break;
      case 0x20:
      case 0x21: want = machine().interruptController(); break;
      case 0x40:
      case 0x41:
      case 0x42:
      case 0x43:
      // Port 61h goes with the counters, although it lies between the keyboard's 60h and 64h.
      case 0x61: want = machine().timer(); break;
      case 0x70:
      case 0x71: want = machine().realTimeClock(); break;
      case 0xB1: want = machine().machineDetective(); break;
      case 0x3C0:
      case 0x3C1:
      case 0x3C2:
      case 0x3C4:
      case 0x3C5:
      case 0x3CC:
      case 0x3CE:
      case 0x3CF:
      case 0x3D4:
      case 0x3D5:
      case 0x3C7:
      case 0x3C8:
      case 0x3C9:
      case 0x3D9:
      case 0x3DA: want = machine().vgaCard(); break;
      default: break;
    }
    ASSERT_EQ(board().portDeviceAt(static_cast<uint16_t>(port)), want) << std::hex << port;
  }
}

// One run of a few instructions. The 12h in AH serves as a marker: a byte read must leave it
// alone, so 1234h becomes 1210h when AL is loaded with 10h.
struct TPortCase {
  const char* Asm;
  std::vector<uint8_t> Bytes;
  uint16_t AX, DX;
  uint16_t WantAX;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. It makes a failing case print its assembly text.
void PrintTo(const TPortCase& c, std::ostream* os) {
  *os << c.Asm;
}

class PortAnswers : public Ports, public ::testing::WithParamInterface<TPortCase> {};

TEST_P(PortAnswers, AsTheDevicesGiveThem) {
  const TPortCase& c = GetParam();
  machine();
  // Taken after machine() and before run(), so that later differences come from running the code
  // alone.
  std::vector<uint8_t> before(mem(), mem() + GuestMemorySize);
  regs().ax = c.AX;
  regs().dx = c.DX;
  ASSERT_TRUE(run(c.Bytes)) << c.Asm;
  EXPECT_EQ(regs().ax, c.WantAX) << c.Asm;
  for (uint32_t i = 0; i < static_cast<uint32_t>(GuestMemorySize); ++i) {
    // The instruction bytes themselves are put into memory after the snapshot, so their range is
    // left out of the comparison.
    if (i >= CodeAddress && i < CodeAddress + c.Bytes.size()) continue;
    ASSERT_EQ(mem()[i], before[i]) << c.Asm << " changed " << std::hex << i;
  }
}

// Ports that are output only or that nobody claims must leave AX as it was. A word read asks two
// neighbouring ports: IN AX,60h takes AL = 00h from 60h and AH = 30h from 61h, giving 3000h.
INSTANTIATE_TEST_SUITE_P(
    Table, PortAnswers,
    ::testing::Values(
        TPortCase{"mov al,8Bh; out 70h,al; in al,71h",
                  {0xB0, 0x8B, 0xE6, 0x70, 0xE4, 0x71},
                  0x1200,
                  0,
                  0x1202},
        TPortCase{"mov al,0Ah; out 70h,al; in al,71h",
                  {0xB0, 0x0A, 0xE6, 0x70, 0xE4, 0x71},
                  0x1200,
                  0,
                  0x1200},
        TPortCase{"in al,70h (output only)", {0xE4, 0x70}, 0x1234, 0, 0x1234},
        TPortCase{"in al,64h", {0xE4, 0x64}, 0x1234, 0, 0x1210},
        TPortCase{"in al,dx (64h)", {0xEC}, 0x1234, 0x0064, 0x1210},
        TPortCase{"in al,60h (no key yet)", {0xE4, 0x60}, 0x1234, 0, 0x1200},
        TPortCase{"in ax,60h (60h the keyboard's, 61h port B)", {0xE5, 0x60}, 0x1234, 0, 0x3000},
        TPortCase{"in al,0B2h (no key action)", {0xE4, 0xB2}, 0x1234, 0, 0x1200},
        TPortCase{"in ax,dx (3DCh nobody's)", {0xED}, 0x1234, 0x03DC, 0x1234},
        TPortCase{"in al,16h (output only)", {0xE4, 0x16}, 0x1234, 0, 0x1234},
        TPortCase{"in al,0B1h (output only)", {0xE4, 0xB1}, 0x1234, 0, 0x1234},
        TPortCase{"in al,43h (output only)", {0xE4, 0x43}, 0x1234, 0, 0x1234},
        TPortCase{"out 42h,al", {0xE6, 0x42}, 0x1234, 0, 0x1234},
        TPortCase{"out 43h,al (counter 2 mode)", {0xE6, 0x43}, 0x12B6, 0, 0x12B6},
        TPortCase{"out 61h,al (speaker on)", {0xE6, 0x61}, 0x1203, 0, 0x1203},
        TPortCase{"out 40h,al", {0xE6, 0x40}, 0x1234, 0, 0x1234},
        TPortCase{"out 0B1h,al (24h/1: nothing)", {0xE6, 0xB1}, 0x2401, 0, 0x2401}));

TEST_F(Ports, Port16PutsTheKeyboardZFIntoTheFrame) {
  machine();
  // The row without a key runs first, before any key is put in. Each FrameIn has ZF (40h) opposite
  // to what is wanted, so a hook that leaves the frame alone fails both rows.
  struct {
    bool KeyWaiting;
    uint16_t FrameIn, FrameOut, WantAX;
  } cases[] = {{false, 0xF002, 0xF042, 0x0100}, {true, 0xF042, 0xF002, 0x1E61}};
  for (const auto& c : cases) {
    if (c.KeyWaiting) {
      ASSERT_TRUE(machine().keyBoard()->putKey(0x1E61));
    }
    pushFrame(c.FrameIn);
    // The live flags differ from the frame's, which shows whether the answer went into the saved
    // FLAGS word or into the processor's own flags.
    cpu().setFlagsWord(0x0082);  // live SF set, ZF clear
    regs().ax = 0x0100;          // check for key
    ASSERT_TRUE(run({0xE6, 0x16}));
    EXPECT_EQ(frameFlags(), c.FrameOut);
    EXPECT_EQ(cpu().getFlagsWord(), 0x0082);  // live flags as before the OUT
    EXPECT_EQ(regs().ax, c.WantAX);           // registers as the keyboard left them
  }
}

// Where a service answers, FrameIn holds the opposite carry: 88h turns 0003h into 0002h and
// returns 0300h, that is 768 KB, while D8h sets the carry and returns 86h in AH. Rows for calls
// that do nothing expect AX, BX and the frame unchanged.
struct TSystemCase {
  const char* What;
  uint16_t AX, FrameIn;
  uint16_t WantAX, WantBX, FrameOut;
};

void PrintTo(const TSystemCase& c, std::ostream* os) {
  *os << c.What;
}

class SystemServices : public Ports, public ::testing::WithParamInterface<TSystemCase> {};

TEST_P(SystemServices, PortB1PatchesTheFrameCarry) {
  const TSystemCase& c = GetParam();
  machine();
  pushFrame(c.FrameIn);
  // 7777h in BX is a marker that must survive except in the 24h/03 row, which returns its answer
  // in BX.
  regs().ax = c.AX, regs().bx = 0x7777;
  // The live carry is set and must still be set afterwards, even in the rows where the frame's
  // carry is cleared.
  cpu().setFlagsWord(0x0003);
  ASSERT_TRUE(run({0xE6, 0xB1}));
  EXPECT_EQ(regs().ax, c.WantAX) << c.What;
  EXPECT_EQ(regs().bx, c.WantBX) << c.What;
  EXPECT_EQ(frameFlags(), c.FrameOut) << c.What;
  EXPECT_EQ(cpu().getFlagsWord(), 0x0003) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemServices,
    ::testing::Values(TSystemCase{"88h extended memory", 0x8800, 0x0003, 0x0300, 0x7777, 0x0002},
                      TSystemCase{"24h/03 A20 support", 0x2403, 0x0003, 0x0003, 0x0003, 0x0002},
                      TSystemCase{"24h/01 nothing", 0x2401, 0x0003, 0x2401, 0x7777, 0x0003},
                      TSystemCase{"D8h EISA", 0xD800, 0x0002, 0x8600, 0x7777, 0x0003},
                      TSystemCase{"other", 0x1234, 0x0002, 0x1234, 0x7777, 0x0002}));

// A frame at the very top of memory: the FLAGS word's low byte is the last guest byte.
TEST_F(Ports, AFrameAtTheTopOfMemoryStaysInside) {
  machine();
  regs().ss = 0xFFFF;
  // FLAGS lies at SP + 4 = FFFFh, which is linear FFFF0h + FFFFh = 10FFEFh. The word's high byte
  // has no room after it, so the hook must change the low byte without touching anything beyond.
  regs().sp = 0xFFFB;  // FLAGS at FFFF:FFFF
  regs().ax = 0x8800;
  // Makes sure that the carry bit is set beforehand; otherwise finding it clear after the call
  // would prove nothing. FFh turning into FEh then shows that only bit 0 changed.
  ASSERT_EQ(board().readByte(GuestMemorySize - 1), 0xFF);
  ASSERT_TRUE(run({0xE6, 0xB1}));
  EXPECT_EQ(board().readByte(GuestMemorySize - 1), 0xFE);  // CF cleared
  EXPECT_EQ(regs().ax, 0x0300);
}

}  // namespace
