// The 16-colour planes without a card: every write mode with rotate, function, set/reset, bit
// mask and map mask against latches, both read modes, the register ports with the attribute
// flip-flop, what view() makes of the CRTC and attribute registers, and the version counter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMPlanarMemory.h"

namespace {

using TPlaneBytes = std::array<uint8_t, PlaneCount>;

// The fixture's planes: a mode-set register file, 80 bytes a line, no palette.
class PlanarMemory : public testing::Test {
 protected:
  // Every test gets a fresh fixture object, so planes, latches and registers start over here. 80
  // bytes a line becomes 40 in the CRTC offset register, which counts in units of two bytes.
  void SetUp() override { Planes.reset(80); }
  // Seeds the planes through setPlaneByte and not write(), so the current write mode, masks and
  // latches have no say in what is stored.
  void putPlanes(uint32_t offset, const TPlaneBytes& bytes) {
    for (int32_t plane = 0; plane < PlaneCount; ++plane)
      Planes.setPlaneByte(plane, offset, bytes[plane]);
  }
  // Looks at the planes with planeByte, because read() would reload the latches and so change what
  // a later write produces.
  TPlaneBytes planesAt(uint32_t offset) const {
    TPlaneBytes bytes{};
    for (int32_t plane = 0; plane < PlaneCount; ++plane)
      bytes[plane] = Planes.planeByte(plane, offset);
    return bytes;
  }
  // An index port, then its data port, as a program sets one register.
  void out(uint16_t indexPort, uint8_t index, uint8_t value) {
    // The index has to go out first: the data port, one above the index port, writes to whichever
    // register was selected last.
    Planes.writePort(indexPort, index);
    Planes.writePort(indexPort + 1, value);
  }
  uint8_t in(uint16_t port) {
    uint8_t value = 0;
    // readPort says through its return value whether it answers the port. A refusal fails the test
    // here without stopping it, and the caller then gets 0.
    EXPECT_TRUE(Planes.readPort(port, value)) << std::hex << port;
    return value;
  }

