// The opcode table: every fact the processor knows about an opcode, one row per opcode
// (and, for the group opcodes, one per ModRM reg field), printed as a datasheet prints
// it. The decoder's forms, the block engine's block ends and interrupt look-ups, the
// dead-flag pass, the store checks, the segment prefixes and the debugger's watchpoint
// decoding are all worked out from these rows; nothing else lists opcodes.
#pragma once

#include <array>
#include <cstdint>

#include "CPU/VMDecodedBlock.h"
#include "CPU/VMFlags.h"

// The processor models: the 8086 (the default) and the 80186/80188.
enum class TVMCpuModel : uint8_t { I8086, I80186 };

// How the bytes after an opcode are laid out.
enum class TVMDeCodeForm : uint8_t {
  Refused,     // not run here: the machine stops with "Unhandle a OpCode"
  Invalid,     // 80186: undefined, interrupt 6
  OneByte,     // nothing follows the opcode
  TwoByte,     // D4 D5 D8-DF: one byte follows and is not used
  ModRM,       // Eb/Ev with Gb/Gv; the width is the opcode's bit 0
  ModRMWord,   // as ModRM, always 16-bit
  AccImm,      // AL,Ib or AX,Iw
  ImmGroup,    // 80-83
  UnaryGroup,  // F6 F7: immediate only for /0
  Group,       // D0-D3 FE FF
  Param8,      // Jcc, LOOP family, INT n, IN/OUT with a port, JMP rel8, PUSH Ib
  Param16,     // C2 CA E8 E9, PUSH Iw
  FarPtr,      // 9A EA
  MovImmRM,    // C6 C7
  SegMove,     // 8C 8E
  AccDirect,   // A0-A3
  MovImmReg,   // B0-BF
  Prefix,      // 26 2E 36 3E F0 F2 F3
  ModRMImm,    // 69 6B: Gv,Ev with Iw (69) or Ib sign-extended (6B)
  ShiftImm,    // C0 C1: grp2 Eb/Ev,Ib
  Enter,       // C8: Iw (frame size), Ib (nesting level)
};

// What an instruction is, besides its operands and flags.
enum TVMOpTrait : uint16_t {
  TraitEndsBlock = 1 << 0,    // the next instruction is not the one after it in memory
  TraitConditional = 1 << 1,  // Jcc, LOOP family: leaves the block only when it jumps
  TraitLooksUp = 1 << 2,      // may set the attention byte for the loop: a segment load's
                              // interrupt shadow, STI, POPF, a group field that halts
  TraitUsesIP = 1 << 3,       // reads or moves IP as it runs (besides transfers)
  TraitPrefixes = 1 << 4,     // reads its prefixes as it runs (string instructions, XLAT)
  TraitQuiet = 1 << 5,        // its handler can run without recording the flags
  TraitTraps = 1 << 6,        // may enter an interrupt (INT, INTO, BOUND, divide error)
  TraitIFTF = 1 << 7,         // changes IF or TF
  TraitSegment = 1 << 8,      // loads a segment register (CS included)
  TraitAddressOnly = 1 << 9,  // LEA: the memory operand's address is used, not its contents
  TraitSourceSI = 1 << 10,    // reads the string source DS:SI (the segment overridable)
  TraitDestDI = 1 << 11,      // reads or writes the string destination ES:DI
  TraitTableBX = 1 << 12,     // XLAT: reads DS:BX+AL
  TraitFrameBP = 1 << 13,     // LEAVE: pops from SS:BP
  TraitStoreOnly = 1 << 14,   // stores its memory operand without reading it (MOV, POP)
};

// The record a compare, subtraction or logic instruction leaves, which a conditional jump
// right after it may read straight (TVMCompareView).
enum TVMOpRecord : uint8_t { RecordOther, RecordSubtract, RecordLogic };

// The operand width column: bytes, or by the opcode's bit 0 (W).
constexpr uint8_t WidthByW = 0xFF;

// Clocks, from Intel's published 8086 timings (the 80186's for the opcodes it added). Base
// is the register form, or the only form; Mem the memory form, to which the effective
// address's clocks are added (effectiveAddressClocks). Transfers counts the memory
// transfers of the operand's width (stack and pointer transfers are words): an 8088 takes
// 4 clocks more for each word transfer. PerCount is added per repetition under REP, or per
// bit of a shift count. NotTaken is a conditional transfer's figure when it falls through
// (Base is the taken figure). Multiply and divide take the lower of Intel's figures; what
// they take depends on the data.
struct TVMCycles {
  uint8_t Base = 0, Mem = 0, Transfers = 0, PerCount = 0, NotTaken = 0;
};

// The groups: opcodes whose ModRM reg field chooses the operation.
enum TVMOpGroup : uint8_t {
  GroupNone,
  Group1,        // 80-83: ALU with an immediate
  Group2One,     // D0 D1: shift or rotate by 1
  Group2CL,      // D2 D3: by CL
  Group2Imm,     // C0 C1: by an immediate (80186)
  Group3Byte,    // F6
  Group3Word,    // F7
  Group4,        // FE
  Group5,        // FF
  GroupSegLoad,  // 8E: MOV Sreg,Ew by the segment register
  GroupCount
};

struct TVMOpInfo {
  const char* Mnemonic = "";
  TVMDeCodeForm Form = TVMDeCodeForm::Refused;
  TVMCpuModel Model = TVMCpuModel::I8086;  // the first model that runs it
  uint8_t Width = 0;                       // operand bytes: 1, 2, 4 (a pointer), WidthByW
  TVMStoreKind Stores = StoresNothing;     // StoresOperand: only when the operand is memory
  uint8_t Pushes = 0, Pops = 0;            // bytes written below SS:SP, read from SS:SP
  uint16_t Reads = 0;                      // arithmetic flags it reads
  uint16_t Writes = 0;                     // arithmetic flags it always sets to a defined value
  uint16_t Undefined = 0;                  // flags it leaves undefined
  uint16_t Traits = 0;                     // TVMOpTrait
  TVMOpRecord Record = RecordOther;
  TVMOpGroup Group = GroupNone;
  TVMCycles Cycles{};
  int8_t Segment = -1;  // a segment prefix: the register it selects (ES CS SS DS: 0-3)
};

