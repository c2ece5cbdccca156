// The clocks one instruction costs, against Intel's published 8086 timings (the 80186's for
// the instructions it added) with the four clocks more an 8088 (80188) takes for every word
// its 8-bit bus moves: each figure is written out from the datasheet's numbers (instruction
// + effective address + 4 per word transfer, the prefixes, the repetitions, the shift
// count, the interrupt entered), never taken from the opcode table. Every row runs through
// the single step and through a decoded block, which must count the same. Then the
// interrupts no instruction names: a hardware request and the trap after a traced
// instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

// Short names for the flag masks, so that a table row can set the condition its timing depends on:
// ZF takes the JZ, OF takes the INTO, DF runs a string instruction downwards. IF and TF serve the
// interrupt cases further down.
constexpr uint16_t ZF = FlagZF, OF = FlagOF, DF = FlagDF, IF = FlagIF, TF = FlagTF;
constexpr auto I86 = TVMCpuModel::I8086, I186 = TVMCpuModel::I80186;

// Every interrupt the rows may enter goes to an IRET at 0000:0600.
constexpr uint8_t Vectors[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x06, 0x09, 0x21};

// A complete machine with known registers, memory and vectors, built anew for each measurement.
// The members are destroyed in reverse order, so the processor goes before the board whose pointer
// it was given, and the host scope outlives both.
struct TMachine {
  THostScope Scope;
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;

  explicit TMachine(TVMCpuModel model) {
    // The model is set before any code is loaded or run, so the single step and the decoded block
    // both work for the processor the row asks for.
    Cpu.setModel(model);
    Cpu.attachMainBoard(&Board);
    // CFh is IRET. The figures end at the entry to the handler: INT 21h is 51 + 5 * 4 = 71,
    // without the 24 + 3 * 4 an IRET would add if it ran in the same step.
    Board.getMemory()[0x0600] = 0xCF;
    // A vector is an offset word followed by a segment word, so vector 21h fills 0084h and 0086h.
    // The comma makes both writes the body of the loop.
    for (uint8_t v : Vectors) Board.writeWord(v * 4, 0x0600), Board.writeWord(v * 4 + 2, 0);
    // DS = ES = SS = 0. The operands at BX, SI and DI (and the stack) are zero words: AX
    // lies above BOUND's limits, and AL differs from every byte SCAS looks at.
    TVMRegister& r = Cpu.FVMRegister;
    // Several rows rest on these values. BL is 0, so DIV BL enters INT 0 and MUL BL gets the
    // lowest figure of its range. BX points at a zero word, which does the same for IDIV and MUL
    // on [bx]. AL is 34h and the bytes at DI are 0, so REPE SCASB stops after one comparison (9 +
    // 15 = 24) while REPNE SCASB uses up CX = 3 (9 + 15 * 3 = 54). Changing a value here can
    // change the clocks of rows that never name the register.
    r.ax = 0x1234, r.bx = 0x1000, r.dx = 0x00F0, r.bp = 0x0800;
    // SI and DI point at equal zero words, so REPE CMPSW runs through its whole count. The stack
    // lies below the code at 7C00h and grows away from it. RET, RETF and IRET pop zeros and land
    // at 0000:0000, which does no harm because the measurement ends with that instruction.
    r.si = 0x2000, r.di = 0x3000, r.sp = 0x7000;
  }
  // Puts the bytes at 0000:7C00, where a new processor starts; the constructor leaves CS and IP
  // alone for that reason. Call it before the first step: each test loads once into a fresh
  // machine, so no block decoded earlier can stand for the new bytes.
  void load(const std::vector<uint8_t>& code) {
    std::memcpy(Board.getMemory() + 0x7C00, code.data(), code.size());
  }
};