  TVMPlanarMemory Planes;
};

// ---- Write modes -------------------------------------------------------------------------

// Every row loads the latches with Latches by reading another offset, then writes Value over
// a byte that holds Before; planes the map mask leaves out keep Before. Expected is worked out
// by hand from the register definitions.
constexpr TPlaneBytes Latches = {0x0F, 0xF0, 0x55, 0xCC};
// Differs from Latches in all four planes, so a plane that was skipped can be told from one that
// was rewritten with its latch.
constexpr TPlaneBytes Before = {0x11, 0x22, 0x44, 0x88};

// The order of the steps shows in "rotates, then XORs": Rotate 1Ch is count 4 and function 3, so
// value 0Fh turns into F0h, and XOR with latches 0F F0 55 CC gives FF 00 A5 3C.
struct TWriteCase {
  const char* What;
  // Bits 0-1 pick the write mode. Bit 3 belongs to reads, so 0Ah must write just as 02h does.
  uint8_t Mode;            // GC 05h
  uint8_t Rotate;          // GC 03h: count in bits 0-2, function in bits 3-4
  // Bit n stands for plane n and is widened to a whole byte, 00h or FFh, before the function and
  // the bit mask apply.
  uint8_t SetReset;        // GC 00h
  // Chooses the planes that take set/reset in mode 0; the others take the rotated value. With
  // set/reset 06h and enable 03h, plane 0 gets 00h, plane 1 gets FFh, and plane 2 still gets the
  // value although its set/reset bit is 1.
  uint8_t EnableSetReset;  // GC 01h
  // A 1 bit takes the computed bit, a 0 bit the latch bit. Mask 0Fh, value AAh and latch F0h give
  // 0Ah | F0h = FAh.
  uint8_t BitMask;         // GC 08h
  uint8_t MapMask;         // SEQ 02h
  // Mode 2 uses only bits 0-3, one for each plane. Mode 3 rotates the value and ANDs it with the
  // bit mask to get the real mask: 0Fh rotated by 4 is F0h, with 3Ch that leaves 30h, so plane 0
  // becomes 30h | (0Fh & CFh) = 3Fh.
  uint8_t Value;
  TPlaneBytes Expected;
};

// clang-format off
const TWriteCase WriteCases[] = {
//  what                                     mode  rot   s/r   esr   mask  map   value  expected
  {"mode 0 replaces",                        0x00, 0x00, 0x00, 0x00, 0xFF, 0x0F, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5}},
  {"mode 0 rotates right by 3",              0x00, 0x03, 0x00, 0x00, 0xFF, 0x0F, 0x81, {0x30, 0x30, 0x30, 0x30}},
  {"mode 0 ANDs with the latches",           0x00, 0x08, 0x00, 0x00, 0xFF, 0x0F, 0x3C, {0x0C, 0x30, 0x14, 0x0C}},
  {"mode 0 ORs with the latches",            0x00, 0x10, 0x00, 0x00, 0xFF, 0x0F, 0x81, {0x8F, 0xF1, 0xD5, 0xCD}},
  {"mode 0 XORs with the latches",           0x00, 0x18, 0x00, 0x00, 0xFF, 0x0F, 0xFF, {0xF0, 0x0F, 0xAA, 0x33}},
  {"mode 0 rotates, then XORs",              0x00, 0x1C, 0x00, 0x00, 0xFF, 0x0F, 0x0F, {0xFF, 0x00, 0xA5, 0x3C}},
  {"mode 0 bit mask keeps latch bits",       0x00, 0x00, 0x00, 0x00, 0x0F, 0x0F, 0xAA, {0x0A, 0xFA, 0x5A, 0xCA}},
  {"mode 0 map mask skips planes 1 and 3",   0x00, 0x00, 0x00, 0x00, 0xFF, 0x05, 0x99, {0x99, 0x22, 0x99, 0x88}},
  {"mode 0 set/reset on every plane",        0x00, 0x00, 0x05, 0x0F, 0xFF, 0x0F, 0x12, {0xFF, 0x00, 0xFF, 0x00}},
  {"mode 0 set/reset on planes 0 and 1",     0x00, 0x00, 0x06, 0x03, 0xFF, 0x0F, 0x3C, {0x00, 0xFF, 0x3C, 0x3C}},
  {"mode 0 set/reset, XOR, bit mask",        0x00, 0x18, 0x05, 0x0F, 0x3C, 0x0F, 0x00, {0x33, 0xF0, 0x69, 0xCC}},
  {"mode 1 copies the latches",              0x01, 0x18, 0x0F, 0x0F, 0x0F, 0x0F, 0x00, {0x0F, 0xF0, 0x55, 0xCC}},
  {"mode 1 under the map mask",              0x01, 0x00, 0x00, 0x00, 0xFF, 0x0A, 0x00, {0x11, 0xF0, 0x44, 0xCC}},
  {"mode 2 spreads value bits to planes",    0x02, 0x00, 0x00, 0x00, 0xFF, 0x0F, 0x06, {0x00, 0xFF, 0xFF, 0x00}},
  {"mode 2 under the bit mask",              0x02, 0x00, 0x00, 0x00, 0x81, 0x0F, 0x09, {0x8F, 0x70, 0x54, 0xCD}},
  {"mode 2 XORs; read mode bit ignored",     0x0A, 0x18, 0x00, 0x00, 0xFF, 0x0F, 0x03, {0xF0, 0x0F, 0x55, 0xCC}},
  {"mode 2 ignores rotate and bits 4-7"   , 0x02, 0x02, 0x00, 0x00, 0xFF, 0x0F, 0xF1, {0xFF, 0x00, 0x00, 0x00}},
  {"mode 3 masks with the value",            0x03, 0x00, 0x0C, 0x00, 0xFF, 0x0F, 0xF0, {0x0F, 0x00, 0xF5, 0xFC}},
  {"mode 3 masks with rotated value & mask", 0x03, 0x04, 0x03, 0x00, 0x3C, 0x0F, 0x0F, {0x3F, 0xF0, 0x45, 0xCC}},
  {"mode 3 takes set/reset without enable",  0x03, 0x00, 0x05, 0x00, 0xFF, 0x0F, 0x81, {0x8F, 0x70, 0xD5, 0x4C}},
};
// clang-format on

