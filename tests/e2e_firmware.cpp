// End-to-end tests of the built firmware images: the vector table and BIOS data area a
// guest finds after loading, and the guest program tests/guest/vectors.asm, which calls
// every service both with INT n and through the vector table and must get the same answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "E2EMachine.h"

namespace {

constexpr uint32_t BiosBlock = 0xF0000;

struct TDataField {
  const char* Name;
  uint32_t Address;
  int Width;  // bytes
  uint32_t Value;
};

// What DOS kernels and programs read straight from the data area, matching the devices.
constexpr TDataField DataFields[] = {
    {"equipment word (INT 11h): one diskette drive", 0x410, 2, 0x0021},
    {"memory size in KB (INT 12h)", 0x413, 2, 0x027F},
    {"shift flags", 0x417, 1, 0x00},
    {"keyboard buffer head", 0x41A, 2, 0x041E},
    {"keyboard buffer tail", 0x41C, 2, 0x041E},
    {"diskette status", 0x441, 1, 0x00},
    {"video mode", 0x449, 1, 0x03},
    {"columns", 0x44A, 2, 80},
    {"page size", 0x44C, 2, 4000},
    {"page 0 cursor: column 0, row 5", 0x450, 2, 0x0500},
    {"cursor shape 6-7", 0x460, 2, 0x0607},
    {"active page", 0x462, 1, 0},
    {"CRT controller port", 0x463, 2, 0x03D4},
    {"break flag", 0x471, 1, 0},
    {"keyboard buffer start", 0x480, 2, 0x001E},
    {"keyboard buffer end", 0x482, 2, 0x003E},
    {"rows - 1", 0x484, 1, 24},
    {"character height", 0x485, 2, 16},
    {"keyboard mode: enhanced", 0x496, 1, 0x10},
};

class FirmwareTest : public ::testing::Test {
 protected:
  // Any disk will do: these tests look at memory before the first instruction.
  TE2EMachine M{std::vector<uint8_t>(512, 0)};
  uint32_t vectorAddress(int v) {
    return M.board().readWord(v * 4 + 2) * 16u + M.board().readWord(v * 4);
  }
};

TEST_F(FirmwareTest, DataAreaHoldsWhatThePCBiosKeepsThere) {
  for (const TDataField& f : DataFields) {
    uint32_t value = f.Width == 1 ? M.board().readByte(f.Address) : M.board().readWord(f.Address);
    EXPECT_EQ(value, f.Value) << f.Name << " at " << std::hex << f.Address;
  }
}

TEST_F(FirmwareTest, EveryVectorPointsIntoTheHandlerBlock) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(M.board().readWord(v * 4 + 2), 0xF000) << "vector " << v;
    EXPECT_LT(M.board().readWord(v * 4), 0x400) << "vector " << v;
  }
  // Vectors without a service of their own end in IRET at once.
  for (int v : {0x00, 0x05, 0x1C, 0x21, 0x4A, 0x70, 0xFF})
    EXPECT_EQ(M.board().readByte(vectorAddress(v)), 0xCF) << "vector " << v;
}

TEST_F(FirmwareTest, DataVectorsPointAtTheirTables) {
  const uint8_t diskette[] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
  for (size_t i = 0; i < sizeof diskette; ++i)
    EXPECT_EQ(M.board().readByte(vectorAddress(0x1E) + i), diskette[i]) << "byte " << i;
  for (int v : {0x1F, 0x43}) {
    EXPECT_GE(vectorAddress(v), BiosBlock) << v;
    EXPECT_LE(vectorAddress(v) + 0x80, BiosBlock + 0x400) << v;
  }
}

// One check of vectors.asm: the values both calls must return (unset: not checked).
struct TVectorCase {
  const char* Name;
  bool Direct = true;  // false: called through the vector only
  std::optional<uint16_t> AX = {}, BX = {}, CX = {}, DX = {}, DI = {}, ES = {};
  std::optional<bool> CF = {}, ZF = {};
};

const TVectorCase VectorCases[] = {
    {.Name = "INT 13h read sector 1", .AX = 0x0001, .CF = false},
    {.Name = "INT 13h read sector 19", .AX = 0x0401, .CF = true},
    {.Name = "INT 13h drive parameters",
     .AX = 0x0000,
     .BX = 0x0004,
     .CX = 0x4F12,
     .DX = 0x0101,
     .DI = 0x0200,
     .ES = 0xF000,
     .CF = false},
    {.Name = "INT 13h parameters of drive 80h", .AX = 0x0100, .CF = true},
    {.Name = "INT 16h check key, key waiting", .AX = 0x1E61, .ZF = false},
    {.Name = "INT 16h read key", .AX = 0x1E61},
    {.Name = "INT 16h check key, buffer empty", .AX = 0x0100, .ZF = true},
    {.Name = "INT 16h shift flags, no key held", .AX = 0x0200},
    {.Name = "INT 15h extended memory", .AX = 0x0300, .CF = false},
    {.Name = "INT 15h A20 support", .AX = 0x0003, .BX = 0x0003, .CF = false},
    {.Name = "INT 15h EISA", .AX = 0x8600, .CF = true},
    {.Name = "INT 15h C0h unsupported", .AX = 0x8600, .CF = true},
    {.Name = "INT 15h 2401h unsupported", .AX = 0x8601, .CF = true},
    {.Name = "INT 1Ah read time", .AX = 0x0200, .CX = 0x1234, .DX = 0x5600, .CF = false},
    {.Name = "INT 1Ah alarm", .AX = 0x0600, .CF = true},
    {.Name = "INT 1Ah 0Ah refused by the handler", .Direct = false, .AX = 0x0A00, .CF = true},
    {.Name = "INT 11h equipment, CF kept", .AX = 0x0021, .CF = true},
    {.Name = "INT 12h memory size, CF kept", .AX = 0x027F, .CF = true},
    {.Name = "INT 10h display mode", .AX = 0x5003, .BX = 0x0000},
    {.Name = "INT 10h cursor", .AX = 0x0300, .CX = 0x0607, .DX = 0x0500},
    {.Name = "INT 14h does nothing", .AX = 0x0000, .CF = true},
    {.Name = "INT 17h does nothing", .AX = 0x0000, .CF = true},
};