// One row of the table, filled by position. The three members with defaults come last so that most
// rows can leave them out; a row that needs a later one must write those before it too, as the
// 80186 rows do with 0, 0, I186.
struct TClockCase {
  // A label for the test output. Nothing assembles it, so it has to be kept in step with Code by
  // hand.
  const char* Asm;
  std::vector<uint8_t> Code;  // at 0000:7C00
  // The whole cost of the step, with prefixes, repetitions and any interrupt entered. ADD
  // [BX+SI],AX reads and writes back a word, so it is 16 + 7 + 2 * 4 = 31.
  uint64_t Clocks;            // the 8088's: Intel's 8086 figure + 4 per word transfer
  // Shown when a row fails; no check is computed from it.
  const char* Figure;         // what the figure is made of
  // Repetition count, loop count or, through CL, shift count. The default matters as well: the
  // taken JCXZ row relies on CX being 0.
  uint16_t CX = 0;
  // Added to 0002h before the run. With the default, ZF and OF are clear, so JZ and INTO fall
  // through, and string instructions move upwards.
  uint16_t Flags = 0;
  // Rows for the added instructions must name I186. So must the undefined opcode 63h, whose figure
  // is the entry to INT 6: 51 + 5 * 4 = 71.
  TVMCpuModel Model = I86;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TClockCase. Without it a failing row would be shown as raw bytes instead of its label.
void PrintTo(const TClockCase& c, std::ostream* os) {
  *os << c.Asm;
}

// Keeps no state of its own: clocks() builds the machine, so the two measurements of a row cannot
// influence each other.
class InstructionCycles : public ::testing::TestWithParam<TClockCase> {
 protected:
  // Returns the clocks that run adds to the processor's counter. The caller passes the way of
  // executing, and run must carry out exactly the one instruction under test, since everything it
  // executes is counted.
  template <typename Run>
  uint64_t clocks(const TClockCase& c, Run run) {
    // A machine cannot be used for a second measurement: after REP MOVSB, CX would be 0 and IP
    // past the code, so the 9 + 17 * 5 = 94 clocks would not come out again.
    TMachine m(c.Model);
    m.load(c.Code);
    // Set for every row, zero included, because the constructor of TMachine gives CX no value.
    m.Cpu.FVMRegister.cx = c.CX;
    // Bit 1 of FLAGS is set on an 8086 whatever the program does, hence the 0002h. The whole word
    // is replaced, so TF and IF stay clear unless a row asks for them, and no trap or hardware
    // request can add its entry to the figure. The cast is there because the OR yields an int.
    m.Cpu.setFlagsWord(static_cast<uint16_t>(0x0002 | c.Flags));
    // Read after the set-up, so that the difference covers the run alone.
    const uint64_t before = m.Cpu.cycles();
    run(m.Cpu);
    // An instruction reported as unhandled stops the processor, and its count would mean nothing.
    // The HLT row passes through here too, so waiting in a HLT must not show as halted. EXPECT is
    // used because the fatal ASSERT form cannot stand in a function that returns a value.
    EXPECT_FALSE(m.Cpu.isHalted());
    return m.Cpu.cycles() - before;
  }
};

// Both ways of running are compared with the published figure and not with each other, so a
// mistake they share still fails the row.
TEST_P(InstructionCycles, AsIntelPublishes) {
  const TClockCase& c = GetParam();
  // One step takes in the prefixes, all the repetitions and the interrupt an instruction causes.
  // REP STOSW with CX = 4 must therefore show 9 + (10 + 4) * 4 = 65 after a single call.
  EXPECT_EQ(clocks(c, [](TVMCentreProcessorUnit& cpu) { cpu.step(); }), c.Clocks)
      << c.Asm << ": " << c.Figure << " (single step)";
  // The argument 1 has to hold the run to the instruction under test; a second one from the bytes
  // behind it would add its own clocks and fail the row.
  EXPECT_EQ(clocks(c, [](TVMCentreProcessorUnit& cpu) { cpu.stepBlock(1); }), c.Clocks)
      << c.Asm << ": " << c.Figure << " (decoded block)";
}

// EA: displacement 6; base or index 5; base or index + displacement 9; BX+SI or BP+DI 7,
// BX+DI or BP+SI 8, with a displacement 11 and 12; a segment override 2 more.
// clang-format off
const TClockCase ClockCases[] = {
  // ALU
  {"add ax,bx",            {0x01, 0xD8},              3,               "reg,reg 3"},
  {"add [bx+si],ax",       {0x01, 0x00},              16 + 7 + 2 * 4,  "mem,reg 16+EA"},
  {"add al,[bx+si]",       {0x02, 0x00},              9 + 7,           "reg,mem 9+EA, a byte"},
  {"add ax,[bx+si]",       {0x03, 0x00},              9 + 7 + 4,       "reg,mem 9+EA, a word"},
  {"add ax,5",             {0x05, 0x05, 0x00},        4,               "acc,imm 4"},
  {"add bx,5",             {0x83, 0xC3, 0x05},        4,               "reg,imm 4"},
  {"add word [bx],5",      {0x83, 0x07, 0x05},        17 + 5 + 2 * 4,  "mem,imm 17+EA"},
  {"cmp word [bx],5",      {0x83, 0x3F, 0x05},        10 + 5 + 4,      "CMP mem,imm 10+EA"},
  {"cmp [bx],ax",          {0x39, 0x07},              9 + 5 + 4,       "CMP mem,reg 9+EA"},
  {"test [bx],ax",         {0x85, 0x07},              9 + 5 + 4,       "TEST mem,reg 9+EA"},
  {"inc ax",               {0x40},                    2,               "INC reg16 2"},
  {"inc word [bx]",        {0xFF, 0x07},              15 + 5 + 2 * 4,  "INC mem 15+EA"},
  {"neg ax",               {0xF7, 0xD8},              3,               "NEG reg 3"},
  {"not byte [bx]",        {0xF6, 0x17},              16 + 5,          "NOT mem 16+EA, a byte"},
  {"cbw",                  {0x98},                    2,               "CBW 2"},
  {"cwd",                  {0x99},                    5,               "CWD 5"},
  {"daa",                  {0x27},                    4,               "DAA 4"},
  {"aam",                  {0xD4, 0x0A},              83,              "AAM 83"},
  {"aad",                  {0xD5, 0x0A},              60,              "AAD 60"},
  {"mul bl",               {0xF6, 0xE3},              70,              "MUL reg8 70-77"},
  {"mul word [bx]",        {0xF7, 0x27},              124 + 5 + 4,     "MUL mem16 124-139+EA"},
  {"div bl (bl = 0)",      {0xF6, 0xF3},              80 + 51 + 5 * 4, "DIV reg8 80, INT 0 51"},
  {"idiv word [bx] (0)",   {0xF7, 0x3F},              171 + 5 + 4 + 51 + 5 * 4,
   "IDIV mem16 171+EA, INT 0 51"},
  // moves and every kind of effective address
  {"mov ax,bx",            {0x89, 0xD8},              2,               "MOV reg,reg 2"},
  {"mov ax,1234h",         {0xB8, 0x34, 0x12},        4,               "MOV reg,imm 4"},
  {"mov ax,[1234h] (A1)",  {0xA1, 0x34, 0x12},        10 + 4,          "MOV acc,mem 10"},
  {"mov al,[1234h] (A0)",  {0xA0, 0x34, 0x12},        10,              "MOV acc,mem 10, a byte"},
  {"mov [bx],ax",          {0x89, 0x07},              9 + 5 + 4,       "MOV mem,reg 9+EA"},
  {"mov word [bx],1234h",  {0xC7, 0x07, 0x34, 0x12},  10 + 5 + 4,      "MOV mem,imm 10+EA"},
  {"mov ax,[1234h] (8B)",  {0x8B, 0x06, 0x34, 0x12},  8 + 6 + 4,       "MOV reg,mem 8+EA, disp 6"},
  {"mov ax,[bx]",          {0x8B, 0x07},              8 + 5 + 4,       "EA base 5"},
  {"mov ax,[si]",          {0x8B, 0x04},              8 + 5 + 4,       "EA index 5"},
  {"mov ax,[bx+si]",       {0x8B, 0x00},              8 + 7 + 4,       "EA BX+SI 7"},
  {"mov ax,[bp+di]",       {0x8B, 0x03},              8 + 7 + 4,       "EA BP+DI 7"},
  {"mov ax,[bx+di]",       {0x8B, 0x01},              8 + 8 + 4,       "EA BX+DI 8"},
  {"mov ax,[bp+si]",       {0x8B, 0x02},              8 + 8 + 4,       "EA BP+SI 8"},
  {"mov ax,[si+12h]",      {0x8B, 0x44, 0x12},        8 + 9 + 4,       "EA index+disp 9"},
  {"mov ax,[bx+1234h]",    {0x8B, 0x87, 0x34, 0x12},  8 + 9 + 4,       "EA base+disp16 9"},
  {"mov ax,[bp+di+12h]",   {0x8B, 0x43, 0x12},        8 + 11 + 4,      "EA BP+DI+disp 11"},
  {"mov ax,[bx+si+1234h]", {0x8B, 0x80, 0x34, 0x12},  8 + 11 + 4,      "EA BX+SI+disp16 11"},
  {"mov ax,[bx+di+12h]",   {0x8B, 0x41, 0x12},        8 + 12 + 4,      "EA BX+DI+disp 12"},
  {"mov ax,es:[bx]",       {0x26, 0x8B, 0x07},        2 + 8 + 5 + 4,   "segment override 2"},
  {"mov ax,es:[bp+si+9]",  {0x26, 0x8B, 0x42, 0x09},  2 + 8 + 12 + 4,  "override, BP+SI+disp 12"},
  {"mov ax,cs:[1234h]",    {0x2E, 0xA1, 0x34, 0x12},  2 + 10 + 4,      "override on MOV acc,mem"},
  {"mov es,[bx]",          {0x8E, 0x07},              8 + 5 + 4,       "MOV seg,mem 8+EA"},
  {"lea ax,[bx+si+4]",     {0x8D, 0x40, 0x04},        2 + 11,          "LEA 2+EA, no transfer"},
  {"les bx,[si]",          {0xC4, 0x1C},              16 + 5 + 2 * 4,  "LES 16+EA, two words"},
  {"xchg ax,bx",           {0x93},                    3,               "XCHG AX,reg 3"},
  {"xchg [bx],ax",         {0x87, 0x07},              17 + 5 + 2 * 4,  "XCHG mem,reg 17+EA"},
  {"xlat",                 {0xD7},                    11,              "XLAT 11"},
  {"in al,dx",             {0xEC},                    8,               "IN AL,DX 8"},
  {"in ax,dx",             {0xED},                    8 + 4,           "IN AX,DX 8, a word"},
  {"in al,61h",            {0xE4, 0x61},              10,              "IN AL,port 10"},
  // the stack
  {"push ax",              {0x50},                    11 + 4,          "PUSH reg 11"},
  {"pop ax",               {0x58},                    8 + 4,           "POP reg 8"},
  {"push es",              {0x06},                    10 + 4,          "PUSH seg 10"},
  {"pop ds",               {0x1F},                    8 + 4,           "POP seg 8"},
  {"pushf",                {0x9C},                    10 + 4,          "PUSHF 10"},
  {"popf",                 {0x9D},                    8 + 4,           "POPF 8"},
  {"push word [bx]",       {0xFF, 0x37},              16 + 5 + 2 * 4,  "PUSH mem 16+EA"},
  {"pop word [bx]",        {0x8F, 0x07},              17 + 5 + 2 * 4,  "POP mem 17+EA"},
  // control transfers
  {"call near",            {0xE8, 0x00, 0x01},        19 + 4,          "CALL near 19"},
  {"call bx",              {0xFF, 0xD3},              16 + 4,          "CALL reg 16"},
  {"call [bx]",            {0xFF, 0x17},              21 + 5 + 2 * 4,  "CALL mem 21+EA"},
  {"call far",             {0x9A, 0x00, 0x01, 0x00, 0x00}, 28 + 2 * 4, "CALL far 28"},
  {"call far [bx]",        {0xFF, 0x1F},              37 + 5 + 4 * 4,  "CALL mem far 37+EA"},
  {"ret",                  {0xC3},                    8 + 4,           "RET 8"},
  {"ret 4",                {0xC2, 0x04, 0x00},        12 + 4,          "RET imm 12"},
  {"retf",                 {0xCB},                    18 + 2 * 4,      "RETF 18"},
  {"jmp short",            {0xEB, 0x10},              15,              "JMP short 15"},
  {"jmp [bx]",             {0xFF, 0x27},              18 + 5 + 4,      "JMP mem 18+EA"},
  {"jz (taken)",           {0x74, 0x10},              16,              "Jcc taken 16", 0, ZF},
  {"jz (not taken)",       {0x74, 0x10},              4,               "Jcc not taken 4"},
  {"loop (taken)",         {0xE2, 0x10},              17,              "LOOP taken 17", 2},
  {"loop (not taken)",     {0xE2, 0x10},              5,               "LOOP not taken 5", 1},
  {"loopnz (taken)",       {0xE0, 0x10},              19,              "LOOPNZ taken 19", 2},
  {"loopz (taken)",        {0xE1, 0x10},              18,              "LOOPZ taken 18", 2, ZF},
  {"loopz (not taken)",    {0xE1, 0x10},              6,               "LOOPZ not taken 6", 2},
  {"jcxz (taken)",         {0xE3, 0x10},              18,              "JCXZ taken 18"},
  {"jcxz (not taken)",     {0xE3, 0x10},              6,               "JCXZ not taken 6", 1},
  {"int 21h",              {0xCD, 0x21},              51 + 5 * 4,      "INT n 51, 5 transfers"},
  {"int 3",                {0xCC},                    52 + 5 * 4,      "INT 3 52"},
  {"into (OF)",            {0xCE},                    53 + 5 * 4,      "INTO taken 53", 0, OF},
  {"into",                 {0xCE},                    4,               "INTO not taken 4"},
  {"iret",                 {0xCF},                    24 + 3 * 4,      "IRET 24, three pops"},
  // string instructions, alone and repeated
  {"movsw",                {0xA5},                    18 + 2 * 4,      "MOVS 18"},
  {"es: movsb",            {0x26, 0xA4},              2 + 18,          "override 2, MOVS 18"},
  {"lodsb",                {0xAC},                    12,              "LODS 12"},
  {"stosw",                {0xAB},                    11 + 4,          "STOS 11"},
  {"cmpsb",                {0xA6},                    22,              "CMPS 22"},
  {"scasw",                {0xAF},                    15 + 4,          "SCAS 15"},
  {"rep movsb (cx = 5)",   {0xF3, 0xA4},              9 + 17 * 5,      "REP MOVS 9+17/rep", 5},
  {"rep movsb (3, DF)",    {0xF3, 0xA4},              9 + 17 * 3,      "REP MOVS 9+17/rep", 3, DF},
  {"rep movsw (cx = 5)",   {0xF3, 0xA5},              9 + (17 + 2 * 4) * 5, "REP MOVS 9+17/rep", 5},
  {"rep stosw (cx = 4)",   {0xF3, 0xAB},              9 + (10 + 4) * 4, "REP STOS 9+10/rep", 4},
  {"rep stosb (cx = 0)",   {0xF3, 0xAA},              9,               "REP STOS, none", 0},
  {"rep lodsw (cx = 2)",   {0xF3, 0xAD},              9 + (13 + 4) * 2, "REP LODS 9+13/rep", 2},
  {"repe cmpsw (cx = 3)",  {0xF3, 0xA7},              9 + (22 + 2 * 4) * 3, "REP CMPS 9+22/rep", 3},
  {"repe scasb (cx = 3)",  {0xF3, 0xAE},              9 + 15,          "REP SCAS, stops at 1", 3},
  {"repne scasb (cx = 3)", {0xF2, 0xAE},              9 + 15 * 3,      "REP SCAS 9+15/rep", 3},
  // shifts and rotates
  {"shl ax,1",             {0xD1, 0xE0},              2,               "shift reg,1 2"},
  {"shl word [bx],1",      {0xD1, 0x27},              15 + 5 + 2 * 4,  "shift mem,1 15+EA"},
  {"shl ax,cl (cl = 5)",   {0xD3, 0xE0},              8 + 4 * 5,       "shift reg,CL 8+4/bit", 5},
  {"shl ax,cl (cl = 0)",   {0xD3, 0xE0},              8,               "shift reg,CL 8+4/bit", 0},
  {"rcr word [bx],cl (3)", {0xD3, 0x1F},              20 + 5 + 2 * 4 + 4 * 3,
   "mem,CL 20+EA+4/bit", 3},
  // the rest
  {"nop",                  {0x90},                    3,               "NOP 3"},
  {"clc",                  {0xF8},                    2,               "CLC 2"},
  {"lahf",                 {0x9F},                    4,               "LAHF 4"},
  {"wait",                 {0x9B},                    3,               "WAIT 3"},
  {"hlt",                  {0xF4},                    2,               "HLT 2"},
  {"lock nop",             {0xF0, 0x90},              2 + 3,           "LOCK 2"},
  // the 80186's own instructions (--cpu 186), with the 80188's 4 per word transfer
  {"push 1234h",           {0x68, 0x34, 0x12},        10 + 4,          "PUSH imm 10", 0, 0, I186},
  {"push 5",               {0x6A, 0x05},              10 + 4,          "PUSH imm 10", 0, 0, I186},
  {"pusha",                {0x60},                    36 + 8 * 4,      "PUSHA 36", 0, 0, I186},
  {"popa",                 {0x61},                    51 + 8 * 4,      "POPA 51", 0, 0, I186},
  {"imul ax,bx,5",         {0x6B, 0xC3, 0x05},        22,
   "IMUL r,r,imm 22-25", 0, 0, I186},
  {"shl ax,5",             {0xC1, 0xE0, 0x05},        5 + 5,           "reg,imm 5+n", 0, 0, I186},
  {"shl word [bx],3",      {0xC1, 0x27, 0x03},        17 + 5 + 2 * 4 + 3,
   "mem,imm 17+EA+n", 0, 0, I186},
  {"enter 8,0",            {0xC8, 0x08, 0x00, 0x00},  15 + 4,
   "ENTER level 0 15", 0, 0, I186},
  {"enter 8,1",            {0xC8, 0x08, 0x00, 0x01},  25 + 2 * 4,
   "ENTER level 1 25, BP and the frame pushed", 0, 0, I186},
  {"enter 8,3",            {0xC8, 0x08, 0x00, 0x03},  22 + 16 * 2 + (2 + 2 * 2) * 4,
   "ENTER level L 22+16(L-1), two frame pointers copied", 0, 0, I186},
  {"rep insb",             {0xF3, 0x6C},              8 + 8 * 3,
   "REP INS 8+8/rep", 3, 0, I186},
  {"rep outsw",            {0xF3, 0x6F},              8 + (8 + 4) * 2,
   "REP OUTS 8+8/rep", 2, 0, I186},
  {"leave",                {0xC9},                    8 + 4,           "LEAVE 8", 0, 0, I186},
  {"bound ax,[bx] (out)",  {0x62, 0x07},              33 + 5 + 2 * 4 + 51 + 5 * 4,
   "BOUND 33+EA, INT 5 51", 0, 0, I186},
  {"undefined opcode",     {0x63},                    51 + 5 * 4,      "INT 6 51", 0, 0, I186},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, InstructionCycles, ::testing::ValuesIn(ClockCases));

// ---- interrupts no instruction names ----

// A request is acknowledged (61 clocks) and entered with three pushes and two vector reads;
// the trap after a traced instruction costs 50 and the same five word transfers. Both due
// after one instruction: the request first, then the trap on top.
struct TEntryCase {
  // Printed by PrintTo when a case fails.
  const char* Name;
  std::vector<uint8_t> Code;
  uint16_t Flags;
  bool Request;     // line 1 raised (vector 9 on a processor without a controller)
  // Compared with the counter itself, so it holds the instruction's own 3 clocks as well as each
  // entry.
  uint64_t Clocks;  // for the first step
};

// Same role as the overload for TClockCase, and it likewise has to stay in the namespace of its
// type.
void PrintTo(const TEntryCase& c, std::ostream* os) {
  *os << c.Name;
}

// Needs no members, as the test builds its own TMachine for each case.
class InterruptEntryCycles : public ::testing::TestWithParam<TEntryCase> {};

// Takes a single step: the NOP and every interrupt due after it must be done, and counted, within
// that one call.
TEST_P(InterruptEntryCycles, AddTheEntry) {
  const TEntryCase& c = GetParam();
  TMachine m(I86);
  m.load(c.Code);
  // IF lets the raised request be taken, and TF makes the trap due after the NOP. In the third
  // case entering the request clears both flags, yet the trap still follows, because TF was set
  // when the NOP started.
  m.Cpu.setFlagsWord(static_cast<uint16_t>(0x0002 | c.Flags));
  // Raised before the step but taken after the instruction, which is why the figure still includes
  // the NOP.
  if (c.Request) m.Cpu.raiseIRQ(1);
  m.Cpu.step();
  // No earlier reading is subtracted, so this relies on a new processor counting from 0. The cases
  // come to 3 + 61 + 20 = 84, 3 + 50 + 20 = 73, and 3 + 81 + 70 = 154 for both together.
  EXPECT_EQ(m.Cpu.cycles(), c.Clocks);
  // Vectors 1 and 9 lead to the same address, so this shows that an interrupt was entered but not
  // which; the clocks above tell them apart.
  EXPECT_EQ(m.Cpu.FVMRegister.ip, 0x0600) << "the interrupt was entered";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptEntryCycles,
    ::testing::Values(
        TEntryCase{"request after nop", {0x90}, IF, true, 3 + 61 + 5 * 4},
        TEntryCase{"trap after nop", {0x90}, TF, false, 3 + 50 + 5 * 4},
        TEntryCase{
            "request and trap after nop", {0x90}, IF | TF, true, 3 + (61 + 5 * 4) + (50 + 5 * 4)}));

// A HLT that waits costs nothing more while it waits; the request that ends it costs its
// entry.
TEST(InterruptEntryCyclesAfterHlt, OnlyTheEntry) {
  TMachine m(I86);
  m.load({0xF4});
  // With IF clear the request raised below would not be taken, and the wait would go on.
  m.Cpu.setFlagsWord(0x0002 | IF);
  // Executes the HLT itself, for 2 clocks.
  m.Cpu.step();
  // The processor is already waiting, so this step must leave the counter where it was.
  m.Cpu.step();
  EXPECT_EQ(m.Cpu.cycles(), 2u) << "HLT 2, then waiting";
  m.Cpu.raiseIRQ(1);
  m.Cpu.step();
  // The 2 clocks of the HLT are not charged again when the wait ends: 2 + 61 + 20 = 83.
  EXPECT_EQ(m.Cpu.cycles(), 2u + 61 + 5 * 4);
  // The step that ends the wait goes to the handler directly, and the IRET there has not run yet.
  EXPECT_EQ(m.Cpu.FVMRegister.ip, 0x0600);
}

}  // namespace