class PlanarWriteModes : public PlanarMemory, public testing::WithParamInterface<TWriteCase> {};

// Runs one row of the table. The registers are set directly rather than through the ports, so a
// failure here points at the write logic and not at port decoding.
TEST_P(PlanarWriteModes, CombineTheValueWithTheLatches) {
  const TWriteCase& c = GetParam();
  constexpr uint32_t LatchSource = 0x0100, Target = 0x2345;
  putPlanes(LatchSource, Latches);
  putPlanes(Target, Before);
  // Only the side effect counts: the read fills the four latches. It has to follow the seeding,
  // and no other read may come before the write, or the latches would hold something other than
  // Latches.
  Planes.read(LatchSource);
  Planes.setGraphics(GcMode, c.Mode);
  Planes.setGraphics(GcDataRotate, c.Rotate);
  Planes.setGraphics(GcSetReset, c.SetReset);
  Planes.setGraphics(GcEnableSetReset, c.EnableSetReset);
  Planes.setGraphics(GcBitMask, c.BitMask);
  Planes.setSequencer(SeqMapMask, c.MapMask);
  Planes.write(Target, c.Value);
  EXPECT_EQ(planesAt(Target), c.Expected) << c.What;
  EXPECT_EQ(planesAt(LatchSource), Latches) << "the latches' source is only read";
}

// The rows become numbered instances, so the number in a test's name is the row's position in
// WriteCases, and What tells which row failed.
INSTANTIATE_TEST_SUITE_P(, PlanarWriteModes, testing::ValuesIn(WriteCases));

// An EGA blit: with write mode 1, every byte read from one place is written to another, all
// four planes at once, whatever the value written.
TEST_F(PlanarMemory, WriteMode1CopiesARowThroughTheLatches) {
  // The two ranges, 0050h-0077h and 1F40h-1F67h, do not overlap, so the copy cannot overwrite
  // bytes it has yet to read. The planes get values from separate ranges, which makes a mixed-up
  // plane visible.
  constexpr uint32_t From = 0x0050, To = 0x1F40, Bytes = 40;
  for (uint32_t i = 0; i < Bytes; ++i)
    putPlanes(From + i, {uint8_t(i), uint8_t(0x40 + i), uint8_t(0x80 + i), uint8_t(0xC0 + i)});
  out(VGAGraphicsIndexPort, GcMode, 0x01);
  out(VGAGraphicsIndexPort, GcBitMask, 0x00);  // mode 1 ignores it
  // A latch holds a single byte per plane, so reads and writes must alternate. Reading the whole
  // row first would leave only its last byte in the latches, to be written 40 times.
  for (uint32_t i = 0; i < Bytes; ++i) {
    Planes.read(From + i);
    Planes.write(To + i, 0x5A);
  }
  for (uint32_t i = 0; i < Bytes; ++i) {
    EXPECT_EQ(planesAt(To + i), planesAt(From + i)) << i;
    // Checks the source against its known value as well, since comparing source with target alone
    // would also pass if both had been spoilt in the same way.
    EXPECT_EQ(planesAt(From + i)[3], 0xC0 + i) << i;
  }
  EXPECT_EQ(planesAt(To + Bytes), TPlaneBytes{}) << "nothing past the row";
}

// Guest reads and writes use the offset modulo 64K: 10005h lands on 0005h and 30009h on 0009h.
// Direct access through setPlaneByte differs, as it drops such offsets.
TEST_F(PlanarMemory, OffsetsWrapAtTheWindowsEnd) {
  Planes.write(0x10005, 0x77);
  EXPECT_EQ(planesAt(0x0005), (TPlaneBytes{0x77, 0x77, 0x77, 0x77}));
  putPlanes(0x0009, {1, 2, 3, 4});
  Planes.setGraphics(GcReadMap, 2);
  EXPECT_EQ(Planes.read(0x30009), 3);
  // Read map 2 chose the returned byte, yet plane 3's latch is loaded too, and from the same
  // wrapped offset.
  EXPECT_EQ(Planes.latch(3), 4);
}