namespace vmops {

using F = TVMDeCodeForm;
constexpr TVMCpuModel M86 = TVMCpuModel::I8086, M186 = TVMCpuModel::I80186;
constexpr uint8_t W = WidthByW;
constexpr TVMStoreKind SN = StoresNothing, SO = StoresOperand, SS = StoresStack, ST = StoresString,
                       SA = StoresAnywhere;
constexpr uint16_t O = FlagOF, S = FlagSF, Z = FlagZF, A = FlagAF, P = FlagPF, C = FlagCF;
constexpr uint16_t All = LazyMaskArith, IncDec = LazyMaskIncDec, SZP = S | Z | P,
                   SZAPC = S | Z | A | P | C, Shift = C | O | S | Z | P;
constexpr uint16_t End = TraitEndsBlock, Cnd = TraitConditional, Look = TraitLooksUp,
                   IPu = TraitUsesIP, Pfx = TraitPrefixes, Qt = TraitQuiet, Trap = TraitTraps,
                   IFTF = TraitIFTF, Seg = TraitSegment, Lea = TraitAddressOnly, SI = TraitSourceSI,
                   DI = TraitDestDI, BX = TraitTableBX, BP = TraitFrameBP, Put = TraitStoreOnly;
constexpr TVMOpRecord R0 = RecordOther, RSub = RecordSubtract, RLog = RecordLogic;

struct TRange {
  uint8_t First, Last;
  TVMOpInfo Info;
};

// clang-format off
// Opcode rows. Columns: first, last opcode; mnemonic, form, model, width, stores, pushes,
// pops, flags read, written, undefined, traits, record, group, clocks {base, memory,
// transfers, per count, not taken}.
inline constexpr TRange OpCodeRows[] = {
  {0x00, 0x00, {"ADD Eb,Gb",   F::ModRM,    M86, 1, SO, 0, 0, 0, All, 0,   Qt, R0, GroupNone, {3, 16, 2}}},
  {0x01, 0x01, {"ADD Ev,Gv",   F::ModRM,    M86, 2, SO, 0, 0, 0, All, 0,   Qt, R0, GroupNone, {3, 16, 2}}},
  {0x02, 0x02, {"ADD Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, 0, All, 0,   Qt, R0, GroupNone, {3, 9, 1}}},
  {0x03, 0x03, {"ADD Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, 0, All, 0,   Qt, R0, GroupNone, {3, 9, 1}}},
  {0x04, 0x04, {"ADD AL,Ib",   F::AccImm,   M86, 1, SN, 0, 0, 0, All, 0,   Qt, R0, GroupNone, {4}}},
  {0x05, 0x05, {"ADD AX,Iv",   F::AccImm,   M86, 2, SN, 0, 0, 0, All, 0,   Qt, R0, GroupNone, {4}}},
  {0x06, 0x06, {"PUSH ES",     F::OneByte,  M86, 2, SS, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0x07, 0x07, {"POP ES",      F::OneByte,  M86, 2, SN, 0, 2, 0, 0,   0,   Look | Seg, R0, GroupNone, {8, 0, 1}}},
  {0x08, 0x08, {"OR Eb,Gb",    F::ModRM,    M86, 1, SO, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 16, 2}}},
  {0x09, 0x09, {"OR Ev,Gv",    F::ModRM,    M86, 2, SO, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 16, 2}}},
  {0x0A, 0x0A, {"OR Gb,Eb",    F::ModRM,    M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x0B, 0x0B, {"OR Gv,Ev",    F::ModRM,    M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x0C, 0x0C, {"OR AL,Ib",    F::AccImm,   M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0x0D, 0x0D, {"OR AX,Iv",    F::AccImm,   M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0x0E, 0x0E, {"PUSH CS",     F::OneByte,  M86, 2, SS, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {10, 0, 1}}},
  // POP CS: the 8086 runs it, no later model does, and no program should; refused here.
  {0x0F, 0x0F, {"POP CS",      F::Refused,  M86, 2, SN, 0, 2, 0, 0,   0,   0,  R0, GroupNone, {8, 0, 1}}},
  {0x10, 0x10, {"ADC Eb,Gb",   F::ModRM,    M86, 1, SO, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 16, 2}}},
  {0x11, 0x11, {"ADC Ev,Gv",   F::ModRM,    M86, 2, SO, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 16, 2}}},
  {0x12, 0x12, {"ADC Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 9, 1}}},
  {0x13, 0x13, {"ADC Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 9, 1}}},
  {0x14, 0x14, {"ADC AL,Ib",   F::AccImm,   M86, 1, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {4}}},
  {0x15, 0x15, {"ADC AX,Iv",   F::AccImm,   M86, 2, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {4}}},
  {0x16, 0x16, {"PUSH SS",     F::OneByte,  M86, 2, SS, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0x17, 0x17, {"POP SS",      F::OneByte,  M86, 2, SN, 0, 2, 0, 0,   0,   Look | Seg, R0, GroupNone, {8, 0, 1}}},
  {0x18, 0x18, {"SBB Eb,Gb",   F::ModRM,    M86, 1, SO, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 16, 2}}},
  {0x19, 0x19, {"SBB Ev,Gv",   F::ModRM,    M86, 2, SO, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 16, 2}}},
  {0x1A, 0x1A, {"SBB Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 9, 1}}},
  {0x1B, 0x1B, {"SBB Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {3, 9, 1}}},
  {0x1C, 0x1C, {"SBB AL,Ib",   F::AccImm,   M86, 1, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {4}}},
  {0x1D, 0x1D, {"SBB AX,Iv",   F::AccImm,   M86, 2, SN, 0, 0, C, All, 0,   Qt, R0, GroupNone, {4}}},
  {0x1E, 0x1E, {"PUSH DS",     F::OneByte,  M86, 2, SS, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0x1F, 0x1F, {"POP DS",      F::OneByte,  M86, 2, SN, 0, 2, 0, 0,   0,   Look | Seg, R0, GroupNone, {8, 0, 1}}},
  {0x20, 0x20, {"AND Eb,Gb",   F::ModRM,    M86, 1, SO, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 16, 2}}},
  {0x21, 0x21, {"AND Ev,Gv",   F::ModRM,    M86, 2, SO, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 16, 2}}},
  {0x22, 0x22, {"AND Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x23, 0x23, {"AND Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x24, 0x24, {"AND AL,Ib",   F::AccImm,   M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0x25, 0x25, {"AND AX,Iv",   F::AccImm,   M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0x26, 0x26, {"ES:",         F::Prefix,   M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2}, 0}},
  {0x27, 0x27, {"DAA",         F::OneByte,  M86, 1, SN, 0, 0, A | C, SZAPC, O, 0, R0, GroupNone, {4}}},
  {0x28, 0x28, {"SUB Eb,Gb",   F::ModRM,    M86, 1, SO, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 16, 2}}},
  {0x29, 0x29, {"SUB Ev,Gv",   F::ModRM,    M86, 2, SO, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 16, 2}}},
  {0x2A, 0x2A, {"SUB Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 9, 1}}},
  {0x2B, 0x2B, {"SUB Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 9, 1}}},
  {0x2C, 0x2C, {"SUB AL,Ib",   F::AccImm,   M86, 1, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {4}}},
  {0x2D, 0x2D, {"SUB AX,Iv",   F::AccImm,   M86, 2, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {4}}},
  {0x2E, 0x2E, {"CS:",         F::Prefix,   M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2}, 1}},
  {0x2F, 0x2F, {"DAS",         F::OneByte,  M86, 1, SN, 0, 0, A | C, SZAPC, O, 0, R0, GroupNone, {4}}},
  {0x30, 0x30, {"XOR Eb,Gb",   F::ModRM,    M86, 1, SO, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 16, 2}}},
  {0x31, 0x31, {"XOR Ev,Gv",   F::ModRM,    M86, 2, SO, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 16, 2}}},
  {0x32, 0x32, {"XOR Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x33, 0x33, {"XOR Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x34, 0x34, {"XOR AL,Ib",   F::AccImm,   M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0x35, 0x35, {"XOR AX,Iv",   F::AccImm,   M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0x36, 0x36, {"SS:",         F::Prefix,   M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2}, 2}},
  {0x37, 0x37, {"AAA",         F::OneByte,  M86, 1, SN, 0, 0, A,  A | C, O | SZP, 0, R0, GroupNone, {4}}},
  {0x38, 0x38, {"CMP Eb,Gb",   F::ModRM,    M86, 1, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 9, 1}}},
  {0x39, 0x39, {"CMP Ev,Gv",   F::ModRM,    M86, 2, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 9, 1}}},
  {0x3A, 0x3A, {"CMP Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 9, 1}}},
  {0x3B, 0x3B, {"CMP Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {3, 9, 1}}},
  {0x3C, 0x3C, {"CMP AL,Ib",   F::AccImm,   M86, 1, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {4}}},
  {0x3D, 0x3D, {"CMP AX,Iv",   F::AccImm,   M86, 2, SN, 0, 0, 0, All, 0,   Qt, RSub, GroupNone, {4}}},
  {0x3E, 0x3E, {"DS:",         F::Prefix,   M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2}, 3}},
  {0x3F, 0x3F, {"AAS",         F::OneByte,  M86, 1, SN, 0, 0, A,  A | C, O | SZP, 0, R0, GroupNone, {4}}},
  {0x40, 0x47, {"INC Zv",      F::OneByte,  M86, 2, SN, 0, 0, 0, IncDec, 0, Qt, R0, GroupNone, {2}}},
  {0x48, 0x4F, {"DEC Zv",      F::OneByte,  M86, 2, SN, 0, 0, 0, IncDec, 0, Qt, R0, GroupNone, {2}}},
  {0x50, 0x57, {"PUSH Zv",     F::OneByte,  M86, 2, SS, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {11, 0, 1}}},
  {0x58, 0x5F, {"POP Zv",      F::OneByte,  M86, 2, SN, 0, 2, 0, 0,   0,   0,  R0, GroupNone, {8, 0, 1}}},
  {0x60, 0x60, {"PUSHA",       F::OneByte,  M186, 2, SS, 16, 0, 0, 0,  0,   0,  R0, GroupNone, {36, 0, 8}}},
  {0x61, 0x61, {"POPA",        F::OneByte,  M186, 2, SN, 0, 16, 0, 0,  0,   0,  R0, GroupNone, {51, 0, 8}}},
  // Out of range: interrupt 5, which returns to the BOUND.
  {0x62, 0x62, {"BOUND Gv,Ma", F::ModRMWord, M186, 4, SS, 0, 0, All, 0, 0,  End | Trap | IPu, R0, GroupNone, {0, 33, 2}}},
  {0x63, 0x67, {"(undefined)", F::Refused,  M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {}}},
  {0x68, 0x68, {"PUSH Iv",     F::Param16,  M186, 2, SS, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0x69, 0x69, {"IMUL Gv,Ev,Iv", F::ModRMImm, M186, 2, SN, 0, 0, 0, C | O, S | Z | A | P, 0, R0, GroupNone, {22, 29, 1}}},
  {0x6A, 0x6A, {"PUSH Ib",     F::Param8,   M186, 2, SS, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0x6B, 0x6B, {"IMUL Gv,Ev,Ib", F::ModRMImm, M186, 2, SN, 0, 0, 0, C | O, S | Z | A | P, 0, R0, GroupNone, {22, 29, 1}}},
  {0x6C, 0x6C, {"INSB",        F::OneByte,  M186, 1, ST, 0, 0, 0, 0,   0,   Pfx | DI, R0, GroupNone, {14, 0, 1, 8}}},
  {0x6D, 0x6D, {"INSW",        F::OneByte,  M186, 2, ST, 0, 0, 0, 0,   0,   Pfx | DI, R0, GroupNone, {14, 0, 1, 8}}},
  {0x6E, 0x6E, {"OUTSB",       F::OneByte,  M186, 1, SN, 0, 0, 0, 0,   0,   Pfx | SI, R0, GroupNone, {14, 0, 1, 8}}},
  {0x6F, 0x6F, {"OUTSW",       F::OneByte,  M186, 2, SN, 0, 0, 0, 0,   0,   Pfx | SI, R0, GroupNone, {14, 0, 1, 8}}},
  {0x70, 0x71, {"JO/JNO Jb",   F::Param8,   M86, 0, SN, 0, 0, O, 0,    0,   Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x72, 0x73, {"JB/JNB Jb",   F::Param8,   M86, 0, SN, 0, 0, C, 0,    0,   Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x74, 0x75, {"JZ/JNZ Jb",   F::Param8,   M86, 0, SN, 0, 0, Z, 0,    0,   Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x76, 0x77, {"JBE/JA Jb",   F::Param8,   M86, 0, SN, 0, 0, C | Z, 0, 0,  Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x78, 0x79, {"JS/JNS Jb",   F::Param8,   M86, 0, SN, 0, 0, S, 0,    0,   Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x7A, 0x7B, {"JP/JNP Jb",   F::Param8,   M86, 0, SN, 0, 0, P, 0,    0,   Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x7C, 0x7D, {"JL/JGE Jb",   F::Param8,   M86, 0, SN, 0, 0, S | O, 0, 0,  Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x7E, 0x7F, {"JLE/JG Jb",   F::Param8,   M86, 0, SN, 0, 0, Z | S | O, 0, 0, Cnd | IPu, R0, GroupNone, {16, 0, 0, 0, 4}}},
  {0x80, 0x80, {"grp1 Eb,Ib",  F::ImmGroup, M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group1, {}}},
  {0x81, 0x81, {"grp1 Ev,Iv",  F::ImmGroup, M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group1, {}}},
  {0x82, 0x82, {"grp1 Eb,Ib",  F::ImmGroup, M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group1, {}}},
  {0x83, 0x83, {"grp1 Ev,Ib",  F::ImmGroup, M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group1, {}}},
  {0x84, 0x84, {"TEST Eb,Gb",  F::ModRM,    M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x85, 0x85, {"TEST Ev,Gv",  F::ModRM,    M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {3, 9, 1}}},
  {0x86, 0x86, {"XCHG Eb,Gb",  F::ModRM,    M86, 1, SO, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {4, 17, 2}}},
  {0x87, 0x87, {"XCHG Ev,Gv",  F::ModRM,    M86, 2, SO, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {4, 17, 2}}},
  {0x88, 0x88, {"MOV Eb,Gb",   F::ModRM,    M86, 1, SO, 0, 0, 0, 0,   0,   Put, R0, GroupNone, {2, 9, 1}}},
  {0x89, 0x89, {"MOV Ev,Gv",   F::ModRM,    M86, 2, SO, 0, 0, 0, 0,   0,   Put, R0, GroupNone, {2, 9, 1}}},
  {0x8A, 0x8A, {"MOV Gb,Eb",   F::ModRM,    M86, 1, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2, 8, 1}}},
  {0x8B, 0x8B, {"MOV Gv,Ev",   F::ModRM,    M86, 2, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2, 8, 1}}},
  {0x8C, 0x8C, {"MOV Ew,Sw",   F::SegMove,  M86, 2, SO, 0, 0, 0, 0,   0,   Put, R0, GroupNone, {2, 9, 1}}},
  {0x8D, 0x8D, {"LEA Gv,M",    F::ModRM,    M86, 2, SN, 0, 0, 0, 0,   0,   Lea, R0, GroupNone, {2, 2}}},
  {0x8E, 0x8E, {"MOV Sw,Ew",   F::SegMove,  M86, 2, SN, 0, 0, 0, 0,   0,   0,  R0, GroupSegLoad, {}}},
  {0x8F, 0x8F, {"POP Ev",      F::ModRM,    M86, 2, SO, 0, 2, 0, 0,   0,   Put, R0, GroupNone, {8, 17, 2}}},
  {0x90, 0x90, {"NOP",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {3}}},
  {0x91, 0x97, {"XCHG AX,Zv",  F::OneByte,  M86, 2, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {3}}},
  {0x98, 0x98, {"CBW",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2}}},
  {0x99, 0x99, {"CWD",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {5}}},
  {0x9A, 0x9A, {"CALL Ap",     F::FarPtr,   M86, 0, SS, 4, 0, 0, 0,   0,   End | IPu | Seg, R0, GroupNone, {28, 0, 2}}},
  {0x9B, 0x9B, {"WAIT",        F::OneByte,  M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {3}}},
  {0x9C, 0x9C, {"PUSHF",       F::OneByte,  M86, 2, SS, 2, 0, All, 0, 0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0x9D, 0x9D, {"POPF",        F::OneByte,  M86, 2, SN, 0, 2, 0, All, 0,   Look | IFTF, R0, GroupNone, {8, 0, 1}}},
  {0x9E, 0x9E, {"SAHF",        F::OneByte,  M86, 0, SN, 0, 0, 0, SZAPC, 0, 0,  R0, GroupNone, {4}}},
  {0x9F, 0x9F, {"LAHF",        F::OneByte,  M86, 0, SN, 0, 0, SZAPC, 0, 0, 0,  R0, GroupNone, {4}}},
  {0xA0, 0xA0, {"MOV AL,Ob",   F::AccDirect, M86, 1, SN, 0, 0, 0, 0,  0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0xA1, 0xA1, {"MOV AX,Ov",   F::AccDirect, M86, 2, SN, 0, 0, 0, 0,  0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0xA2, 0xA2, {"MOV Ob,AL",   F::AccDirect, M86, 1, SO, 0, 0, 0, 0,  0,   Put, R0, GroupNone, {10, 0, 1}}},
  {0xA3, 0xA3, {"MOV Ov,AX",   F::AccDirect, M86, 2, SO, 0, 0, 0, 0,  0,   Put, R0, GroupNone, {10, 0, 1}}},
  {0xA4, 0xA4, {"MOVSB",       F::OneByte,  M86, 1, ST, 0, 0, 0, 0,   0,   Pfx | SI | DI, R0, GroupNone, {18, 0, 2, 17}}},
  {0xA5, 0xA5, {"MOVSW",       F::OneByte,  M86, 2, ST, 0, 0, 0, 0,   0,   Pfx | SI | DI, R0, GroupNone, {18, 0, 2, 17}}},
  // CMPS and SCAS set every flag, unless a REP finds CX = 0: none for sure.
  {0xA6, 0xA6, {"CMPSB",       F::OneByte,  M86, 1, SN, 0, 0, 0, 0,   0,   Pfx | SI | DI, R0, GroupNone, {22, 0, 2, 22}}},
  {0xA7, 0xA7, {"CMPSW",       F::OneByte,  M86, 2, SN, 0, 0, 0, 0,   0,   Pfx | SI | DI, R0, GroupNone, {22, 0, 2, 22}}},
  {0xA8, 0xA8, {"TEST AL,Ib",  F::AccImm,   M86, 1, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0xA9, 0xA9, {"TEST AX,Iv",  F::AccImm,   M86, 2, SN, 0, 0, 0, All, A,   Qt, RLog, GroupNone, {4}}},
  {0xAA, 0xAA, {"STOSB",       F::OneByte,  M86, 1, ST, 0, 0, 0, 0,   0,   Pfx | DI, R0, GroupNone, {11, 0, 1, 10}}},
  {0xAB, 0xAB, {"STOSW",       F::OneByte,  M86, 2, ST, 0, 0, 0, 0,   0,   Pfx | DI, R0, GroupNone, {11, 0, 1, 10}}},
  {0xAC, 0xAC, {"LODSB",       F::OneByte,  M86, 1, SN, 0, 0, 0, 0,   0,   Pfx | SI, R0, GroupNone, {12, 0, 1, 13}}},
  {0xAD, 0xAD, {"LODSW",       F::OneByte,  M86, 2, SN, 0, 0, 0, 0,   0,   Pfx | SI, R0, GroupNone, {12, 0, 1, 13}}},
  {0xAE, 0xAE, {"SCASB",       F::OneByte,  M86, 1, SN, 0, 0, 0, 0,   0,   Pfx | DI, R0, GroupNone, {15, 0, 1, 15}}},
  {0xAF, 0xAF, {"SCASW",       F::OneByte,  M86, 2, SN, 0, 0, 0, 0,   0,   Pfx | DI, R0, GroupNone, {15, 0, 1, 15}}},
  {0xB0, 0xB7, {"MOV Zb,Ib",   F::MovImmReg, M86, 1, SN, 0, 0, 0, 0,  0,   0,  R0, GroupNone, {4}}},
  {0xB8, 0xBF, {"MOV Zv,Iv",   F::MovImmReg, M86, 2, SN, 0, 0, 0, 0,  0,   0,  R0, GroupNone, {4}}},
  {0xC0, 0xC0, {"grp2 Eb,Ib",  F::ShiftImm, M186, W, SN, 0, 0, 0, 0,  0,   0,  R0, Group2Imm, {}}},
  {0xC1, 0xC1, {"grp2 Ev,Ib",  F::ShiftImm, M186, W, SN, 0, 0, 0, 0,  0,   0,  R0, Group2Imm, {}}},
  {0xC2, 0xC2, {"RET Iw",      F::Param16,  M86, 0, SN, 0, 2, 0, 0,   0,   End | IPu, R0, GroupNone, {12, 0, 1}}},
  {0xC3, 0xC3, {"RET",         F::OneByte,  M86, 0, SN, 0, 2, 0, 0,   0,   End | IPu, R0, GroupNone, {8, 0, 1}}},
  {0xC4, 0xC4, {"LES Gv,Mp",   F::ModRMWord, M86, 4, SN, 0, 0, 0, 0,  0,   Seg, R0, GroupNone, {0, 16, 2}}},
  {0xC5, 0xC5, {"LDS Gv,Mp",   F::ModRM,    M86, 4, SN, 0, 0, 0, 0,   0,   Seg, R0, GroupNone, {0, 16, 2}}},
  {0xC6, 0xC6, {"MOV Eb,Ib",   F::MovImmRM, M86, 1, SO, 0, 0, 0, 0,   0,   Put, R0, GroupNone, {4, 10, 1}}},
  {0xC7, 0xC7, {"MOV Ev,Iv",   F::MovImmRM, M86, 2, SO, 0, 0, 0, 0,   0,   Put, R0, GroupNone, {4, 10, 1}}},
  // ENTER copies frame pointers from the old frame into the new one: anywhere in SS.
  {0xC8, 0xC8, {"ENTER Iw,Ib", F::Enter,    M186, 2, SA, 2, 0, 0, 0,   0,   0,  R0, GroupNone, {15, 0, 1, 16}}},
  {0xC9, 0xC9, {"LEAVE",       F::OneByte,  M186, 2, SN, 0, 0, 0, 0,   0,   BP, R0, GroupNone, {8, 0, 1}}},
  {0xCA, 0xCA, {"RETF Iw",     F::Param16,  M86, 0, SN, 0, 4, 0, 0,   0,   End | IPu | Seg, R0, GroupNone, {17, 0, 2}}},
  {0xCB, 0xCB, {"RETF",        F::OneByte,  M86, 0, SN, 0, 4, 0, 0,   0,   End | IPu | Seg, R0, GroupNone, {18, 0, 2}}},
  {0xCC, 0xCC, {"INT 3",       F::OneByte,  M86, 0, SS, 6, 0, All, 0, 0,   End | IPu | Trap | IFTF | Seg, R0, GroupNone, {52, 0, 5}}},
  // A device service reached by INT n may store anywhere.
  {0xCD, 0xCD, {"INT Ib",      F::Param8,   M86, 0, SA, 6, 0, All, 0, 0,   End | IPu | Trap | IFTF | Seg, R0, GroupNone, {51, 0, 5}}},
  {0xCE, 0xCE, {"INTO",        F::OneByte,  M86, 0, SS, 6, 0, All, 0, 0,   End | IPu | Trap | IFTF | Seg, R0, GroupNone, {53, 0, 5, 0, 4}}},
  {0xCF, 0xCF, {"IRET",        F::OneByte,  M86, 0, SN, 0, 6, 0, All, 0,   End | IPu | IFTF | Seg, R0, GroupNone, {24, 0, 3}}},
  {0xD0, 0xD0, {"grp2 Eb,1",   F::Group,    M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group2One, {}}},
  {0xD1, 0xD1, {"grp2 Ev,1",   F::Group,    M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group2One, {}}},
  {0xD2, 0xD2, {"grp2 Eb,CL",  F::Group,    M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group2CL, {}}},
  {0xD3, 0xD3, {"grp2 Ev,CL",  F::Group,    M86, W, SN, 0, 0, 0, 0,   0,   0,  R0, Group2CL, {}}},
  // AAM and AAD always take base 10 here: the byte after them is stepped over.
  {0xD4, 0xD4, {"AAM",         F::TwoByte,  M86, 1, SN, 0, 0, 0, SZP, O | A | C, 0, R0, GroupNone, {83}}},
  {0xD5, 0xD5, {"AAD",         F::TwoByte,  M86, 1, SN, 0, 0, 0, SZP, O | A | C, 0, R0, GroupNone, {60}}},
  {0xD6, 0xD6, {"(undefined)", F::Refused,  M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {}}},
  {0xD7, 0xD7, {"XLAT",        F::OneByte,  M86, 1, SN, 0, 0, 0, 0,   0,   Pfx | BX, R0, GroupNone, {11, 0, 1}}},
  // ESC: no coprocessor; the byte after it is stepped over.
  {0xD8, 0xDF, {"ESC",         F::TwoByte,  M86, 0, SN, 0, 0, 0, 0,   0,   0,  R0, GroupNone, {2, 8, 1}}},
  {0xE0, 0xE0, {"LOOPNZ Jb",   F::Param8,   M86, 0, SN, 0, 0, Z, 0,    0,   Cnd | IPu, R0, GroupNone, {19, 0, 0, 0, 5}}},
  {0xE1, 0xE1, {"LOOPZ Jb",    F::Param8,   M86, 0, SN, 0, 0, Z, 0,    0,   Cnd | IPu, R0, GroupNone, {18, 0, 0, 0, 6}}},
  {0xE2, 0xE2, {"LOOP Jb",     F::Param8,   M86, 0, SN, 0, 0, 0, 0,    0,   Cnd | IPu, R0, GroupNone, {17, 0, 0, 0, 5}}},
  {0xE3, 0xE3, {"JCXZ Jb",     F::Param8,   M86, 0, SN, 0, 0, 0, 0,    0,   Cnd | IPu, R0, GroupNone, {18, 0, 0, 0, 6}}},
  {0xE4, 0xE4, {"IN AL,Ib",    F::Param8,   M86, 1, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0xE5, 0xE5, {"IN AX,Ib",    F::Param8,   M86, 2, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {10, 0, 1}}},
  // The firmware's device services are OUT Ib,AL; one may run again (the keyboard's read
  // waits for a key): it ends its block and knows where it started.
  {0xE6, 0xE6, {"OUT Ib,AL",   F::Param8,   M86, 1, SN, 0, 0, 0, 0,    0,   End | IPu, R0, GroupNone, {10, 0, 1}}},
  {0xE7, 0xE7, {"OUT Ib,AX",   F::Param8,   M86, 2, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {10, 0, 1}}},
  {0xE8, 0xE8, {"CALL Jv",     F::Param16,  M86, 0, SS, 2, 0, 0, 0,    0,   End | IPu, R0, GroupNone, {19, 0, 1}}},
  {0xE9, 0xE9, {"JMP Jv",      F::Param16,  M86, 0, SN, 0, 0, 0, 0,    0,   End | IPu, R0, GroupNone, {15}}},
  {0xEA, 0xEA, {"JMP Ap",      F::FarPtr,   M86, 0, SN, 0, 0, 0, 0,    0,   End | IPu | Seg, R0, GroupNone, {15}}},
  {0xEB, 0xEB, {"JMP Jb",      F::Param8,   M86, 0, SN, 0, 0, 0, 0,    0,   End | IPu, R0, GroupNone, {15}}},
  {0xEC, 0xEC, {"IN AL,DX",    F::OneByte,  M86, 1, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {8, 0, 1}}},
  {0xED, 0xED, {"IN AX,DX",    F::OneByte,  M86, 2, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {8, 0, 1}}},
  {0xEE, 0xEE, {"OUT DX,AL",   F::OneByte,  M86, 1, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {8, 0, 1}}},
  {0xEF, 0xEF, {"OUT DX,AX",   F::OneByte,  M86, 2, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {8, 0, 1}}},
  {0xF0, 0xF0, {"LOCK",        F::Prefix,   M86, 0, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {2}}},
  {0xF1, 0xF1, {"(undefined)", F::Refused,  M86, 0, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {}}},
  {0xF2, 0xF2, {"REPNZ",       F::Prefix,   M86, 0, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {9}}},
  {0xF3, 0xF3, {"REPZ",        F::Prefix,   M86, 0, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {9}}},
  {0xF4, 0xF4, {"HLT",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,    0,   End | IPu, R0, GroupNone, {2}}},
  {0xF5, 0xF5, {"CMC",         F::OneByte,  M86, 0, SN, 0, 0, C, C,    0,   0,  R0, GroupNone, {2}}},
  {0xF6, 0xF6, {"grp3 Eb",     F::UnaryGroup, M86, 1, SN, 0, 0, 0, 0,  0,   0,  R0, Group3Byte, {}}},
  {0xF7, 0xF7, {"grp3 Ev",     F::UnaryGroup, M86, 2, SN, 0, 0, 0, 0,  0,   0,  R0, Group3Word, {}}},
  {0xF8, 0xF8, {"CLC",         F::OneByte,  M86, 0, SN, 0, 0, 0, C,    0,   0,  R0, GroupNone, {2}}},
  {0xF9, 0xF9, {"STC",         F::OneByte,  M86, 0, SN, 0, 0, 0, C,    0,   0,  R0, GroupNone, {2}}},
  {0xFA, 0xFA, {"CLI",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,    0,   IFTF, R0, GroupNone, {2}}},
  {0xFB, 0xFB, {"STI",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,    0,   Look | IFTF, R0, GroupNone, {2}}},
  {0xFC, 0xFC, {"CLD",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {2}}},
  {0xFD, 0xFD, {"STD",         F::OneByte,  M86, 0, SN, 0, 0, 0, 0,    0,   0,  R0, GroupNone, {2}}},
  {0xFE, 0xFE, {"grp4 Eb",     F::Group,    M86, 1, SN, 0, 0, 0, 0,    0,   0,  R0, Group4, {}}},
  {0xFF, 0xFF, {"grp5 Ev",     F::Group,    M86, 2, SN, 0, 0, 0, 0,    0,   0,  R0, Group5, {}}},
};

// The group rows, by ModRM reg field. Form and model come from the opcode's row; a width of
// WidthByW there stays. A field the machine does not run halts it (Look).
inline constexpr TVMOpInfo GroupRows[GroupCount][8] = {
  {},
  {  // Group1: 80-83
    {"ADD Eb/Ev,I",  F::Refused, M86, W, SO, 0, 0, 0, All, 0, Qt, R0,   Group1, {4, 17, 2}},
    {"OR Eb/Ev,I",   F::Refused, M86, W, SO, 0, 0, 0, All, A, Qt, RLog, Group1, {4, 17, 2}},
    {"ADC Eb/Ev,I",  F::Refused, M86, W, SO, 0, 0, C, All, 0, Qt, R0,   Group1, {4, 17, 2}},
    {"SBB Eb/Ev,I",  F::Refused, M86, W, SO, 0, 0, C, All, 0, Qt, R0,   Group1, {4, 17, 2}},
    {"AND Eb/Ev,I",  F::Refused, M86, W, SO, 0, 0, 0, All, A, Qt, RLog, Group1, {4, 17, 2}},
    {"SUB Eb/Ev,I",  F::Refused, M86, W, SO, 0, 0, 0, All, 0, Qt, RSub, Group1, {4, 17, 2}},
    {"XOR Eb/Ev,I",  F::Refused, M86, W, SO, 0, 0, 0, All, A, Qt, RLog, Group1, {4, 17, 2}},
    {"CMP Eb/Ev,I",  F::Refused, M86, W, SN, 0, 0, 0, All, 0, Qt, RSub, Group1, {4, 10, 1}},
  },
  {  // Group2One: D0 D1
    {"ROL Eb/Ev,1",  F::Refused, M86, W, SO, 0, 0, 0, C | O, 0, Qt, R0, Group2One, {2, 15, 2}},
    {"ROR Eb/Ev,1",  F::Refused, M86, W, SO, 0, 0, 0, C | O, 0, Qt, R0, Group2One, {2, 15, 2}},
    {"RCL Eb/Ev,1",  F::Refused, M86, W, SO, 0, 0, C, C | O, 0, Qt, R0, Group2One, {2, 15, 2}},
    {"RCR Eb/Ev,1",  F::Refused, M86, W, SO, 0, 0, C, C | O, 0, Qt, R0, Group2One, {2, 15, 2}},
    {"SHL Eb/Ev,1",  F::Refused, M86, W, SO, 0, 0, 0, Shift, A, Qt, R0, Group2One, {2, 15, 2}},
    {"SHR Eb/Ev,1",  F::Refused, M86, W, SO, 0, 0, 0, Shift, A, Qt, R0, Group2One, {2, 15, 2}},
    // Undocumented: SHL on the 80186; the 8086 here halts on it.
    {"(SHL) Eb/Ev,1", F::Refused, M86, W, SO, 0, 0, 0, 0,   0, Qt | Look, R0, Group2One, {2, 15, 2}},
    {"SAR Eb/Ev,1",  F::Refused, M86, W, SO, 0, 0, 0, Shift, A, Qt, R0, Group2One, {2, 15, 2}},
  },
  {  // Group2CL: D2 D3. A count of 0 leaves every flag alone: none is written for sure.
    {"ROL Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, 0, 0, 0, 0, R0, Group2CL, {8, 20, 2, 4}},
    {"ROR Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, 0, 0, 0, 0, R0, Group2CL, {8, 20, 2, 4}},
    {"RCL Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, C, 0, 0, 0, R0, Group2CL, {8, 20, 2, 4}},
    {"RCR Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, C, 0, 0, 0, R0, Group2CL, {8, 20, 2, 4}},
    {"SHL Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, 0, 0, A, 0, R0, Group2CL, {8, 20, 2, 4}},
    {"SHR Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, 0, 0, A, 0, R0, Group2CL, {8, 20, 2, 4}},
    {"(SHL) Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, 0, 0, 0, Look, R0, Group2CL, {8, 20, 2, 4}},
    {"SAR Eb/Ev,CL", F::Refused, M86, W, SO, 0, 0, 0, 0, A, 0, R0, Group2CL, {8, 20, 2, 4}},
  },
  {  // Group2Imm: C0 C1 (80186), as by CL.
    {"ROL Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, 0, 0, 0, 0, R0, Group2Imm, {5, 17, 2, 1}},
    {"ROR Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, 0, 0, 0, 0, R0, Group2Imm, {5, 17, 2, 1}},
    {"RCL Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, C, 0, 0, 0, R0, Group2Imm, {5, 17, 2, 1}},
    {"RCR Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, C, 0, 0, 0, R0, Group2Imm, {5, 17, 2, 1}},
    {"SHL Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, 0, 0, A, 0, R0, Group2Imm, {5, 17, 2, 1}},
    {"SHR Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, 0, 0, A, 0, R0, Group2Imm, {5, 17, 2, 1}},
    {"(SHL) Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, 0, 0, A, 0, R0, Group2Imm, {5, 17, 2, 1}},
    {"SAR Eb/Ev,Ib", F::Refused, M186, W, SO, 0, 0, 0, 0, A, 0, R0, Group2Imm, {5, 17, 2, 1}},
  },
  {  // Group3Byte: F6. A divide error enters interrupt 0, which pushes FLAGS, CS and IP;
     // the pushes column counts what every run does.
    {"TEST Eb,Ib",   F::Refused, M86, 1, SN, 0, 0, 0, All, A, 0, R0, Group3Byte, {5, 11, 1}},
    {"(TEST) Eb,Ib", F::Refused, M86, 1, SN, 0, 0, 0, 0, 0, Look, R0, Group3Byte, {5, 11, 1}},
    {"NOT Eb",       F::Refused, M86, 1, SO, 0, 0, 0, 0, 0, 0, R0, Group3Byte, {3, 16, 2}},
    {"NEG Eb",       F::Refused, M86, 1, SO, 0, 0, 0, All, 0, 0, R0, Group3Byte, {3, 16, 2}},
    {"MUL Eb",       F::Refused, M86, 1, SN, 0, 0, 0, C | O, S | Z | A | P, 0, R0, Group3Byte, {70, 76, 1}},
    {"IMUL Eb",      F::Refused, M86, 1, SN, 0, 0, 0, C | O, S | Z | A | P, 0, R0, Group3Byte, {80, 86, 1}},
    {"DIV Eb",       F::Refused, M86, 1, SS, 0, 0, All, 0, All, End | IPu | Trap, R0, Group3Byte, {80, 86, 1}},
    {"IDIV Eb",      F::Refused, M86, 1, SS, 0, 0, All, 0, All, End | IPu | Trap, R0, Group3Byte, {101, 107, 1}},
  },
  {  // Group3Word: F7
    {"TEST Ev,Iv",   F::Refused, M86, 2, SN, 0, 0, 0, All, A, 0, R0, Group3Word, {5, 11, 1}},
    {"(TEST) Ev,Iv", F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look, R0, Group3Word, {5, 11, 1}},
    {"NOT Ev",       F::Refused, M86, 2, SO, 0, 0, 0, 0, 0, 0, R0, Group3Word, {3, 16, 2}},
    {"NEG Ev",       F::Refused, M86, 2, SO, 0, 0, 0, All, 0, 0, R0, Group3Word, {3, 16, 2}},
    {"MUL Ev",       F::Refused, M86, 2, SN, 0, 0, 0, C | O, S | Z | A | P, 0, R0, Group3Word, {118, 124, 1}},
    {"IMUL Ev",      F::Refused, M86, 2, SN, 0, 0, 0, C | O, S | Z | A | P, 0, R0, Group3Word, {128, 134, 1}},
    {"DIV Ev",       F::Refused, M86, 2, SS, 0, 0, All, 0, All, End | IPu | Trap, R0, Group3Word, {144, 150, 1}},
    {"IDIV Ev",      F::Refused, M86, 2, SS, 0, 0, All, 0, All, End | IPu | Trap, R0, Group3Word, {165, 171, 1}},
  },
  {  // Group4: FE
    {"INC Eb",       F::Refused, M86, 1, SO, 0, 0, 0, IncDec, 0, Qt, R0, Group4, {3, 15, 2}},
    {"DEC Eb",       F::Refused, M86, 1, SO, 0, 0, 0, IncDec, 0, Qt, R0, Group4, {3, 15, 2}},
    {"(undefined)",  F::Refused, M86, 1, SN, 0, 0, 0, 0, 0, Look, R0, Group4, {}},
    {"(undefined)",  F::Refused, M86, 1, SN, 0, 0, 0, 0, 0, Look, R0, Group4, {}},
    {"(undefined)",  F::Refused, M86, 1, SN, 0, 0, 0, 0, 0, Look, R0, Group4, {}},
    {"(undefined)",  F::Refused, M86, 1, SN, 0, 0, 0, 0, 0, Look, R0, Group4, {}},
    {"(undefined)",  F::Refused, M86, 1, SN, 0, 0, 0, 0, 0, Look, R0, Group4, {}},
    {"(undefined)",  F::Refused, M86, 1, SN, 0, 0, 0, 0, 0, Look, R0, Group4, {}},
  },
  {  // Group5: FF
    {"INC Ev",       F::Refused, M86, 2, SO, 0, 0, 0, IncDec, 0, Qt, R0, Group5, {3, 15, 2}},
    {"DEC Ev",       F::Refused, M86, 2, SO, 0, 0, 0, IncDec, 0, Qt, R0, Group5, {3, 15, 2}},
    {"CALL Ev",      F::Refused, M86, 2, SS, 2, 0, 0, 0, 0, End | IPu, R0, Group5, {16, 21, 2}},
    {"CALL Mp",      F::Refused, M86, 4, SS, 4, 0, 0, 0, 0, End | IPu | Seg, R0, Group5, {0, 37, 4}},
    {"JMP Ev",       F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, End | IPu, R0, Group5, {11, 18, 1}},
    {"JMP Mp",       F::Refused, M86, 4, SN, 0, 0, 0, 0, 0, End | IPu | Seg, R0, Group5, {0, 24, 2}},
    {"PUSH Ev",      F::Refused, M86, 2, SS, 2, 0, 0, 0, 0, 0, R0, Group5, {11, 16, 2}},
    {"(undefined)",  F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look, R0, Group5, {}},
  },
  {  // GroupSegLoad: 8E, by the reg field's low two bits. MOV CS jumps.
    {"MOV ES,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
    {"MOV CS,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, End | Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
    {"MOV SS,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
    {"MOV DS,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
    {"MOV ES,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
    {"MOV CS,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, End | Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
    {"MOV SS,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
    {"MOV DS,Ew",    F::Refused, M86, 2, SN, 0, 0, 0, 0, 0, Look | IPu | Seg, R0, GroupSegLoad, {2, 8, 1}},
  },
};
// clang-format on

// Every opcode byte's row, by reg field: a group opcode's row is its group's, with the
// opcode's form and model; any other opcode's row is the same for every reg field.
constexpr std::array<std::array<TVMOpInfo, 8>, 256> buildOpInfos() {
  std::array<std::array<TVMOpInfo, 8>, 256> rows{};
  for (const TRange& range : OpCodeRows)
    for (int op = range.First; op <= range.Last; ++op)
      for (int reg = 0; reg < 8; ++reg) {
        TVMOpInfo info = range.Info;
        if (info.Group != GroupNone) {
          info = GroupRows[range.Info.Group][reg];
          info.Form = range.Info.Form;
          info.Model = range.Info.Model;
          if (info.Width == W) info.Width = range.Info.Width;
        }
        rows[op][reg] = info;
      }
  return rows;
}

// Each opcode byte is in exactly one row, in order.
constexpr bool rowsCoverEveryOpcode() {
  int next = 0;
  for (const TRange& range : OpCodeRows) {
    if (range.First != next || range.Last < range.First) return false;
    next = range.Last + 1;
  }
  return next == 256;
}
static_assert(rowsCoverEveryOpcode(), "every opcode byte has exactly one row");

}  // namespace vmops

inline constexpr auto OpInfos = vmops::buildOpInfos();

// The row for an opcode and its ModRM reg field (any field for an opcode that is not a
// group).
constexpr const TVMOpInfo& opInfo(uint8_t op, uint8_t reg = 0) {
  return OpInfos[op][reg & 7];
}
// Whether any of an opcode's rows has a trait (for what is decided per opcode).
constexpr bool anyRowHas(uint8_t op, uint16_t trait) {
  for (int reg = 0; reg < 8; ++reg)
    if (OpInfos[op][reg].Traits & trait) return true;
  return false;
}
// The operand width in bytes of a row for an opcode: its own, or by the opcode's bit 0.
constexpr uint8_t widthOf(uint8_t op, uint8_t reg = 0) {
  const uint8_t w = opInfo(op, reg).Width;
  return w == WidthByW ? ((op & 1) ? 2 : 1) : w;
}

// ---- what the decoder and the block engine take from the rows ----

// The opcodes the 80186 added.
constexpr bool is186Opcode(uint8_t op) {
  return opInfo(op).Model == TVMCpuModel::I80186;
}

// The form of every opcode byte on one model, indexed by the byte: the 8086 refuses the
// 80186's opcodes; on the 80186 the opcodes it leaves undefined raise interrupt 6.
constexpr std::array<TVMDeCodeForm, 256> deCodeFormsOf(TVMCpuModel model) {
  std::array<TVMDeCodeForm, 256> forms{};
  for (int op = 0; op < 256; ++op) {
    const TVMOpInfo& row = opInfo(static_cast<uint8_t>(op));
    if (model == TVMCpuModel::I8086)
      forms[op] = row.Model == TVMCpuModel::I8086 ? row.Form : TVMDeCodeForm::Refused;
    else
      forms[op] = row.Form == TVMDeCodeForm::Refused ? TVMDeCodeForm::Invalid : row.Form;
  }
  return forms;
}
inline constexpr auto DeCodeForms = deCodeFormsOf(TVMCpuModel::I8086);
inline constexpr auto DeCodeForms186 = deCodeFormsOf(TVMCpuModel::I80186);

// The form an opcode's handler is compiled for: the one of the first model that runs it.
constexpr TVMDeCodeForm deCodeFormOf(uint8_t op) {
  return opInfo(op).Form;
}

// The forms that take a memory operand (or a register in its place, through ModRM), and
// those of them that have a ModRM byte.
constexpr bool hasMemoryForm(TVMDeCodeForm form) {
  using F = TVMDeCodeForm;
  return form == F::ModRM || form == F::ModRMWord || form == F::ImmGroup || form == F::UnaryGroup ||
         form == F::Group || form == F::MovImmRM || form == F::SegMove || form == F::AccDirect ||
         form == F::ModRMImm || form == F::ShiftImm;
}
constexpr bool hasModRM(TVMDeCodeForm form) {
  return hasMemoryForm(form) && form != TVMDeCodeForm::AccDirect;
}

// The segment register a prefix byte selects (ES CS SS DS: 0-3), or -1.
constexpr int prefixSegmentOf(uint8_t prefix) {
  return opInfo(prefix).Segment;
}

// Instructions that may set the attention byte for the loop to act on right after them.
constexpr bool mayLookUp(uint8_t op, uint8_t reg) {
  return (opInfo(op, reg).Traits & TraitLooksUp) != 0;
}

// Instructions after which the next instruction is not (always) the next one in memory.
// Conditional jumps and the LOOP family leave the block only when they jump.
constexpr bool endsBlock(uint8_t op, uint8_t reg) {
  return (opInfo(op, reg).Traits & TraitEndsBlock) != 0;
}

// The arithmetic flags (OF SF ZF AF PF CF) an instruction reads, and those it always
// writes, for the dead-flag pass, which finds records that nothing reads.
struct TFlagUse {
  uint16_t Reads, Writes;
};
constexpr uint16_t AllArith = LazyMaskArith;
constexpr TFlagUse flagUseOf(uint8_t op, uint8_t reg) {
  const TVMOpInfo& row = opInfo(op, reg);
  // What may make the loop look up right after it, and where the block may be left,
  // counts as reading every flag: no flag left unset spans a place where the block may
  // stop.
  if (row.Traits & (TraitLooksUp | TraitEndsBlock | TraitConditional)) return {AllArith, 0};
  return {row.Reads, row.Writes};
}

// Where an opcode may store into guest memory: through a memory operand (`memory`), to the
// stack, or at ES:DI; a repeated string store may have stored anywhere.
constexpr TVMStoreKind storeKindOf(uint8_t op, uint8_t reg, bool memory, uint8_t repPrefix) {
  const TVMOpInfo& row = opInfo(op, reg);
  switch (row.Stores) {
    case StoresOperand:
      return memory || row.Form == TVMDeCodeForm::AccDirect ? StoresOperand : StoresNothing;
    case StoresString: return repPrefix != 0 ? StoresAnywhere : StoresString;
    default: return row.Stores;
  }
}

// The string instructions and XLAT read their prefixes as they run; every other
// instruction's prefix was applied when its operand was decoded.
constexpr bool readsPrefixes(uint8_t op) {
  return (opInfo(op).Traits & TraitPrefixes) != 0;
}

// Instructions that use IP as they run (jumps, calls, returns, interrupts, segment loads,
// and the group fields that may enter interrupt 0 or jump; `group` < 0: any field of the
// opcode): their slot moves IP past them first. Any other instruction in the middle of a
// block leaves IP behind, since the next one does not look at it; IP is set where the
// block stops.
constexpr bool usesIP(uint8_t op, int group) {
  constexpr uint16_t uses = TraitUsesIP | TraitEndsBlock | TraitConditional;
  return group < 0 ? anyRowHas(op, uses)
                   : (opInfo(op, static_cast<uint8_t>(group)).Traits & uses) != 0;
}

// The opcodes whose handlers can leave the flags alone (k.Flags).
constexpr bool canLeaveFlags(uint8_t op) {
  return anyRowHas(op, TraitQuiet);
}

// The clocks an 8086 takes to form an effective address (ModRM with mod 0-2), a segment
// override included.
constexpr uint32_t effectiveAddressClocks(uint8_t modrm, bool segmentPrefix) {
  const uint32_t mod = modrm >> 6, rm = modrm & 7;
  uint32_t clocks;
  if (mod == 0 && rm == 6)
    clocks = 6;  // displacement only
  else if (rm >= 4)
    clocks = mod == 0 ? 5 : 9;  // base or index (+ displacement)
  else
    clocks = (rm == 0 || rm == 3 ? 7 : 8) + (mod == 0 ? 0 : 4);  // base + index (+ disp.)
  return clocks + (segmentPrefix ? 2 : 0);
}

// ---- clocks: what an instruction costs an 8088 ----
//
// Counted from the rows above, as Intel publishes the 8086's timings, with the 8088's
// four clocks more for every word its 8-bit bus moves. An instruction's clocks known from
// its bytes (instructionClocks) are added as it runs, and for a decoded block all at once
// when it stops; what only the run tells (a jump taken, the repetitions of a string
// instruction, the bits of a shift count, an interrupt entered) its handler adds. The
// prefetch queue is not modelled: fetching costs nothing, and waiting for it nothing.

// The 8088 moves a word in two bus cycles, four clocks more than the 8086's one.
constexpr uint32_t WordTransferClocks = 4;
// Entering an interrupt that no INT instruction names: a hardware request (the
// acknowledge cycles and the three pushes and two vector reads), the trap after a
// traced instruction, and the processor's own (divide error, BOUND, an undefined opcode
// on the 80186), which cost what INT n does.
constexpr uint32_t IrqEntryClocks = 61 + 5 * WordTransferClocks;
constexpr uint32_t TrapEntryClocks = 50 + 5 * WordTransferClocks;
constexpr uint32_t FaultEntryClocks = 51 + 5 * WordTransferClocks;

// The clocks of a row's memory transfers: only words cost the 8088 more (stack and pointer
// transfers are words; a row of width 0 moves only those).
constexpr uint32_t transferClocks(uint8_t op, uint8_t reg, uint32_t transfers) {
  return widthOf(op, reg) == 1 ? 0 : transfers * WordTransferClocks;
}

// A conditional transfer's clocks when it transfers, over those counted for it before it
// ran (its figure when it falls through): Jcc, the LOOP family, JCXZ and INTO.
constexpr uint32_t takenClocks(uint8_t op) {
  const TVMCycles& c = opInfo(op).Cycles;
  return c.Base - c.NotTaken + (op == 0xCE ? transferClocks(op, 0, c.Transfers) : 0);
}

// The string instructions that repeat under REP, and what each repetition costs.
constexpr bool isStringOp(uint8_t op) {
  return readsPrefixes(op) && (opInfo(op).Traits & TraitTableBX) == 0;
}
constexpr uint32_t repetitionClocks(uint8_t op) {
  const TVMCycles& c = opInfo(op).Cycles;
  return c.PerCount + transferClocks(op, 0, c.Transfers);
}
// Per bit of a shift count (by CL, or on the 80186 by an immediate), and per nesting level
// of ENTER.
constexpr uint32_t perCountClocks(uint8_t op, uint8_t reg = 0) {
  return opInfo(op, reg).Cycles.PerCount;
}

// The clocks of the instruction at `ins` (prefixes included) that its bytes decide, for
// the forms of one model (an opcode that model refuses or leaves undefined counts 0 here;
// its interrupt adds its own). A conditional transfer counts its not-taken figure, a REP
// string instruction only its prefix: the run adds the rest.
constexpr uint32_t instructionClocks(const uint8_t* ins,
                                     const std::array<TVMDeCodeForm, 256>& forms) {
  using F = TVMDeCodeForm;
  uint32_t clocks = 0;
  uint8_t rep = 0;
  const uint8_t* p = ins;
  for (int n = 0; forms[*p] == F::Prefix && n < 15; ++n, ++p) {
    if (*p == 0xF2 || *p == 0xF3)
      rep = *p;
    else
      clocks += opInfo(*p).Cycles.Base;  // a segment override, LOCK
  }
  const uint8_t op = *p;
  const F form = forms[op];
  if (form == F::Refused || form == F::Invalid || form == F::Prefix) return clocks;
  const bool modrm = hasModRM(form);
  const uint8_t reg = modrm ? static_cast<uint8_t>((p[1] >> 3) & 7) : 0;
  const TVMOpInfo& row = opInfo(op, reg);
  const TVMCycles& c = row.Cycles;
  // REP: 9 clocks before an 8086 string instruction, 8 before the 80186's INS and OUTS.
  if (rep != 0) clocks += !isStringOp(op) ? 2 : is186Opcode(op) ? 8 : opInfo(rep).Cycles.Base;
  if (isStringOp(op))
    return clocks + (rep != 0 ? 0 : c.Base + transferClocks(op, reg, c.Transfers));
  if ((row.Traits & TraitConditional) != 0 || op == 0xCE) return clocks + c.NotTaken;
  if (modrm && (p[1] >> 6) != 3)
    return clocks + c.Mem + effectiveAddressClocks(p[1], false) +
           transferClocks(op, reg, c.Transfers);
  if (modrm)  // a register operand: only the stack is memory
    return clocks + c.Base + (row.Pushes + row.Pops) / 2 * WordTransferClocks;
  return clocks + c.Base + transferClocks(op, reg, c.Transfers);
}