constexpr uint32_t ResultsAddress = 0x600;
constexpr uint32_t BootCountAddress = 0x5F0;
constexpr uint32_t RebootDLAddress = 0x5F2;
constexpr uint32_t DoneAddress = 0x5FE;
constexpr uint32_t ReadBufferAddress = 0x9000;
constexpr uint16_t FlagCF = 0x0001, FlagZF = 0x0040, FlagIF = 0x0200;

struct TCallResult {
  uint16_t AX, BX, CX, DX, DI, ES, Flags;
};

TEST(FirmwareVectorTest, CallsThroughTheVectorTableMatchINTn) {
  const std::vector<uint8_t> program = readBuiltFile("tests/guest/vectors.bin");
  ASSERT_GE(program.size(), 1024u) << "tests/guest/vectors.bin was not built";
  TE2EMachine m(program);
  // Two key words wait before the first instruction; each also raises interrupt 9
  // through the vector table.
  m.machine().keyBoardInterface()->handleChar('a', makeKeyLParam(0x1E));
  m.machine().keyBoardInterface()->handleChar('a', makeKeyLParam(0x1E));
  ASSERT_TRUE(m.runUntil([&] { return m.board().readWord(DoneAddress) == 0x4B4F; }, 200'000))
      << "the guest program did not finish; halted: " << m.cpu().isHalted();

  auto result = [&](size_t check, int path) {
    uint32_t a = ResultsAddress + static_cast<uint32_t>(check) * 28 + path * 14;
    return TCallResult{m.board().readWord(a),     m.board().readWord(a + 2),
                       m.board().readWord(a + 4), m.board().readWord(a + 6),
                       m.board().readWord(a + 8), m.board().readWord(a + 10),
                       m.board().readWord(a + 12)};
  };
  for (size_t i = 0; i < std::size(VectorCases); ++i) {
    const TVectorCase& c = VectorCases[i];
    SCOPED_TRACE(c.Name);
    const TCallResult direct = result(i, 0), vector = result(i, 1);
    auto expect = [](const std::optional<uint16_t>& want, uint16_t got, const char* reg) {
      if (want) {
        EXPECT_EQ(got, *want) << reg;
      }
    };
    for (const TCallResult& r : c.Direct ? std::vector{direct, vector} : std::vector{vector}) {
      expect(c.AX, r.AX, "AX");
      expect(c.BX, r.BX, "BX");
      expect(c.CX, r.CX, "CX");
      expect(c.DX, r.DX, "DX");
      expect(c.DI, r.DI, "DI");
      expect(c.ES, r.ES, "ES");
      if (c.CF) {
        EXPECT_EQ((r.Flags & FlagCF) != 0, *c.CF) << "CF";
      }
      if (c.ZF) {
        EXPECT_EQ((r.Flags & FlagZF) != 0, *c.ZF) << "ZF";
      }
    }
    if (c.Direct) {
      EXPECT_EQ(vector.AX, direct.AX);
      EXPECT_EQ(vector.BX, direct.BX);
      EXPECT_EQ(vector.CX, direct.CX);
      EXPECT_EQ(vector.DX, direct.DX);
      EXPECT_EQ(vector.DI, direct.DI);
      EXPECT_EQ(vector.ES, direct.ES);
      EXPECT_EQ(vector.Flags & (FlagCF | FlagZF), direct.Flags & (FlagCF | FlagZF));
    }
    // The handlers give the caller back its own interrupt flag.
    EXPECT_TRUE(vector.Flags & FlagIF);
  }

  // Both sector reads brought the boot sector to the buffer.
  for (uint32_t i = 0; i < 512; ++i)
    ASSERT_EQ(m.board().readByte(ReadBufferAddress + i), program[i]) << "byte " << i;
  // INT 19h read the boot sector again and started it with DL = drive 0.
  EXPECT_EQ(m.board().readByte(BootCountAddress), 2);
  EXPECT_EQ(m.board().readByte(RebootDLAddress), 0);
}

TEST(FirmwareBootTest, BootstrapReportsADiskWithoutSignature) {
  // The boot sector calls INT 19h (CD 19) on a disk whose first sector lacks 55AAh.
  std::vector<uint8_t> disk(512, 0);
  disk[0] = 0xCD;
  disk[1] = 0x19;
  TE2EMachine m(disk);
  ASSERT_TRUE(
      m.runUntilScreenHas("No boot signature on the diskette. Press a key to retry.", 100'000))
      << m.screen();
  EXPECT_FALSE(m.cpu().isHalted());
}

}  // namespace