// ---- Read modes --------------------------------------------------------------------------

TEST_F(PlanarMemory, ReadMode0ReturnsTheSelectedPlaneAndLoadsEveryLatch) {
  constexpr TPlaneBytes Bytes = {0x11, 0x22, 0x44, 0x88};
  putPlanes(0x4000, Bytes);
  for (int32_t plane = 0; plane < PlaneCount; ++plane) {
    // Only bits 0-1 select the plane.
    out(VGAGraphicsIndexPort, GcReadMap, uint8_t(0xFC | plane));
    // For plane 2 the register holds FEh, whose low two bits are 2, so the read must return 44h.
    EXPECT_EQ(Planes.read(0x4000), Bytes[plane]) << plane;
    for (int32_t p = 0; p < PlaneCount; ++p) EXPECT_EQ(Planes.latch(p), Bytes[p]);
  }
}

// A result bit is 1 where the pixel equals the compare colour in all the planes that count. The
// pixel at bit 2 has 1, 0, 1, 0 in planes 0 to 3, which is colour 5, so comparing with 5 gives
// 04h.
TEST_F(PlanarMemory, ReadMode1SetsTheBitsWhoseColourMatches) {
  // Colours of the eight pixels, leftmost (bit 7) first: 0 4 2 6 1 5 3 7.
  constexpr TPlaneBytes Pixels = {0x0F, 0x33, 0x55, 0x00};
  putPlanes(0x0200, Pixels);
  out(VGAGraphicsIndexPort, GcMode, 0x08);
  struct {
    // Counted goes into the "don't care" register, where a 1 bit means that the plane is compared
    // and a 0 bit that it is ignored. With no plane compared, nothing can mismatch and the result
    // is FFh.
    uint8_t Compare, Counted, Expected;
  } const cases[] = {
      {0x05, 0x0F, 0x04},  // colour 5
      {0x00, 0x0F, 0x80},  // colour 0
      {0x07, 0x0F, 0x01},  // colour 7
      {0x08, 0x0F, 0x00},  // no pixel has plane 3
      {0x01, 0x01, 0x0F},  // plane 0 alone
      {0x05, 0x05, 0x05},  // planes 0 and 2 set: colours 5 and 7
      {0x08, 0x07, 0x80},  // plane 3 does not count, so colour 0 matches
      {0x0F, 0x00, 0xFF},  // no plane counts
  };
  for (const auto& c : cases) {
    Planes.setGraphics(GcColourCompare, c.Compare);
    Planes.setGraphics(GcColourDontCare, c.Counted);
    EXPECT_EQ(Planes.read(0x0200), c.Expected)
        << std::hex << "compare " << int(c.Compare) << " don't care " << int(c.Counted);
  }
  // The latches are loaded with the raw plane bytes in this read mode too, not with the comparison
  // result.
  for (int32_t p = 0; p < PlaneCount; ++p) EXPECT_EQ(Planes.latch(p), Pixels[p]);
}

// ---- Register ports ----------------------------------------------------------------------

TEST_F(PlanarMemory, IndexedRegistersReadBackThroughTheirPorts) {
  // Rows with ReadBack 0 select an index just past the end of a register file, or far past it: the
  // write is dropped and the read gives 0, while the index itself still reads back whole.
  struct {
    uint16_t IndexPort;
    uint8_t Index, Value;
    uint8_t ReadBack;  // 0 beyond the register file
  } const cases[] = {
      {VGASequencerIndexPort, SeqMapMask, 0xF3, 0xF3},  // unused bits kept
      {VGASequencerIndexPort, SeqMemoryMode, 0x0E, 0x0E},
      {VGASequencerIndexPort, 0x05, 0x12, 0x00},
      {VGAGraphicsIndexPort, GcBitMask, 0x3C, 0x3C},
      {VGAGraphicsIndexPort, GcSetReset, 0xA7, 0xA7},
      {VGAGraphicsIndexPort, 0x09, 0x12, 0x00},
      {VGACrtcIndexPort, CrtcCursorHigh, 0x07, 0x07},
      {VGACrtcIndexPort, CrtcLineCompare, 0x64, 0x64},
      {VGACrtcIndexPort, 0x19, 0x12, 0x00},
      {VGACrtcIndexPort, 0x3F, 0x12, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "port " << c.IndexPort << " index " << int(c.Index));
    out(c.IndexPort, c.Index, c.Value);
    EXPECT_EQ(in(c.IndexPort), c.Index);
    EXPECT_EQ(in(c.IndexPort + 1), c.ReadBack);
  }
  // Looked at after the whole table, so this also shows that the out-of-range writes did not spill
  // into the registers set before them.
  EXPECT_EQ(Planes.sequencer(SeqMapMask), 0xF3);
  EXPECT_EQ(Planes.graphics(GcBitMask), 0x3C);
  EXPECT_EQ(Planes.crtc(CrtcLineCompare), 0x64);

  // This register has no index and uses separate ports for writing and reading, so out() does not
  // fit it.
  Planes.writePort(VGAMiscWritePort, 0xE3);
  EXPECT_EQ(in(VGAMiscReadPort), 0xE3);
  uint8_t value = 0;
  // These ports are asked directly because in() would count a refusal as a failure; here false is
  // the right answer.
  for (const uint16_t other : {0x3C2, 0x3C8, 0x3DA, 0x3B4})
    EXPECT_FALSE(Planes.readPort(other, value)) << std::hex << other;
}

// The attribute controller: 3C0h takes an index, then data, then an index again; reads of
// 3C0h and 3C1h leave the flip-flop alone, resetFlipFlop makes the next write an index.
TEST(PlanarAttributes, FlipFlopSendsIndexThenDataIntoPaletteAndRegisters) {
  // Declared before the planes, which are given its address, so that it is destroyed after them.
  TVMVideoPalette palette;
  TVMPlanarMemory planes{&palette};
  planes.reset(80);
  const auto in = [&planes](uint16_t port) {
    uint8_t value = 0;
    EXPECT_TRUE(planes.readPort(port, value));
    return value;
  };

  // Puts the flip-flop into a known state: the next byte written to the port is an index.
  planes.resetFlipFlop();
  planes.writePort(VGAAttributePort, 0x05);
  EXPECT_EQ(in(VGAAttributePort), 0x05);
  EXPECT_EQ(in(VGAAttributeReadPort), 0x05) << "identity palette";
  // Taken as data for index 5 although two reads came in between. If a read moved the flip-flop,
  // 2Ah would be taken as an index instead.
  planes.writePort(VGAAttributePort, 0x2A);
  EXPECT_EQ(palette.paletteRegister(5), 0x2A);
  EXPECT_EQ(planes.attribute(5), 0x2A);

  // Index with the palette address source, data of 8 bits cut to the palette's 6.
  planes.writePort(VGAAttributePort, 0x23);
  // Index 23h is register 3 with bit 5 set. Bit 5 takes no part in choosing the register but reads
  // back with the index, while data FFh is cut to 3Fh.
  planes.writePort(VGAAttributePort, 0xFF);
  EXPECT_EQ(palette.paletteRegister(3), 0x3F);
  EXPECT_EQ(in(VGAAttributePort), 0x23);
  EXPECT_EQ(in(VGAAttributeReadPort), 0x3F);

  // The overscan colour is the palette's entry 16.
  planes.writePort(VGAAttributePort, 0x31);
  // Index 31h is 11h with the source bit 20h, and register 11h is kept as the palette's entry 16.
  planes.writePort(VGAAttributePort, 0x09);
  EXPECT_EQ(palette.paletteRegister(16), 0x09);
  EXPECT_EQ(in(VGAAttributeReadPort), 0x09);

  // Registers 10h-14h stay in the attribute controller.
  struct {
    uint8_t Index, Value;
  } const registers[] = {
      {AcModeControl, 0x21}, {AcPlaneEnable, 0x05}, {AcPanning, 0x03}, {AcColourSelect, 0x0C}};
  for (const auto& r : registers) {
    planes.writePort(VGAAttributePort, r.Index);
    planes.writePort(VGAAttributePort, r.Value);
    planes.writePort(VGAAttributePort, r.Index);
    EXPECT_EQ(in(VGAAttributeReadPort), r.Value) << std::hex << int(r.Index);
    EXPECT_EQ(planes.attribute(r.Index), r.Value);
    // The third write of the round was an index, so the flip-flop now expects data. Without this
    // reset the next round's index would be stored as the value of the current register.
    planes.resetFlipFlop();
  }
  // Apart from entries 3 and 5, set above, the palette must still be the identity. A write to
  // 10h-14h that lost its bit 4 would show up here in entries 0-4.
  for (int i = 0; i < 16; ++i) {
    if (i == 3 || i == 5) continue;
    EXPECT_EQ(palette.paletteRegister(uint8_t(i)), i) << i;
  }

  // An index written, then the flip-flop reset: the next byte is an index again.
  planes.writePort(VGAAttributePort, AcPanning);
  planes.resetFlipFlop();
  planes.writePort(VGAAttributePort, AcPlaneEnable);
  EXPECT_EQ(in(VGAAttributePort), AcPlaneEnable);
  planes.writePort(VGAAttributePort, 0x0F);
  EXPECT_EQ(planes.attribute(AcPlaneEnable), 0x0F);
  // Still the value from the loop: had the byte after the reset been taken as data, panning would
  // now hold AcPlaneEnable's index.
  EXPECT_EQ(planes.attribute(AcPanning), 0x03);
}

// ---- What the picture reads --------------------------------------------------------------

TEST_F(PlanarMemory, ViewFollowsTheCrtcAndAttributeRegisters) {
  // A default view is the one that reset(40) gives, so after reset(80) only the line length
  // differs.
  TVMPlanarView expected;
  expected.LineBytes = 80;
  EXPECT_EQ(Planes.view(), expected) << "as after reset(80)";

  // The steps build on one another and cannot be reordered, since each one changes the running
  // expected view by one field. The line compare is put together from three registers: low byte
  // 5Ah with bits 8 and 9 still set is 35Ah, clearing overflow bit 4 gives 25Ah, clearing max scan
  // line bit 6 gives 05Ah, and setting overflow bit 4 again gives 15Ah.
  struct {
    const char* What;
    bool Crtc;  // else an attribute register
    uint8_t Index, Value;
    // Edits the expected view in place. Register bits outside the field must vanish: panning 0Dh
    // gives 5 from bits 0-2, and plane enable 35h gives 5 from bits 0-3.
    void (*Expect)(TVMPlanarView&);
  } const steps[] = {
      {"start high", true, CrtcStartHigh, 0x12, [](TVMPlanarView& v) { v.StartAddress = 0x1200; }},
      {"start low", true, CrtcStartLow, 0x34, [](TVMPlanarView& v) { v.StartAddress = 0x1234; }},
      {"offset", true, CrtcOffset, 0x2A, [](TVMPlanarView& v) { v.LineBytes = 0x54; }},
      {"line compare low", true, CrtcLineCompare, 0x5A,
       [](TVMPlanarView& v) { v.LineCompare = 0x35A; }},
      {"overflow without bit 4", true, CrtcOverflow, 0xEF,
       [](TVMPlanarView& v) { v.LineCompare = 0x25A; }},
      {"max scan line without bit 6", true, CrtcMaxScanLine, 0xBF,
       [](TVMPlanarView& v) { v.LineCompare = 0x05A; }},
      {"overflow bit 4 alone", true, CrtcOverflow, 0x10,
       [](TVMPlanarView& v) { v.LineCompare = 0x15A; }},
      {"panning", false, AcPanning, 0x0D, [](TVMPlanarView& v) { v.Panning = 5; }},
      {"plane enable", false, AcPlaneEnable, 0x35, [](TVMPlanarView& v) { v.PlaneEnable = 5; }},
      {"split part not panned", false, AcModeControl, 0x21,
       [](TVMPlanarView& v) { v.PanBelowSplit = false; }},
  };
  for (const auto& s : steps) {
    const uint32_t version = Planes.version();
    if (s.Crtc) {
      out(VGACrtcIndexPort, s.Index, s.Value);
    } else {
      Planes.resetFlipFlop();
      Planes.writePort(VGAAttributePort, s.Index);
      Planes.writePort(VGAAttributePort, s.Value);
    }
    s.Expect(expected);
    EXPECT_EQ(Planes.view(), expected) << s.What;
    // Compared for inequality only, so nothing here relies on how far or in which direction the
    // counter moves.
    EXPECT_NE(Planes.version(), version) << s.What;
  }

  Planes.reset(40);
  expected = TVMPlanarView{};
  EXPECT_EQ(Planes.view(), expected) << "reset puts every field back";
}

TEST_F(PlanarMemory, ResetRestoresTheModeSetRegistersAndClearsTheLatches) {
  putPlanes(0x10, {1, 2, 3, 4});
  Planes.read(0x10);
  // Fills all nine graphics registers and, below, all five sequencer registers with a value that
  // none of them has after a reset, so one that reset() misses stands out.
  for (uint8_t i = 0; i < 9; ++i) Planes.setGraphics(i, 0xAA);
  for (uint8_t i = 0; i < 5; ++i) Planes.setSequencer(i, 0xAA);
  Planes.reset(80);
  for (int32_t p = 0; p < PlaneCount; ++p) EXPECT_EQ(Planes.latch(p), 0);
  EXPECT_EQ(planesAt(0x10), (TPlaneBytes{1, 2, 3, 4})) << "planes are kept";
  EXPECT_EQ(Planes.sequencer(SeqMapMask), 0x0F);
  EXPECT_EQ(Planes.sequencer(SeqMemoryMode), 0x06);
  const uint8_t graphics[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF};
  for (uint8_t i = 0; i < 9; ++i) EXPECT_EQ(Planes.graphics(i), graphics[i]) << int(i);
  EXPECT_EQ(Planes.crtc(CrtcOffset), 40);
  EXPECT_EQ(Planes.attribute(AcModeControl), 0x01);
  // So a plain write fills all four planes.
  Planes.write(0x20, 0x3C);
  EXPECT_EQ(planesAt(0x20), (TPlaneBytes{0x3C, 0x3C, 0x3C, 0x3C}));
}

// The steps share one set of planes and run in order: "the same write again" leaves the version
// alone only because the step before it already stored 80h.
TEST_F(PlanarMemory, VersionMovesWhenThePictureMayHaveChanged) {
  struct {
    const char* What;
    bool Moves;
    void (*Act)(TVMPlanarMemory&);
  } const steps[] = {
      {"a write", true, [](TVMPlanarMemory& m) { m.write(0x100, 0x80); }},
      {"the same write again", false, [](TVMPlanarMemory& m) { m.write(0x100, 0x80); }},
      {"a read", false, [](TVMPlanarMemory& m) { m.read(0x100); }},
      {"a write with the map mask 0", false,
       [](TVMPlanarMemory& m) {
         // With no plane enabled nothing is stored, so the version must stay put, and so must it
         // for the two mask changes. The mask is put back for the steps that follow.
         m.setSequencer(SeqMapMask, 0x00);
         m.write(0x100, 0x01);
         m.setSequencer(SeqMapMask, 0x0F);
       }},
      {"a write into plane 3 alone", true,
       [](TVMPlanarMemory& m) {
         // Plane 3 holds 80h from the first step, so storing 01h is a real change, and a change in
         // a single plane is enough to move the version.
         m.setSequencer(SeqMapMask, 0x08);
         m.write(0x100, 0x01);
         m.setSequencer(SeqMapMask, 0x0F);
       }},
      {"setPlaneByte", true, [](TVMPlanarMemory& m) { m.setPlaneByte(2, 0xFFFF, 0x42); }},
      {"the cursor position", false, [](TVMPlanarMemory& m) { m.setCrtc(CrtcCursorLow, 0x50); }},
      {"the start address", true, [](TVMPlanarMemory& m) { m.setCrtc(CrtcStartLow, 0x50); }},
      {"the colour select", false, [](TVMPlanarMemory& m) { m.setAttribute(AcColourSelect, 1); }},
      {"the panning", true, [](TVMPlanarMemory& m) { m.setAttribute(AcPanning, 2); }},
      {"clearPlanes", true, [](TVMPlanarMemory& m) { m.clearPlanes(); }},
  };
  for (const auto& s : steps) {
    const uint32_t version = Planes.version();
    s.Act(Planes);
    EXPECT_EQ(Planes.version() != version, s.Moves) << s.What;
  }
  EXPECT_EQ(planesAt(0xFFFF), TPlaneBytes{}) << "cleared";
}

// ---- Direct plane access -----------------------------------------------------------------

TEST_F(PlanarMemory, CopyPlanesWrapsAtThePlanesEndWordsOrBytes) {
  // The offset / 256 term keeps the pattern from repeating every 256 bytes, and the plane term
  // sets the planes apart. Plane 1 at 0100h gives 1792 + 1 + 61 = 1854, which is 62 in a byte.
  const auto pattern = [](int32_t plane, uint32_t offset) {
    return uint8_t(offset * 7 + offset / 256 + plane * 61);
  };
  for (int32_t plane = 0; plane < PlaneCount; ++plane)
    for (uint32_t offset = 0; offset < PlaneBytes; ++offset)
      Planes.setPlaneByte(plane, offset, pattern(plane, offset));

  // Covers aligned and odd starts, odd lengths, an empty copy and the wrap: from FFF3h, 40 bytes
  // are 13 up to the plane's end and 27 from its start. 1FFFDh is first brought down to FFFDh.
  struct {
    uint32_t Offset, Bytes;
  } const cases[] = {
      {0x0000, 64}, {0x0003, 29}, {0xFFF3, 40}, {0xFFF8, 16}, {0x1FFFD, 11}, {0x1235, 1}, {0, 0},
  };
  for (const auto& c : cases) {
    // One extra byte of EEh after each buffer shows an overrun, and also keeps the buffers from
    // being empty in the zero-length case.
    std::vector<std::vector<uint8_t>> bytes(PlaneCount, std::vector<uint8_t>(c.Bytes + 1, 0xEE));
    uint8_t* const out[PlaneCount] = {bytes[0].data(), bytes[1].data(), bytes[2].data(),
                                      bytes[3].data()};
    Planes.copyPlanes(c.Offset, c.Bytes, out);
    for (int32_t plane = 0; plane < PlaneCount; ++plane) {
      for (uint32_t i = 0; i < c.Bytes; ++i)
        ASSERT_EQ(bytes[plane][i], pattern(plane, (c.Offset + i) % PlaneBytes))
            << std::hex << "offset " << c.Offset << " plane " << plane << " byte " << i;
      EXPECT_EQ(bytes[plane][c.Bytes], 0xEE) << "nothing past `bytes`";
    }
  }

  // Direct access checks its range instead of wrapping: a plane outside 0-3 or an offset from 64K
  // up reads as 0.
  EXPECT_EQ(Planes.planeByte(4, 0), 0);
  EXPECT_EQ(Planes.planeByte(-1, 0), 0);
  EXPECT_EQ(Planes.planeByte(0, PlaneBytes), 0);
  Planes.setPlaneByte(0, PlaneBytes, 0x99);  // dropped, not wrapped
  EXPECT_EQ(Planes.planeByte(0, 0), pattern(0, 0));
}

}  // namespace
