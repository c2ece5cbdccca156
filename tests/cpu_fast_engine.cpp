// The decoded-block engine against the single step (step()): two machines start from the
// same memory and registers; one runs the engine, the other steps as many instructions as
// the engine reported, and then registers, FLAGS, the interrupt state, the cycle count and
// guest memory must be the same. The engine runs either a block at a time (stepBlock) or
// through the processor thread's own loop (runLoop), which goes on from block to block,
// runs a block that jumps back to its own start again without a look-up, and is left and
// entered again at every call; the limits of the calls range from 1 over a few and some
// dozens to the whole program, and the two machines are compared after every call.
// Hand-written programs cover what decoded blocks must notice (code written by the block
// itself, by a string instruction, by a PUSH with the stack over code, code reached under
// two CS:IP splits, a trap, a shadow, a block that rewrites itself on a later pass of a
// loop, a block that rewrites another one chained to it); random programs from fixed seeds
// add the breadth of instruction forms and addressing modes.
//
// A failure names the program (or the seed), how the engine was driven, the call, the
// CS:IP it started from, the instructions the single step ran meanwhile and every
// register and byte that differs. One seed runs on its own with
// VUVUVE_FAST_ENGINE_SEED=<seed> and --gtest_filter=FastEngineRandom.RandomPrograms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "CPU/VMDecodedBlock.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

// ---- layout shared by every program ----
// 0000:0000 vectors, 0000:0600 interrupt stubs (each counts its calls in a word at 0700h);
// 1000:0100 main code, 1000:2000 near subroutines, 1000:3000-3FFF scratch data;
// 2000:0100 far code; 3000:2000-5FFF data, 3600:0000 copy templates; 5000:0000-0FFF stack
// (SS:SP = 5000:1000), 5000:1000-2FFF scratch data.
constexpr uint16_t MainCS = 0x1000, MainIP = 0x0100, SubsIP = 0x2000, FarCS = 0x2000,
                   FarIP = 0x0100, StackSS = 0x5000, StackSP = 0x1000, TemplateSeg = 0x3600;
constexpr uint32_t StubBase = 0x0600, CounterBase = 0x0700, TemplateLinear = TemplateSeg * 16;
constexpr uint8_t StubVectors[] = {0x00, 0x01, 0x03, 0x04, 0x40, 0x41, 0x42, 0x43};

uint32_t counterOf(uint8_t vector) {
  for (uint32_t i = 0; i < sizeof StubVectors; ++i)
    if (StubVectors[i] == vector) return CounterBase + 2 * i;
  return 0;
}

struct TWindow {
  uint32_t Lo, Hi;  // [Lo, Hi) linear
};

// Compared after every block; the whole of guest memory is compared at the end.
const std::vector<TWindow> StandardWindows = {{0x00000, 0x00800},
                                              {0x10000, 0x14000},
                                              {0x20000, 0x21000},
                                              {0x32000, 0x37000},
                                              {0x50000, 0x53000}};

// Where random memory operands point: scratch areas away from code, templates and stack.
constexpr TWindow WriteWindows[] = {{0x13000, 0x14000}, {0x32000, 0x36000}, {0x51000, 0x53000}};

// ---- a small assembler: bytes, labels and the operand fields that refer to them ----

struct TLabels {
  std::vector<int32_t> Ip;  // offset in its code segment, -1 until bound
  int make() {
    Ip.push_back(-1);
    return static_cast<int>(Ip.size() - 1);
  }
};

class TAsm {
 public:
  TAsm(TLabels& labels, uint16_t segment, uint16_t origin)
      : Labels(&labels), Segment(segment), Origin(origin) {}
  uint16_t ip() const { return static_cast<uint16_t>(Origin + Bytes.size()); }
  uint32_t linear() const { return Segment * 16u + Origin; }
  void b(std::initializer_list<int> bytes) {
    for (int v : bytes) Bytes.push_back(static_cast<uint8_t>(v));
  }
  void w(uint32_t v) { b({int(v & 0xFF), int((v >> 8) & 0xFF)}); }
  void bytes(const std::vector<uint8_t>& v) { Bytes.insert(Bytes.end(), v.begin(), v.end()); }
  int label() { return Labels->make(); }
  void bind(int l) { Labels->Ip[l] = ip(); }
  int here() {
    int l = label();
    bind(l);
    return l;
  }
  uint16_t at(int l) const { return static_cast<uint16_t>(Labels->Ip[l]); }
  // A rel8 or rel16 field (from the end of the field, which ends the instruction) or a
  // 16-bit offset (+ add) of a label; filled in by finish().
  void rel8(int l) { fix(l, 1, 0); }
  void rel16(int l) { fix(l, 2, 0); }
  void abs16(int l, int add = 0) { fix(l, 0, add); }
  // Resolves the fields; false (with the reason) when a label is unbound or out of reach.
  bool finish(std::string& error) {
    for (const TFix& f : Fixes) {
      int32_t target = Labels->Ip[f.Label];
      if (target < 0) return error = "unbound label", false;
      int32_t end = Origin + static_cast<int32_t>(f.At) + (f.Kind == 1 ? 1 : 2);
      int32_t v = f.Kind == 0 ? target + f.Add : target - end;
      if (f.Kind == 1) {
        if (v < -128 || v > 127) return error = "rel8 out of reach", false;
        Bytes[f.At] = static_cast<uint8_t>(v);
      } else {
        Bytes[f.At] = static_cast<uint8_t>(v);
        Bytes[f.At + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    return true;
  }

  TLabels* Labels;
  uint16_t Segment, Origin;
  std::vector<uint8_t> Bytes;

 private:
  struct TFix {
    size_t At;
    int Label, Kind, Add;  // Kind: 0 abs16, 1 rel8, 2 rel16
  };
  void fix(int l, int kind, int add) {
    Fixes.push_back({Bytes.size(), l, kind, add});
    b(kind == 1 ? std::initializer_list<int>{0} : std::initializer_list<int>{0, 0});
  }
  std::vector<TFix> Fixes;
};

// ---- a program: memory pieces, start registers, what the compare looks at ----

enum TReg { rAX, rCX, rDX, rBX, rSP, rBP, rSI, rDI, rIP, rCS, rDS, rES, rSS, RegCount };
const char* const RegNames[RegCount] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI",
                                        "DI", "IP", "CS", "DS", "ES", "SS"};

uint16_t regValue(const TVMRegister& r, int i) {
  switch (i) {
    case rAX: return r.ax;
    case rCX: return r.cx;
    case rDX: return r.dx;
    case rBX: return r.bx;
    case rSP: return r.sp;
    case rBP: return r.bp;
    case rSI: return r.si;
    case rDI: return r.di;
    case rIP: return r.ip;
    case rCS: return r.cs;
    case rDS: return r.ds;
    case rES: return r.es;
    default: return r.ss;
  }
}

struct TProgram {
  std::string Name;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Pieces;
  uint16_t Regs[RegCount] = {0, 0, 0, 0, StackSP, 0, 0, 0, MainIP, MainCS, 0x3000, 0x3400, StackSS};
  uint16_t Flags = 0x0202;
  std::vector<TWindow> Windows = StandardWindows;
  uint32_t MaxInstructions = 2000;
  // What the reference run must end with, so that a program shows it did what it is
  // meant to (a program that never reached its rewritten code would compare equal too).
  std::vector<std::pair<int, uint16_t>> ExpectRegs;
  std::vector<std::pair<uint32_t, uint16_t>> ExpectWords;
  bool ExpectHalted = false;

  void put(uint32_t linear, std::vector<uint8_t> bytes) {
    Pieces.emplace_back(linear, std::move(bytes));
  }
  // Assembles the pieces; false with a message when a label is out of reach.
  bool add(TAsm& a, std::string& error) {
    if (!a.finish(error)) return false;
    put(a.linear(), a.Bytes);
    return true;
  }
};

// Every stub: INC word [cs:counter]; IRET. The vectors point at them.
void addStubs(TProgram& p) {
  std::vector<uint8_t> vectors(0x400, 0), stubs;
  for (uint32_t i = 0; i < sizeof StubVectors; ++i) {
    uint32_t at = StubBase + 8 * i, counter = CounterBase + 2 * i;
    vectors[StubVectors[i] * 4] = static_cast<uint8_t>(at);
    vectors[StubVectors[i] * 4 + 1] = static_cast<uint8_t>(at >> 8);
    std::vector<uint8_t> stub = {0x2E, 0xFF, 0x06, uint8_t(counter), uint8_t(counter >> 8), 0xCF};
    stub.resize(8, 0x90);
    stubs.insert(stubs.end(), stub.begin(), stub.end());
  }
  p.Pieces.insert(p.Pieces.begin(), {StubBase, stubs});
  p.Pieces.insert(p.Pieces.begin(), {0, vectors});
}

// ---- the two machines and the comparison ----

struct TMachine {
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
  explicit TMachine(const TProgram& p) {
    Cpu.attachMainBoard(&Board);
    for (const auto& [at, bytes] : p.Pieces)
      if (!bytes.empty()) std::memcpy(Board.getMemory() + at, bytes.data(), bytes.size());
    TVMRegister& r = Cpu.FVMRegister;
    r.ax = p.Regs[rAX], r.cx = p.Regs[rCX], r.dx = p.Regs[rDX], r.bx = p.Regs[rBX];
    r.sp = p.Regs[rSP], r.bp = p.Regs[rBP], r.si = p.Regs[rSI], r.di = p.Regs[rDI];
    r.ip = p.Regs[rIP], r.cs = p.Regs[rCS], r.ds = p.Regs[rDS], r.es = p.Regs[rES];
    r.ss = p.Regs[rSS];
    Cpu.setFlagsWord(p.Flags);
    Cpu.clearInterruptState();
  }
  uint8_t* mem() { return Board.getMemory(); }
  // The FLAGS word without working out the pending flags for good: the lazy state is put
  // back, so the comparison does not change what the next block starts from.
  uint16_t flags() {
    TVMLazyFlag snaps[7];
    std::copy(std::begin(Cpu.FLazySnap), std::end(Cpu.FLazySnap), snaps);
    TVMFlagValues values = Cpu.FFlags;
    uint32_t masks = Cpu.FLazyMasks;
    uint16_t w = Cpu.getFlagsWord();
    std::copy(std::begin(snaps), std::end(snaps), Cpu.FLazySnap);
    Cpu.FFlags = values;
    Cpu.FLazyMasks = masks;
    return w;
  }
  uint32_t csip() const { return uint32_t(Cpu.FVMRegister.cs) << 16 | Cpu.FVMRegister.ip; }
};

std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

std::string csipText(uint32_t csip) {
  return hex(csip >> 16, 4) + ":" + hex(csip & 0xFFFF, 4);
}

// The instruction bytes at CS:IP (six, enough for any instruction without prefixes).
std::string codeAt(TMachine& m, uint32_t csip) {
  uint32_t at = (csip >> 16) * 16 + (csip & 0xFFFF);
  std::string text;
  for (uint32_t i = 0; i < 6 && at + i < uint32_t(GuestMemorySize); ++i)
    text += (i ? " " : "") + hex(m.mem()[at + i], 2);
  return text;
}

// Everything that differs between the engine's machine and the stepped one; empty when
// they agree. Memory: the windows, or all of it.
std::string differences(TMachine& fast, TMachine& ref, const std::vector<TWindow>& windows,
                        bool allMemory) {
  std::string out;
  const TVMRegister &a = fast.Cpu.FVMRegister, &b = ref.Cpu.FVMRegister;
  for (int i = 0; i < RegCount; ++i)
    if (regValue(a, i) != regValue(b, i))
      out += std::string("  ") + RegNames[i] + ": engine " + hex(regValue(a, i), 4) + ", step " +
             hex(regValue(b, i), 4) + "\n";
  uint16_t fa = fast.flags(), fb = ref.flags();
  if (fa != fb) out += "  FLAGS: engine " + hex(fa, 4) + ", step " + hex(fb, 4) + "\n";
  // Both machines start at 0 clocks; a block's sum must come to what the steps added.
  if (fast.Cpu.cycles() != ref.Cpu.cycles())
    out += "  cycles: engine " + std::to_string(fast.Cpu.cycles()) + ", step " +
           std::to_string(ref.Cpu.cycles()) + "\n";
  auto state = [&](const char* name, int x, int y) {
    if (x != y)
      out += std::string("  ") + name + ": engine " + std::to_string(x) + ", step " +
             std::to_string(y) + "\n";
  };
  // The operand the diagnostic trace shows: the last one an instruction formed.
  auto traced = [](TMachine& m) -> std::string {
    const uint8_t* e = m.Cpu.FTraceOperand;
    const auto* r = reinterpret_cast<const uint8_t*>(&m.Cpu.FVMRegister);
    if (e == nullptr) return "none";
    if (e >= r && e < r + sizeof(TVMRegister)) return "register +" + std::to_string(e - r);
    if (e >= m.mem() && e < m.mem() + GuestMemorySize) return "memory " + hex(e - m.mem(), 5);
    return "elsewhere";
  };
  if (traced(fast) != traced(ref))
    out += "  trace operand: engine " + traced(fast) + ", step " + traced(ref) + "\n";
  state("halted", fast.Cpu.isHalted(), ref.Cpu.isHalted());
  // A halted processor runs nothing more: what it had pending then does not count.
  if (!fast.Cpu.isHalted() || !ref.Cpu.isHalted()) {
    state("HLT waiting", fast.Cpu.FHaltWait, ref.Cpu.FHaltWait);
    state("interrupt shadow", fast.Cpu.FInterruptShadow, ref.Cpu.FInterruptShadow);
    state("trap armed", fast.Cpu.FTrapArmed, ref.Cpu.FTrapArmed);
  }
  std::vector<TWindow> all = {{0, uint32_t(GuestMemorySize)}};
  int shown = 0;
  for (const TWindow& w : allMemory ? all : windows) {
    if (std::memcmp(fast.mem() + w.Lo, ref.mem() + w.Lo, w.Hi - w.Lo) == 0) continue;
    for (uint32_t at = w.Lo; at < w.Hi && shown < 12; ++at)
      if (fast.mem()[at] != ref.mem()[at]) {
        out += "  memory " + hex(at, 5) + ": engine " + hex(fast.mem()[at], 2) + ", step " +
               hex(ref.mem()[at], 2) + "\n";
        ++shown;
      }
  }
  return out;
}

// How the engine's machine is driven: a block at a time (stepBlock), or through the
// processor thread's own loop (runLoop), which also chains from block to block without
// coming back, runs a block that jumps to its own start again without a look-up, and is
// entered anew at each call.
enum class TDrive { Block, Loop };

struct TRunOptions {
  TDrive Drive = TDrive::Block;
  // 0: every call may run the whole budget left. Else the limits come from this seed:
  // stepBlock gets a small one (1-6) for every other block; runLoop 1, a few (2-8), some
  // dozens (9-64) or the budget, a quarter of the calls each.
  uint64_t LimitSeed = 0;
  uint32_t FixedLimit = 0;  // when not 0, the limit of every call
  bool AllMemoryEachCall = false;
  // With the translator: blocks get host code after this many runs (1: at their first).
  uint32_t HotRuns = 0;
};

// The translator is built for this host (x86-64): its runs are added to every program's.
bool translatorBuilt() {
  TVMMainBoard board;
  TVMCentreProcessorUnit cpu;
  cpu.attachMainBoard(&board);
  return cpu.setEngine(TVMEngine::Translator);
}

// The ways of running the engine, each once as the decoded slots run the blocks and once
// with the translator (host code at a block's first run, or at its third).
std::vector<TRunOptions> withEngines(std::initializer_list<TRunOptions> runs) {
  std::vector<TRunOptions> all(runs);
  if (!translatorBuilt()) return all;
  for (const TRunOptions& o : runs)
    for (uint32_t hot : {1u, 3u}) {
      all.push_back(o);
      all.back().HotRuns = hot;
    }
  return all;
}

uint64_t splitMix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t nextLimit(const TRunOptions& o, uint64_t& limits, uint32_t budget) {
  if (o.FixedLimit != 0) return std::min(budget, o.FixedLimit);
  if (o.LimitSeed == 0) return budget;
  if (o.Drive == TDrive::Block)
    return splitMix(limits) % 2 ? std::min<uint32_t>(budget, 1 + splitMix(limits) % 6) : budget;
  switch (splitMix(limits) % 4) {
    case 0: return 1;
    case 1: return std::min<uint32_t>(budget, 2 + splitMix(limits) % 7);
    case 2: return std::min<uint32_t>(budget, 9 + splitMix(limits) % 56);
    default: return budget;
  }
}

std::string optionsText(const TRunOptions& o) {
  std::string text = o.Drive == TDrive::Block ? "stepBlock" : "runLoop";
  if (o.HotRuns != 0) text += ", translated after " + std::to_string(o.HotRuns) + " runs";
  if (o.FixedLimit != 0) return text + ", every limit " + std::to_string(o.FixedLimit);
  if (o.LimitSeed != 0) return text + ", limits from seed " + std::to_string(o.LimitSeed);
  return text + ", the whole budget each call";
}

// The single step's instructions of one call, for the report: the first few and the last
// ones (a call of the loop may run hundreds).
struct TTrace {
  std::vector<std::string> Head, Tail;
  uint32_t Count = 0;
  void add(TMachine& m) {
    std::string line = "    " + csipText(m.csip()) + "  " + codeAt(m, m.csip()) + "\n";
    if (Head.size() < 16) {
      Head.push_back(std::move(line));
    } else {
      Tail.push_back(std::move(line));
      if (Tail.size() > 32) Tail.erase(Tail.begin());
    }
    ++Count;
  }
  std::string text() const {
    std::string out;
    for (const std::string& line : Head) out += line;
    if (Count > Head.size() + Tail.size())
      out += "    ... " + std::to_string(Count - Head.size() - Tail.size()) + " more\n";
    for (const std::string& line : Tail) out += line;
    return out;
  }
};

// Blocks the translator gave host code in the runs so far: a run with the translator that
// translated nothing would prove nothing about it.
uint64_t TranslatedBlocks = 0;
// Times the translator's cache was flushed in those runs.
uint64_t TranslationFlushes = 0;

// Runs the program on both machines, call by call; returns the report of the first
// disagreement, or empty.
std::string runBoth(const TProgram& p, const TRunOptions& o) {
  auto fast = std::make_unique<TMachine>(p);
  auto ref = std::make_unique<TMachine>(p);
  if (o.HotRuns != 0 && !fast->Cpu.setEngine(TVMEngine::Translator, o.HotRuns))
    return p.Name + ": the translator is not built here";
  const bool loop = o.Drive == TDrive::Loop;
  uint64_t limits = o.LimitSeed;
  uint32_t ran = 0;
  for (uint32_t call = 0; ran < p.MaxInstructions; ++call) {
    uint32_t start = fast->csip();
    std::string startBytes = codeAt(*fast, start);
    const uint32_t budget = p.MaxInstructions - ran;
    const uint32_t limit = nextLimit(o, limits, budget);
    const uint64_t n = loop ? fast->Cpu.runLoop(limit) : fast->Cpu.stepBlock(limit);
    std::string header =
        p.Name + " (" + optionsText(o) + "): call " + std::to_string(call) + " after " +
        std::to_string(ran) + " instructions: " + (loop ? "runLoop(" : "stepBlock(") +
        (limit == budget ? std::string("budget ") : "") + std::to_string(limit) + ") from " +
        csipText(start) + " [" + startBytes + "] ran " + std::to_string(n) + "\n";
    const bool waits = fast->Cpu.isHalted() || fast->Cpu.FHaltWait;
    // stepBlock stops at the limit. The loop runs whole blocks, and after the last one
    // whatever must run one instruction at a time (after a segment load, under TF), so it
    // may run a block and a few more past its limit; it ends short of the limit only at a
    // waiting HLT or a halt.
    if (!loop && n > limit) return header + "  more instructions than the limit\n";
    if (loop && n >= uint64_t(limit) + 2 * TVMBlock::MaxOps)
      return header + "  far more instructions than the limit\n";
    if (loop && n < limit && !waits)
      return header + "  fewer instructions than the limit, yet no HLT waits and no halt\n";
    if (n == 0 && !waits)
      return header + "  nothing ran, yet the processor is neither halted nor waiting in HLT\n";
    TTrace trace;
    for (uint64_t i = 0; i < n; ++i) {
      trace.add(*ref);
      ref->Cpu.step();
    }
    if (n == 0) ref->Cpu.step();  // a waiting HLT: the step takes nothing either
    ran += static_cast<uint32_t>(n);
    std::string diff = differences(*fast, *ref, p.Windows, o.AllMemoryEachCall);
    if (!diff.empty())
      return header + "  the single step ran:\n" + trace.text() + "  differences:\n" + diff;
    if (n == 0) break;
  }
  TranslatedBlocks += fast->Cpu.deCodeBlock()->translatedBlocks();
  TranslationFlushes += fast->Cpu.deCodeBlock()->translationFlushes();
  if (const uint64_t errors = fast->Cpu.deCodeBlock()->translationErrors(); errors != 0)
    return p.Name + " (" + optionsText(o) + "): " + std::to_string(errors) +
           " blocks the translator failed to assemble\n";
  std::string diff = differences(*fast, *ref, p.Windows, true);
  if (!diff.empty())
    return p.Name + " (" + optionsText(o) + "): at the end, after " + std::to_string(ran) +
           " instructions:\n" + diff;
  return "";
}

// The single step alone, to the HLT, a halt or the budget: what a program must end with.
std::unique_ptr<TMachine> runReference(const TProgram& p) {
  auto m = std::make_unique<TMachine>(p);
  for (uint32_t i = 0; i < p.MaxInstructions && !m->Cpu.isHalted() && !m->Cpu.FHaltWait; ++i)
    m->Cpu.step();
  return m;
}

// The report of a disagreement: when only the final whole-memory compare found it, the
// program runs again with all of memory compared after every call, to name the call.
std::string compareEngines(const TProgram& p, TRunOptions o) {
  std::string report = runBoth(p, o);
  if (report.empty() || report.find(": call ") != std::string::npos) return report;
  o.AllMemoryEachCall = true;
  std::string exact = runBoth(p, o);
  return exact.empty() ? report : exact;
}

// ---- hand-written programs ----

struct TBuilt {
  TProgram P;
  std::string Error;
};

// The programs start at 1000:0100 with SS:SP = 5000:1000, DS = 3000h, ES = 3400h and all
// general registers 0; they end with HLT (the engine then reports 0 instructions).
TBuilt patchNextInstruction() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int next = a.label();
  a.b({0x2E, 0xC6, 0x06}), a.abs16(next, 1), a.b({0x55});  // mov byte [cs:next+1], 55h
  a.bind(next), a.b({0xB0, 0x11});                         // next: mov al, 11h (runs as 55h)
  a.b({0xF4});                                             // hlt
  t.P.ExpectRegs = {{rAX, 0x0055}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt patchOpcodeFurtherOn() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int inc = a.label(), last = a.label();
  a.b({0xB8, 0x00, 0x10});                              // mov ax, 1000h
  a.b({0x2E, 0xC6, 0x06}), a.abs16(inc), a.b({0x48});   // mov byte [cs:inc], 48h
  a.b({0x90, 0x43, 0x43, 0x90});                        // nop; inc bx; inc bx; nop
  a.bind(inc), a.b({0x40});                             // inc: inc ax (runs as dec ax)
  a.b({0x40});                                          // inc ax
  a.b({0x2E, 0x80, 0x36}), a.abs16(last), a.b({0x01});  // xor byte [cs:last], 1
  a.b({0x90, 0x90});                                    // nop; nop
  a.bind(last), a.b({0xF8});                            // last: clc (runs as stc)
  a.b({0xF4});                                          // hlt
  t.P.ExpectRegs = {{rAX, 0x1000}, {rBX, 2}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt patchEarlierInstructionInLoop() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  a.b({0xB9, 0x05, 0x00});                   // mov cx, 5
  a.b({0x31, 0xC0});                         // xor ax, ax
  int top = a.here();                        // top:
  a.b({0x05, 0x01, 0x00});                   // add ax, 1 (the 1 grows)
  a.b({0x2E, 0xFE, 0x06}), a.abs16(top, 1);  // inc byte [cs:top+1]
  a.b({0xE2}), a.rel8(top);                  // loop top
  a.b({0xF4});                               // hlt
  t.P.ExpectRegs = {{rAX, 1 + 2 + 3 + 4 + 5}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt stosIntoRunningBlock() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int target = a.label();
  a.b({0x0E, 0x07});                        // push cs; pop es
  a.b({0xBF}), a.abs16(target, 1);          // mov di, target+1
  a.b({0xB8, 0x34, 0x12});                  // mov ax, 1234h
  a.b({0xFC, 0xAB});                        // cld; stosw
  a.bind(target), a.b({0xBA, 0x00, 0x00});  // target: mov dx, 0 (runs as 1234h)
  a.b({0xFD, 0xB0, 0x4B, 0xAA});            // std; mov al, 4Bh; stosb (over the STD, run)
  a.b({0xF4});                              // hlt
  t.P.ExpectRegs = {{rDX, 0x1234}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt pushOverCode() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int target = a.label();
  a.b({0xB8, 0x77, 0x66});                  // mov ax, 6677h
  a.b({0x8C, 0xD2});                        // mov dx, ss
  a.b({0x89, 0xE5});                        // mov bp, sp
  a.b({0x8C, 0xC9});                        // mov cx, cs
  a.b({0x8E, 0xD1});                        // mov ss, cx
  a.b({0xBC}), a.abs16(target, 3);          // mov sp, target+3
  a.b({0x50});                              // push ax: 77 66 at target+1
  a.b({0x8E, 0xD2});                        // mov ss, dx
  a.b({0x89, 0xEC});                        // mov sp, bp
  a.bind(target), a.b({0xBB, 0x00, 0x00});  // target: mov bx, 0 (runs as 6677h)
  a.b({0xF4});                              // hlt
  t.P.ExpectRegs = {{rBX, 0x6677}, {rSP, StackSP}, {rSS, StackSS}};
  t.P.add(a, t.Error);
  return t;
}

// The REP MOVSB copies from the template at 3600:0000.
void copyFromTemplate(TAsm& a, int to, int count, bool down) {
  a.b({0x1E, 0x06});                                  // push ds; push es
  a.b({0x0E, 0x07});                                  // push cs; pop es
  a.b({0xB8, TemplateSeg & 0xFF, TemplateSeg >> 8});  // mov ax, 3600h
  a.b({0x8E, 0xD8});                                  // mov ds, ax
  a.b({0xBE}), a.w(down ? count - 1 : 0);             // mov si, first byte
  a.b({0xBF}), a.abs16(to, down ? count - 1 : 0);     // mov di, to
  a.b({0xB9}), a.w(count);                            // mov cx, count
  a.b({down ? 0xFD : 0xFC, 0xF3, 0xA4});              // std|cld; rep movsb
}

TBuilt repMovsbOverCodeThatRan() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int pad = a.label();
  a.b({0xB9, 0x02, 0x00});                            // mov cx, 2
  a.b({0x31, 0xDB});                                  // xor bx, bx
  int top = a.here();                                 // top:
  a.bind(pad), a.b({0x43, 0x43, 0x43, 0x43});         // pad: inc bx (4x), then add bx, 100h
  a.b({0x51});                                        // push cx
  copyFromTemplate(a, pad, 4, false);                 // rep movsb: template over pad
  a.b({0x07, 0x1F});                                  // pop es; pop ds
  a.b({0x59});                                        // pop cx
  a.b({0xE2}), a.rel8(top);                           // loop top
  a.b({0xF4});                                        // hlt
  t.P.put(TemplateLinear, {0x81, 0xC3, 0x00, 0x01});  // add bx, 100h
  t.P.ExpectRegs = {{rBX, 0x0104}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt repMovsbRewritesWhatFollows() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int pad = a.label();
  copyFromTemplate(a, pad, 4, true);                  // std; rep movsb, backwards
  a.bind(pad), a.b({0xBA, 0x00, 0x00, 0x90});         // pad: mov dx, 0; nop (runs as 4321h)
  a.b({0xFC, 0x07, 0x1F});                            // cld; pop es; pop ds
  a.b({0xF4});                                        // hlt
  t.P.put(TemplateLinear, {0xBA, 0x21, 0x43, 0x90});  // mov dx, 4321h; nop
  t.P.ExpectRegs = {{rDX, 0x4321}, {rDS, 0x3000}, {rES, 0x3400}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt repStosbOverCode() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int pad = a.label();
  a.b({0x0E, 0x07});                                       // push cs; pop es
  a.b({0xB9, 0x03, 0x00});                                 // mov cx, 3
  int top = a.here();                                      // top:
  a.bind(pad), a.b({0x90, 0x90, 0x90, 0x90, 0x90, 0x90});  // pad: 6 nops, later 6 inc dx
  a.b({0x51});                                             // push cx
  a.b({0xBF}), a.abs16(pad, 5);                            // mov di, pad+5
  a.b({0xB9, 0x06, 0x00});                                 // mov cx, 6
  a.b({0xB0, 0x42});                                       // mov al, 42h (inc dx)
  a.b({0xFD, 0xF3, 0xAA, 0xFC});                           // std; rep stosb; cld
  a.b({0x59});                                             // pop cx
  a.b({0xE2}), a.rel8(top);                                // loop top
  a.b({0xF4});                                             // hlt
  t.P.ExpectRegs = {{rDX, 12}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt repStosbOverwritesItself() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int self = a.label();
  a.b({0x0E, 0x07, 0xFC});          // push cs; pop es; cld
  a.b({0xB9, 0x03, 0x00});          // mov cx, 3
  int top = a.here();               // top:
  a.b({0x51});                      // push cx
  a.b({0xBF}), a.abs16(self);       // mov di, self
  a.b({0xB9, 0x02, 0x00});          // mov cx, 2
  a.b({0xB0, 0x47});                // mov al, 47h (inc di)
  a.bind(self), a.b({0xF3, 0xAA});  // self: rep stosb over itself
  a.b({0x59, 0x43});                // pop cx; inc bx
  a.b({0xE2}), a.rel8(top);         // loop top
  a.b({0xF4});                      // hlt
  t.P.ExpectRegs = {{rBX, 3}};
  t.P.add(a, t.Error);
  t.P.ExpectRegs.push_back({rDI, static_cast<uint16_t>(l.Ip[self] + 2)});
  return t;
}

TBuilt subroutineRewritesItsReturnSite() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int sub = a.label();
  a.b({0xB9, 0x03, 0x00});        // mov cx, 3
  int top = a.here();             // top:
  a.b({0xE8}), a.rel16(sub);      // call sub
  a.b({0x90});                    // nop <-> inc ax, toggled by sub
  a.b({0xE2}), a.rel8(top);       // loop top
  a.b({0xF4});                    // hlt
  a.bind(sub), a.b({0x5E});       // sub: pop si
  a.b({0x2E, 0x80, 0x34, 0xD0});  // xor byte [cs:si], 0D0h
  a.b({0x56, 0xC3});              // push si; ret
  t.P.ExpectRegs = {{rAX, 2}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt writeThroughAliasSegments() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int target = a.label();
  a.b({0xB8, 0x01, 0x10, 0x8E, 0xD8});                        // mov ax, 1001h; mov ds, ax
  a.b({0xB8, 0x80, 0x0F, 0x8E, 0xC0});                        // mov ax, 0F80h; mov es, ax
  a.b({0xC6, 0x06}), a.abs16(target, 1 - 0x10), a.b({0x99});  // mov byte [target+1-10h], 99h
  a.b({0x26, 0xC6, 0x06}), a.abs16(target, 3 + 0x800),
      a.b({0x77});                                // mov byte [es:target+3+800h], 77h
  a.bind(target), a.b({0xB1, 0x00, 0xB5, 0x00});  // target: mov cl, 0; mov ch, 0
  a.b({0xF4});                                    // hlt
  t.P.ExpectRegs = {{rCX, 0x7799}};
  t.P.add(a, t.Error);
  return t;
}

TBuilt oneLinearAddressTwoSplits() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP), far(l, FarCS, 0x0200), odd(l, MainCS, 0x2800),
      landing(l, MainCS, 0x2705);
  // Far routine at 2000:0200 = 2010:0100: adds the offset of its own second instruction.
  int next = far.label();
  far.b({0xE8}), far.rel16(next);  // call next
  far.bind(next), far.b({0x58});   // next: pop ax
  far.b({0x01, 0xC3});             // add bx, ax
  far.b({0xCB});                   // retf
  int split = a.label(), back = a.label(), back2 = a.label();
  a.b({0x31, 0xDB});                                       // xor bx, bx
  a.b({0x9A, 0x00, 0x02, 0x00, 0x20});                     // call far 2000:0200
  a.b({0x9A, 0x00, 0x01, 0x10, 0x20});                     // call far 2010:0100
  a.b({0xEA}), a.abs16(split, -0x100), a.b({0x10, 0x10});  // jmp far 1010:split-100h
  a.bind(split), a.b({0xE8, 0x00, 0x00});                  // split: call $+3 (under CS=1010h)
  a.b({0x5A});                                             // pop dx
  a.b({0xEA}), a.abs16(back), a.b({0x00, 0x10});           // jmp far 1000:back
  a.bind(back), a.b({0xEA, 0x00, 0x28, 0x00, 0x10});       // back: jmp far 1000:2800
  // 1000:2800: MOV CS moves the fetch 100h bytes down, to 0FF0:2805 = 1000:2705.
  odd.b({0xB8, 0xF0, 0x0F});                                         // mov ax, 0FF0h
  odd.b({0x8E, 0xC8});                                               // mov cs, ax
  landing.b({0xE8, 0x00, 0x00});                                     // call $+3 (under CS=0FF0h)
  landing.b({0x5E});                                                 // pop si
  landing.b({0xEA}), landing.abs16(back2), landing.b({0x00, 0x10});  // jmp far 1000:back2
  a.bind(back2), a.b({0xF4});                                        // back2: hlt
  t.P.add(a, t.Error) && t.P.add(far, t.Error) && t.P.add(odd, t.Error) &&
      t.P.add(landing, t.Error);
  t.P.ExpectRegs = {{rBX, 0x0203 + 0x0103},
                    {rDX, static_cast<uint16_t>(l.Ip[split] + 3 - 0x100)},
                    {rSI, 0x2808},
                    {rCS, MainCS}};
  return t;
}

TBuilt farCallsJumpsAndReturns() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP), far(l, FarCS, FarIP);
  int back = a.label(), back2 = a.label();
  int f1 = far.here();
  far.b({0x05, 0x01, 0x00, 0xCB});  // f1: add ax, 1; retf
  int f2 = far.here();
  far.b({0x05, 0x10, 0x00, 0xCA, 0x04, 0x00});  // f2: add ax, 10h; retf 4
  int f3 = far.here();
  far.b({0x05, 0x00, 0x01});                            // f3: add ax, 100h
  far.b({0xEA}), far.abs16(back), far.b({0x00, 0x10});  // jmp far 1000:back
  int f4 = far.here();
  far.b({0x05, 0x00, 0x10});                             // f4: add ax, 1000h
  far.b({0xEA}), far.abs16(back2), far.b({0x00, 0x10});  // jmp far 1000:back2
  a.b({0x31, 0xC0});                                     // xor ax, ax
  a.b({0x9A}), a.abs16(f1), a.b({0x00, 0x20});           // call far 2000:f1
  a.b({0x50, 0x50});                                     // push ax; push ax
  a.b({0x9A}), a.abs16(f2), a.b({0x00, 0x20});           // call far 2000:f2
  a.b({0xC7, 0x06, 0x00, 0x20}), a.abs16(f1);            // mov word [2000h], f1
  a.b({0xC7, 0x06, 0x02, 0x20, 0x00, 0x20});             // mov word [2002h], 2000h
  a.b({0xFF, 0x1E, 0x00, 0x20});                         // call far [2000h]
  a.b({0xEA}), a.abs16(f3), a.b({0x00, 0x20});           // jmp far 2000:f3
  a.bind(back);                                          // back:
  a.b({0xC7, 0x06, 0x04, 0x20}), a.abs16(f4, -0x100);    // mov word [2004h], f4-100h
  a.b({0xC7, 0x06, 0x06, 0x20, 0x10, 0x20});             // mov word [2006h], 2010h
  a.b({0xFF, 0x2E, 0x04, 0x20});                         // jmp far [2004h]
  a.bind(back2);                                         // back2:
  a.b({0xCD, 0x40});                                     // int 40h
  a.b({0xCC});                                           // int 3
  a.b({0xF4});                                           // hlt
  t.P.add(a, t.Error) && t.P.add(far, t.Error);
  t.P.ExpectRegs = {{rAX, 0x1112}, {rSP, StackSP}};
  t.P.ExpectWords = {{counterOf(0x40), 1}, {counterOf(3), 1}};
  return t;
}

// TF set by POPF, then segment loads (each shadows the next instruction from the trap),
// MOV SS; MOV SP, STI, and POPF clearing TF. The trap stub counts the traps.
TBuilt trapAndShadows() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  a.b({0x9C, 0x58, 0x80, 0xCC, 0x01, 0x50, 0x9D});  // pushf; pop ax; or ah, 1; push ax; popf
  a.b({0xB8, 0x00, 0x52});                          // mov ax, 5200h    trap
  a.b({0x8E, 0xD0});                                // mov ss, ax       (shadow)
  a.b({0xBC, 0x00, 0x0F});                          // mov sp, 0F00h    trap
  a.b({0x16});                                      // push ss          trap
  a.b({0x1F});                                      // pop ds           (shadow)
  a.b({0xB8, 0x00, 0x50});                          // mov ax, 5000h    trap
  a.b({0x50});                                      // push ax          trap
  a.b({0x17});                                      // pop ss           (shadow)
  a.b({0xBC, 0x00, 0x10});                          // mov sp, 1000h    trap
  a.b({0xFB});                                      // sti              trap
  a.b({0x90});                                      // nop              trap
  a.b({0x9C, 0x58, 0x80, 0xE4, 0xFE, 0x50,
       0x9D});  // pushf; pop ax; and ah, 0FEh; push ax; popf (5 traps)
  a.b({0x90});  // nop
  a.b({0xF4});  // hlt
  t.P.add(a, t.Error);
  t.P.ExpectRegs = {{rSP, StackSP}, {rSS, StackSS}, {rDS, 0x5200}};
  t.P.ExpectWords = {{counterOf(1), 13}};
  return t;
}

TBuilt interruptHandlerRewritten() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP), subs(l, MainCS, SubsIP);
  int h1 = subs.here();
  subs.b({0x05, 0x01, 0x00, 0xCF});  // h1: add ax, 1; iret
  int h2 = subs.here();
  subs.b({0x05, 0x00, 0x01, 0xCF});                      // h2: add ax, 100h; iret
  a.b({0x31, 0xC0, 0x31, 0xDB});                         // xor ax, ax; xor bx, bx
  a.b({0x06, 0x8E, 0xC3});                               // push es; mov es, bx
  a.b({0x26, 0xC7, 0x06, 0x10, 0x01}), a.abs16(h1);      // mov word [es:0110h], h1
  a.b({0x26, 0xC7, 0x06, 0x12, 0x01, 0x00, 0x10});       // mov word [es:0112h], 1000h
  a.b({0xCD, 0x44});                                     // int 44h
  a.b({0x2E, 0xC6, 0x06}), a.abs16(h1, 1), a.b({0x10});  // mov byte [cs:h1+1], 10h
  a.b({0xCD, 0x44});                                     // int 44h
  a.b({0x26, 0xC7, 0x06, 0x10, 0x01}), a.abs16(h2);      // mov word [es:0110h], h2
  a.b({0xCD, 0x44});                                     // int 44h
  a.b({0x07, 0xF4});                                     // pop es; hlt
  t.P.add(a, t.Error) && t.P.add(subs, t.Error);
  t.P.ExpectRegs = {{rAX, 0x0111}};
  return t;
}

// Far code rewritten through a segment of its own while it is called under two splits.
TBuilt farCodeRewrittenBetweenCalls() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP), far(l, FarCS, FarIP);
  int f = far.here();
  far.b({0x05, 0x01, 0x00, 0xCB});                     // f: add ax, 1; retf
  a.b({0x31, 0xC0});                                   // xor ax, ax
  a.b({0xB9, 0x03, 0x00});                             // mov cx, 3
  a.b({0xBA, 0x00, 0x20, 0x8E, 0xC2});                 // mov dx, 2000h; mov es, dx
  int top = a.here();                                  // top:
  a.b({0x9A}), a.abs16(f), a.b({0x00, 0x20});          // call far 2000:f
  a.b({0x26, 0xD0, 0x26}), a.abs16(f, 1);              // shl byte [es:f+1], 1
  a.b({0x9A}), a.abs16(f, -0x100), a.b({0x10, 0x20});  // call far 2010:f-100h
  a.b({0xE2}), a.rel8(top);                            // loop top
  a.b({0xF4});                                         // hlt
  t.P.add(a, t.Error) && t.P.add(far, t.Error);
  t.P.ExpectRegs = {{rAX, 1 + 2 + 2 + 4 + 4 + 8}};
  return t;
}

// Bytes a jump skips over (refused opcodes, HLT, a group field nobody handles) are never
// run, whatever a decoder that reads ahead makes of them.
TBuilt junkAfterJumps() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int l1 = a.label(), l2 = a.label(), l3 = a.label(), l4 = a.label();
  a.b({0xB8, 0x01, 0x00});                    // mov ax, 1
  a.b({0xEB}), a.rel8(l1);                    // jmp short l1
  a.b({0x0F, 0xF1, 0xF4, 0xD6, 0xFF, 0xFF});  // junk
  a.bind(l1), a.b({0x40});                    // l1: inc ax
  a.b({0xE9}), a.rel16(l2);                   // jmp near l2
  a.b({0xF4, 0x0F, 0x60, 0xC8});              // junk
  a.bind(l2), a.b({0x40, 0xF9});              // l2: inc ax; stc
  a.b({0x72}), a.rel8(l3);                    // jc l3
  a.b({0xF4, 0xFE, 0xFF});                    // junk
  a.bind(l3), a.b({0x40});                    // l3: inc ax
  a.b({0xE3}), a.rel8(l4);                    // jcxz l4 (CX = 0)
  a.b({0xC0, 0xC1, 0xF4});                    // junk
  a.bind(l4), a.b({0xF4});                    // l4: hlt
  a.b({0x0F, 0x0F, 0x0F, 0x0F});              // junk after the end
  t.P.add(a, t.Error);
  t.P.ExpectRegs = {{rAX, 4}};
  return t;
}

// Code that runs off the end of its segment: IP wraps to 0000 (and the fetch of the
// instruction across the end reads on in linear memory, as the single step does).
TBuilt runsAcrossSegmentEnd(bool straddle) {
  TBuilt t;
  std::vector<uint8_t> tail(8, 0x40);            // inc ax (8x) at 1000:FFF8
  if (straddle) tail[6] = 0xB8, tail[7] = 0x34;  // or 6x, then mov ax, 1234h across the end
  t.P.put(0x1FFF8, tail);
  t.P.put(0x20000, {0x12, 0x40, 0xF4});  // (12h); inc ax; hlt: linear 20000h
  t.P.put(0x10000, {0x90, 0xF4});        // nop; hlt at 1000:0000
  t.P.Regs[rIP] = 0xFFF8;
  t.P.Windows.push_back({0x1FF00, 0x20100});
  t.P.ExpectRegs = {{rAX, straddle ? 0x1234 : 8}, {rIP, 0x0002}};
  return t;
}

TBuilt unhandledHaltsMidBlock(std::vector<uint8_t> bad) {
  TBuilt t;
  std::vector<uint8_t> code = {0x40, 0x40, 0x40};   // inc ax (3x)
  code.insert(code.end(), bad.begin(), bad.end());  // what halts the processor
  code.insert(code.end(), {0x40, 0x40, 0xF4});      // never run
  t.P.put(MainCS * 16 + MainIP, code);
  t.P.ExpectRegs = {{rAX, 3}};
  t.P.ExpectHalted = true;
  return t;
}

TBuilt hltWithInterruptsOff() {
  TBuilt t;
  t.P.put(MainCS * 16 + MainIP, {0xFA, 0x40, 0xF4, 0x40});  // cli; inc ax; hlt; inc ax
  t.P.ExpectRegs = {{rAX, 1}, {rIP, MainIP + 3}};
  return t;
}

// What only the loop does: a block that jumps back to its own start runs again without a
// look-up. The first four passes store in front of it (into the bytes the JMP skips, on a
// page that holds decoded code), the fifth into the INC at its start, the sixth into the
// NOP it has already run in that pass.
TBuilt loopRewritesItsOwnBlockLater() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int top = a.label();
  a.b({0xB9, 0x06, 0x00});        // mov cx, 6
  a.b({0x31, 0xC0, 0x31, 0xD2});  // xor ax, ax; xor dx, dx
  a.b({0xBB}), a.abs16(top, -4);  // mov bx, top-4
  a.b({0xEB}), a.rel8(top);       // jmp short top
  a.b({0x90, 0x90, 0x90, 0x90});  // four bytes the first passes store into
  a.bind(top), a.b({0x40});       // top: inc ax (runs as inc dx in the sixth pass)
  a.b({0x90});                    // nop
  a.b({0x2E, 0xC6, 0x07, 0x42});  // mov byte [cs:bx], 42h (inc dx)
  a.b({0x43});                    // inc bx
  a.b({0xE2}), a.rel8(top);       // loop top
  a.b({0xF4});                    // hlt
  t.P.add(a, t.Error);
  t.P.ExpectRegs = {{rAX, 5}, {rDX, 1}, {rBX, static_cast<uint16_t>(l.Ip[top] + 2)}};
  t.P.ExpectWords = {{MainCS * 16u + static_cast<uint32_t>(l.Ip[top]), 0x4242}};
  return t;
}

// Blocks chained to each other by the loop (A, B, and the LOOP when B's JNE jumps), until
// B rewrites the immediate of A in the sixth pass: A must not be chained to as it was.
TBuilt chainedBlockRewritesAnother() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int blockA = a.label(), blockB = a.label(), again = a.label();
  a.b({0xB9, 0x08, 0x00});                      // mov cx, 8
  a.b({0x31, 0xC0, 0x31, 0xD2});                // xor ax, ax; xor dx, dx
  a.bind(blockA), a.b({0x05, 0x01, 0x00});      // A: add ax, 1 (2 once B has changed it)
  a.b({0xEB}), a.rel8(blockB);                  // jmp short B
  a.b({0xF4, 0xF4});                            // never run
  a.bind(blockB), a.b({0x01, 0xC2});            // B: add dx, ax
  a.b({0x83, 0xF9, 0x03});                      // cmp cx, 3
  a.b({0x75}), a.rel8(again);                   // jne again
  a.b({0x2E, 0xFE, 0x06}), a.abs16(blockA, 1);  // inc byte [cs:A+1]
  a.bind(again), a.b({0xE2}), a.rel8(blockA);   // again: loop A
  a.b({0xF4});                                  // hlt
  t.P.add(a, t.Error);
  t.P.ExpectRegs = {{rAX, 6 + 2 * 2}, {rDX, 1 + 2 + 3 + 4 + 5 + 6 + 8 + 10}, {rCX, 0}};
  t.P.ExpectWords = {{MainCS * 16u + static_cast<uint32_t>(l.Ip[blockA]), 0x0205}};
  return t;
}

// A loop whose compare leaves its flag record for later (the translator makes it only
// where it is needed): the store at the loop's start hits the loop's own block on every
// round, so the block stops there with the record still to be made.
TBuilt loopStoresIntoItselfWithFlagsPending() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int top = a.label(), patch = a.label();
  a.b({0x31, 0xDB});                                        // xor bx, bx
  a.bind(top), a.b({0x2E, 0x88, 0x1E}), a.abs16(patch, 1);  // top: mov [cs:patch+1], bl
  a.b({0x83, 0xC3, 0x01});                                  // add bx, 1
  a.b({0x83, 0xFB, 0x05});                                  // cmp bx, 5
  a.b({0x72}), a.rel8(top);                                 // jb top
  a.bind(patch), a.b({0xB0, 0x00});                         // patch: mov al, 0 (runs as 4)
  a.b({0xF4});                                              // hlt
  t.P.add(a, t.Error);
  t.P.ExpectRegs = {{rAX, 4}, {rBX, 5}};
  return t;
}

// A store into another block's code, which the block goes on past (the decoder is called
// in between), and then a slot that wants the trace operand the store formed.
TBuilt storeIntoAnotherBlockThenCallOut() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int again = a.label(), sub = a.label();
  a.b({0xB9, 0x03, 0x00});                   // mov cx, 3
  a.bind(again), a.b({0xE8}), a.rel16(sub);  // again: call sub
  a.b({0x2E, 0x88, 0x0E}), a.abs16(sub, 1);  // mov [cs:sub+1], cl
  a.b({0xFC});                               // cld
  a.b({0xE2}), a.rel8(again);                // loop again
  a.b({0xF4});                               // hlt
  a.bind(sub), a.b({0xB0, 0x00, 0xC3});      // sub: mov al, 0 (then 3, 2); ret
  t.P.add(a, t.Error);
  t.P.ExpectRegs = {{rAX, 2}, {rCX, 0}};
  return t;
}

// Bytes at DS:0 for the counting loops below.
const std::vector<uint8_t> CountedBytes = {1, 0, 0, 2, 3, 0, 0, 0, 5, 0};

// A loop of one block whose conditional jump goes to a later instruction of the same block
// (the skip), and whose LOOP goes back to its start.
TBuilt countLoopJumpsWithinItsBlock() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int cnt = a.label(), skip = a.label();
  a.b({0x31, 0xF6, 0xB9, 0x0A, 0x00});     // xor si, si; mov cx, 10
  a.b({0x31, 0xD2});                       // xor dx, dx
  a.bind(cnt), a.b({0xAC});                // cnt: lodsb
  a.b({0x84, 0xC0});                       // test al, al
  a.b({0x74}), a.rel8(skip);               // jz skip
  a.b({0x42});                             // inc dx
  a.bind(skip), a.b({0xE2}), a.rel8(cnt);  // skip: loop cnt
  a.b({0xF4});                             // hlt
  t.P.add(a, t.Error);
  t.P.put(0x30000, CountedBytes);
  t.P.ExpectRegs = {{rDX, 4}, {rCX, 0}};
  return t;
}

// A LODSB loop that sets DF in its fourth round, on its way back to the start: from then
// on the string goes down, in the loop's second copy as well.
TBuilt lodsLoopTurnsDown() {
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  int top = a.label(), next = a.label();
  a.b({0x31, 0xF6, 0xB9, 0x06, 0x00});     // xor si, si; mov cx, 6
  a.b({0x31, 0xD2, 0xFC});                 // xor dx, dx; cld
  a.bind(top), a.b({0xAC});                // top: lodsb
  a.b({0x00, 0xC2});                       // add dl, al
  a.b({0x83, 0xF9, 0x03});                 // cmp cx, 3
  a.b({0x75}), a.rel8(next);               // jne next
  a.b({0xFD});                             // std
  a.bind(next), a.b({0xE2}), a.rel8(top);  // next: loop top
  a.b({0xFC, 0xF4});                       // cld; hlt
  t.P.add(a, t.Error);
  t.P.put(0x30000, CountedBytes);
  t.P.ExpectRegs = {{rDX, 1 + 0 + 0 + 2 + 3 + 2}, {rSI, 2}};
  return t;
}

struct THandCase {
  const char* Name;
  TBuilt (*Build)();
};

const THandCase HandCases[] = {
    {"PatchNextInstruction", patchNextInstruction},
    {"PatchOpcodeFurtherOnInTheRun", patchOpcodeFurtherOn},
    {"PatchEarlierInstructionInLoop", patchEarlierInstructionInLoop},
    {"StosIntoRunningBlock", stosIntoRunningBlock},
    {"PushWithStackOverCode", pushOverCode},
    {"RepMovsbOverCodeThatRan", repMovsbOverCodeThatRan},
    {"RepMovsbRewritesWhatFollows", repMovsbRewritesWhatFollows},
    {"RepStosbOverCodeThatRan", repStosbOverCode},
    {"RepStosbOverwritesItself", repStosbOverwritesItself},
    {"SubroutineRewritesItsReturnSite", subroutineRewritesItsReturnSite},
    {"WriteThroughAliasSegments", writeThroughAliasSegments},
    {"OneLinearAddressTwoSplits", oneLinearAddressTwoSplits},
    {"FarCallsJumpsAndReturns", farCallsJumpsAndReturns},
    {"TrapFlagAndShadows", trapAndShadows},
    {"InterruptHandlerRewritten", interruptHandlerRewritten},
    {"FarCodeRewrittenBetweenCalls", farCodeRewrittenBetweenCalls},
    {"JunkAfterJumps", junkAfterJumps},
    {"RunsAcrossSegmentEnd", [] { return runsAcrossSegmentEnd(false); }},
    {"InstructionAcrossSegmentEnd", [] { return runsAcrossSegmentEnd(true); }},
    {"RefusedOpcodeHaltsMidBlock", [] { return unhandledHaltsMidBlock({0x0F}); }},
    {"UnhandledGroupFieldHaltsMidBlock",
     [] {
       return unhandledHaltsMidBlock({0xFE, 0xF8});
     }},
    {"HltWithInterruptsOff", hltWithInterruptsOff},
    {"LoopRewritesItsOwnBlockLater", loopRewritesItsOwnBlockLater},
    {"ChainedBlockRewritesAnother", chainedBlockRewritesAnother},
    {"LoopStoresIntoItselfWithFlagsPending", loopStoresIntoItselfWithFlagsPending},
    {"StoreIntoAnotherBlockThenCallOut", storeIntoAnotherBlockThenCallOut},
    {"CountLoopJumpsWithinItsBlock", countLoopJumpsWithinItsBlock},
    {"LodsLoopTurnsDown", lodsLoopTurnsDown},
};

class FastEngine : public ::testing::TestWithParam<THandCase> {
 protected:
  THostScope Scope;
};

TEST_P(FastEngine, AgreesWithSingleStep) {
  TBuilt t = GetParam().Build();
  ASSERT_TRUE(t.Error.empty()) << t.Error;
  t.P.Name = GetParam().Name;
  addStubs(t.P);
  // Whole blocks, then small limits that cut blocks anywhere; the loop as the program runs
  // it (one call), a block per call, and a mix of limits.
  const std::vector<TRunOptions> runs = withEngines({{TDrive::Block, 0},
                                                     {TDrive::Block, 7},
                                                     {TDrive::Loop, 0},
                                                     {TDrive::Loop, 0, 1},
                                                     {TDrive::Loop, 7}});
  for (const TRunOptions& o : runs) {
    std::string report = compareEngines(t.P, o);
    EXPECT_TRUE(report.empty()) << report;
  }
  auto ref = runReference(t.P);
  for (const auto& [reg, value] : t.P.ExpectRegs)
    EXPECT_EQ(regValue(ref->Cpu.FVMRegister, reg), value) << "single step: " << RegNames[reg];
  for (const auto& [at, value] : t.P.ExpectWords)
    EXPECT_EQ(ref->Board.readWord(at), value) << "single step: word at " << hex(at, 5);
  EXPECT_EQ(ref->Cpu.isHalted(), t.P.ExpectHalted);
}

INSTANTIATE_TEST_SUITE_P(HandWritten, FastEngine, ::testing::ValuesIn(HandCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- random programs ----

class TRandom {
 public:
  // The seed is hashed first: seeds n and n + 1 must not give one stream shifted by a step.
  explicit TRandom(uint64_t seed) : State(seed ^ 0xD1B54A32D192ED03ull) { State = splitMix(State); }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(splitMix(State) % n); }
  bool chance(uint32_t in) { return below(in) == 0; }
  uint16_t word() { return static_cast<uint16_t>(splitMix(State)); }
  template <typename T>
  T pick(std::initializer_list<T> list) {
    return list.begin()[below(static_cast<uint32_t>(list.size()))];
  }

 private:
  uint64_t State;
};

// One-byte instructions that keep the program's structure, whatever replaces whatever.
constexpr uint8_t SafeOneByte[] = {0x40, 0x42, 0x43, 0x45, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4D,
                                   0x4E, 0x4F, 0x90, 0xF5, 0xF8, 0xF9, 0x98, 0x99, 0x9E, 0x9F,
                                   0x27, 0x2F, 0x37, 0x3F, 0x92, 0x93, 0x95, 0x96, 0x97};
// AL,imm8 forms of the same length (ALU, TEST, MOV to byte registers other than CL, CH).
constexpr uint8_t AccByteForms[] = {0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C,
                                    0xA8, 0xB0, 0xB2, 0xB3, 0xB4, 0xB6, 0xB7};

// Builds a program from structured pieces: straight instructions of every form with their
// memory operands pointed (by MOVs into the base and index registers just before) at the
// scratch windows, jumps over code and junk, loops, near and far calls, interrupts, string
// instructions, segment loads, a traced stretch, and code that rewrites code.
class TGenerator {
 public:
  // `translated`: the straight instructions mostly of the forms the translator covers
  // (ALU, TEST, MOV, LEA, INC/DEC, shifts, PUSH/POP), so that its runs go far into blocks.
  explicit TGenerator(uint64_t seed, bool translated = false)
      : R(seed),
        Main(L, MainCS, MainIP),
        Subs(L, MainCS, SubsIP),
        Far(L, FarCS, FarIP),
        Translated(translated) {
    P.Name = "seed " + std::to_string(seed) + (translated ? " (translator's mix)" : "");
  }

  TProgram build(std::string& error) {
    for (int i = 0; i < 8; ++i)
      if (i != rSP && i != rIP) P.Regs[i] = R.word();
    P.Flags = static_cast<uint16_t>((R.word() & 0x0ED5) | 0x0002);
    Out = &Main;
    for (int n = 20 + R.below(25); n > 0; --n) item(0);
    Main.b({0xF4});  // hlt
    if (P.add(Main, error) && P.add(Subs, error) && P.add(Far, error)) {
      P.put(TemplateLinear, Templates);
      addStubs(P);
    }
    return P;
  }

 private:
  struct TState {
    uint16_t DS = 0x3000, ES = 0x3400;
  };
  struct TMem {
    int Prefix = -1;
    uint8_t ModRM = 0;  // mod and rm; the reg field is ORed in
    std::vector<uint8_t> Disp;
  };

  // Registers an instruction may write: never SP, nor CX (CL, CH) where a loop counts.
  uint8_t destW() {
    for (;;) {
      uint8_t r = static_cast<uint8_t>(R.below(8));
      if (r != 4 && !(r == 1 && ProtectCX)) return r;
    }
  }
  uint8_t destB() {
    for (;;) {
      uint8_t r = static_cast<uint8_t>(R.below(8));
      if (!((r == 1 || r == 5) && ProtectCX)) return r;
    }
  }
  uint16_t segValue(int prefix) const {
    switch (prefix) {
      case 0x26: return S.ES;
      case 0x2E: return MainCS;
      case 0x36: return StackSS;
      default: return S.DS;
    }
  }
  // A linear address in a scratch window that the segment reaches, `size` bytes free
  // around it (`size` below and above for string instructions that may run down).
  uint16_t offsetIn(uint16_t seg, uint32_t size) {
    uint32_t base = seg * 16u;
    std::vector<TWindow> fit;
    for (const TWindow& w : WriteWindows) {
      uint32_t lo = std::max(w.Lo, base) + size, hi = std::min(w.Hi, base + 0x10000) - size;
      if (lo + 16 < hi) fit.push_back({lo, hi});
    }
    const TWindow& w = fit[R.below(static_cast<uint32_t>(fit.size()))];
    return static_cast<uint16_t>(w.Lo + R.below(w.Hi - w.Lo) - base);
  }
  void movImm16(uint8_t reg, uint16_t v) { Out->b({0xB8 + reg}), Out->w(v); }

  // A memory operand of `size` bytes in a scratch window, any mod and rm, with or without
  // a segment prefix; the MOVs that set its registers are emitted now.
  TMem memory(uint32_t size) {
    TMem m;
    uint8_t mod = static_cast<uint8_t>(R.below(3)), rm = static_cast<uint8_t>(R.below(8));
    bool direct = mod == 0 && rm == 6;
    bool stack = rm == 2 || rm == 3 || (rm == 6 && !direct);
    int seg = stack ? 0x36 : 0x3E;
    if (R.chance(3)) {
      m.Prefix = FarMode ? R.pick({0x26, 0x36, 0x3E}) : R.pick({0x26, 0x2E, 0x36, 0x3E});
      seg = m.Prefix;
    }
    uint16_t offset = offsetIn(segValue(seg), size);
    m.ModRM = static_cast<uint8_t>(mod << 6 | rm);
    uint16_t disp = 0;
    if (direct) {
      disp = offset;
      m.Disp = {uint8_t(disp), uint8_t(disp >> 8)};
      return m;
    }
    if (mod == 1)
      disp = static_cast<uint16_t>(static_cast<int8_t>(R.below(256))), m.Disp = {uint8_t(disp)};
    if (mod == 2) disp = R.word(), m.Disp = {uint8_t(disp), uint8_t(disp >> 8)};
    static constexpr int8_t Base[8] = {3, 3, 5, 5, 6, 7, 5, 3},
                            Index[8] = {6, 7, 6, 7, -1, -1, -1, -1};
    uint16_t index = 0;
    if (Index[rm] >= 0) index = R.word(), movImm16(static_cast<uint8_t>(Index[rm]), index);
    movImm16(static_cast<uint8_t>(Base[rm]), static_cast<uint16_t>(offset - disp - index));
    return m;
  }
  // A register (the instruction writes it when `dest`) or a memory operand.
  TMem operand(uint32_t size, bool dest, bool allowMemory = true) {
    if (allowMemory && R.chance(2)) return memory(size);
    TMem m;
    uint8_t r = dest ? (size == 1 ? destB() : destW()) : static_cast<uint8_t>(R.below(8));
    m.ModRM = static_cast<uint8_t>(0xC0 | r);
    return m;
  }
  void emit(const TMem& m, std::initializer_list<int> opcode, uint8_t reg, uint32_t immSize = 0) {
    if (m.Prefix >= 0) Out->b({m.Prefix});
    Out->b(opcode);
    Out->b({m.ModRM | (reg & 7) << 3});
    Out->bytes(m.Disp);
    for (uint32_t i = 0; i < immSize; ++i) Out->b({int(R.below(256))});
  }

  // One instruction (after the MOVs its memory operand needs), no control transfer.
  void simple() {
    // A stray LOCK, or a DS prefix where DS is the default anyway (an operand without a
    // register to set up would otherwise land outside the scratch windows).
    if (R.chance(24)) Out->b({R.pick({0xF0, 0x3E})});
    constexpr uint32_t TranslatedMix[] = {0, 0, 1, 2, 2, 3, 5, 5, 6, 7, 8, 9, 10, 10, 16, 19};
    switch (Translated ? TranslatedMix[R.below(16)] : R.below(20)) {
      case 0: {  // ALU Eb,Gb / Ev,Gv / Gb,Eb / Gv,Ev
        uint8_t op = static_cast<uint8_t>(R.below(8)), form = static_cast<uint8_t>(R.below(4));
        uint32_t size = form & 1 ? 2 : 1;
        bool toReg = form & 2, writes = op != 7;
        TMem m = operand(size, writes && !toReg);
        uint8_t reg = writes && toReg ? (size == 1 ? destB() : destW()) : uint8_t(R.below(8));
        emit(m, {op * 8 + form}, reg);
        break;
      }
      case 1: {  // ALU AL,Ib / AX,Iw
        uint8_t op = static_cast<uint8_t>(R.below(8)), w = static_cast<uint8_t>(R.below(2));
        Out->b({op * 8 + 4 + w, int(R.below(256))});
        if (w) Out->b({int(R.below(256))});
        break;
      }
      case 2: {  // group 1 with an immediate
        uint8_t opc = static_cast<uint8_t>(0x80 + R.below(4)),
                op = static_cast<uint8_t>(R.below(8));
        TMem m = operand(opc & 1 ? 2 : 1, op != 7);
        emit(m, {opc}, op, opc == 0x81 ? 2 : 1);
        break;
      }
      case 3: {  // TEST
        if (R.chance(2)) {
          uint8_t w = static_cast<uint8_t>(R.below(2));
          emit(operand(w + 1u, false), {0x84 + w}, static_cast<uint8_t>(R.below(8)));
        } else if (R.chance(2)) {
          Out->b({R.pick({0xA8, 0xA9}), int(R.below(256)), 0x90});
        } else {
          uint8_t w = static_cast<uint8_t>(R.below(2));
          emit(operand(w + 1u, false), {0xF6 + w}, 0, w + 1u);
        }
        break;
      }
      case 4: {  // XCHG
        if (R.chance(2)) {
          uint8_t w = static_cast<uint8_t>(R.below(2));
          TMem m = operand(w + 1u, true);
          emit(m, {0x86 + w}, w ? destW() : destB());
        } else {
          uint8_t r = destW();
          Out->b({0x90 + r});
        }
        break;
      }
      case 5: {  // MOV Eb,Gb / Ev,Gv / Gb,Eb / Gv,Ev
        uint8_t form = static_cast<uint8_t>(R.below(4));
        uint32_t size = form & 1 ? 2 : 1;
        TMem m = operand(size, !(form & 2));
        emit(m, {0x88 + form}, form & 2 ? (size == 1 ? destB() : destW()) : uint8_t(R.below(8)));
        break;
      }
      case 6: {  // MOV Eb,Ib / Ev,Iv / reg,imm
        if (R.chance(2)) {
          uint8_t w = static_cast<uint8_t>(R.below(2));
          emit(operand(w + 1u, true), {0xC6 + w}, 0, w + 1u);
        } else if (R.chance(2)) {
          Out->b({0xB0 + destB(), int(R.below(256))});
        } else {
          movImm16(destW(), R.word());
        }
        break;
      }
      case 7: {  // MOV AL/AX to and from a direct address
        uint8_t opc = static_cast<uint8_t>(0xA0 + R.below(4));
        int prefix = R.chance(3) ? R.pick({0x26, 0x36, 0x3E}) : -1;
        uint16_t offset = offsetIn(segValue(prefix < 0 ? 0x3E : prefix), 2);
        if (prefix >= 0) Out->b({prefix});
        Out->b({opc}), Out->w(offset);
        break;
      }
      case 8: {  // LEA (no memory access: any registers and displacement)
        uint8_t mod = static_cast<uint8_t>(R.below(3)), rm = static_cast<uint8_t>(R.below(8));
        Out->b({0x8D, mod << 6 | destW() << 3 | rm});
        if (mod != 0 || rm == 6) Out->b({int(R.below(256))});  // disp8, or disp16's low byte
        if (mod == 2 || (mod == 0 && rm == 6)) Out->b({int(R.below(256))});
        break;
      }
      case 9:  // INC, DEC
        if (R.chance(2)) {
          Out->b({(R.chance(2) ? 0x40 : 0x48) + destW()});
        } else {
          uint8_t w = static_cast<uint8_t>(R.below(2));
          emit(operand(w + 1u, true), {0xFE + w}, static_cast<uint8_t>(R.below(2)));
        }
        break;
      case 10: {  // shifts and rotates by 1 and by CL
        uint8_t opc = static_cast<uint8_t>(0xD0 + R.below(4));
        emit(operand(opc & 1 ? 2 : 1, true), {opc}, R.pick<uint8_t>({0, 1, 2, 3, 4, 5, 7}));
        break;
      }
      case 11: {  // NOT NEG MUL IMUL DIV IDIV (a divide error goes to the vector 0 stub)
        uint8_t w = static_cast<uint8_t>(R.below(2)), op = static_cast<uint8_t>(2 + R.below(6));
        emit(operand(w + 1u, op <= 3), {0xF6 + w}, op);
        break;
      }
      case 12:
        Out->b({R.pick({0x98, 0x99, 0x9E, 0x9F, 0x27, 0x2F, 0x37, 0x3F, 0xF5, 0xF8, 0xF9, 0xFC,
                        0xFD, 0xFA, 0xFB, 0x90, 0x9B})});
        break;
      case 13:  // AAM, AAD, XLAT
        if (R.chance(2)) {
          Out->b({R.pick({0xD4, 0xD5}), int(1 + R.below(255))});
        } else {
          int prefix = R.chance(3) ? R.pick({0x26, 0x36, 0x3E}) : -1;
          movImm16(3, offsetIn(segValue(prefix < 0 ? 0x3E : prefix), 256));
          if (prefix >= 0) Out->b({prefix});
          Out->b({0xD7});
        }
        break;
      case 14:  // ESC with a register operand: two bytes, nothing changes
        Out->b({int(0xD8 + R.below(8)), int(0xC0 + R.below(64))});
        break;
      case 15:  // ports nobody answers
        if (R.chance(2))
          Out->b({R.pick({0xE4, 0xE5, 0xE6, 0xE7}), int(R.below(256))});
        else
          Out->b({R.pick({0xEC, 0xED, 0xEE, 0xEF})});
        break;
      case 16: {  // PUSH something, POP it somewhere
        switch (R.below(3)) {
          case 0: Out->b({0x50 + int(R.below(8))}); break;
          case 1: emit(memory(2), {0xFF}, 6); break;
          default:
            Out->b({FarMode ? R.pick({0x06, 0x16, 0x1E}) : R.pick({0x06, 0x0E, 0x16, 0x1E})});
        }
        if (R.chance(2))
          Out->b({0x58 + destW()});
        else
          emit(memory(2), {0x8F}, 0);
        break;
      }
      case 17: {               // PUSHF/POPF, some flags changed on the way (TF stays clear)
        Out->b({0x9C, 0x58});  // pushf; pop ax
        Out->b({0x35}), Out->w(R.word() & 0x0ED5);  // xor ax, flags
        Out->b({0x25, 0xFF, 0xFE, 0x50, 0x9D});     // and ax, 0FEFFh; push ax; popf
        break;
      }
      case 18: {  // a segment register to a register or memory
        emit(operand(2, true), {0x8C}, static_cast<uint8_t>(R.below(4)));
        break;
      }
      default: {  // a string instruction without REP
        stringOp(false);
        break;
      }
    }
  }

  // MOVS CMPS STOS LODS SCAS, byte or word, with or without REP/REPE/REPNE and a source
  // override, up or down.
  void stringOp(bool repeat) {
    static constexpr uint8_t Ops[] = {0xA4, 0xA6, 0xAA, 0xAC, 0xAE};
    uint8_t op = static_cast<uint8_t>(Ops[R.below(5)] + R.below(2));
    uint32_t size = (op & 1) + 1u, count = repeat ? R.below(24) : 1;
    int prefix = R.chance(3)
                     ? (FarMode ? R.pick({0x26, 0x36, 0x3E}) : R.pick({0x26, 0x2E, 0x36, 0x3E}))
                     : -1;
    if (ProtectCX) Out->b({0x51});                                                  // push cx
    movImm16(6, offsetIn(segValue(prefix < 0 ? 0x3E : prefix), count * size + 2));  // mov si
    movImm16(7, offsetIn(S.ES, count * size + 2));                                  // mov di
    movImm16(1, static_cast<uint16_t>(count));                                      // mov cx
    Out->b({R.pick({0xFC, 0xFD})});                                                 // cld | std
    int rep = repeat ? R.pick({0xF3, 0xF2}) : -1;
    if (R.chance(2)) std::swap(rep, prefix);
    if (rep >= 0) Out->b({rep});
    if (prefix >= 0) Out->b({prefix});
    Out->b({op});
    if (ProtectCX) Out->b({0x59});  // pop cx
  }

  // MOV DS/ES from a register, from memory, by POP or by LDS/LES; MOV SS and POP SS with
  // the value SS has. The generator keeps track of DS and ES.
  void segmentLoad() {
    uint16_t v = R.pick<uint16_t>({0x3000, 0x2F80, 0x3200, 0x3400, 0x3010, 0x5000});
    if (!FarMode && R.chance(4)) v = MainCS;
    bool toES = R.chance(2);
    switch (R.below(5)) {
      case 0: {
        uint8_t r = destW();
        movImm16(r, v);
        Out->b({0x8E, 0xC0 | (toES ? 0 : 3) << 3 | r});  // mov es|ds, r
        break;
      }
      case 1: {
        TMem m = memory(2);
        Out->b({0xC7}), emitRest(m, 0), Out->w(v);  // mov word [m], v
        emit(m, {0x8E}, toES ? 0 : 3);              // mov es|ds, [m]
        break;
      }
      case 2:
        if (!FarMode && v == MainCS) {
          Out->b({0x0E, toES ? 0x07 : 0x1F});  // push cs; pop es|ds
        } else {
          uint8_t r = destW();
          movImm16(r, v);
          Out->b({0x50 + r, toES ? 0x07 : 0x1F});  // push r; pop es|ds
        }
        break;
      case 3: {
        int prefix = R.chance(2) ? R.pick({0x26, 0x36}) : -1;
        uint16_t at = offsetIn(segValue(prefix < 0 ? 0x3E : prefix), 4);
        uint8_t r = destW();
        for (uint16_t word : {R.word(), v}) {
          if (prefix >= 0) Out->b({prefix});
          Out->b({0xC7, 0x06}), Out->w(at), Out->w(word);  // mov word [at], ...
          at = static_cast<uint16_t>(at + 2);
        }
        if (prefix >= 0) Out->b({prefix});
        Out->b({toES ? 0xC4 : 0xC5, 0x06 | r << 3}), Out->w(at - 4);  // les|lds r, [at]
        break;
      }
      default:
        if (R.chance(2))
          Out->b({0x16, 0x17});  // push ss; pop ss
        else
          Out->b({0x8C, 0xD0, 0x8E, 0xD0});  // mov ax, ss; mov ss, ax
        Out->b({0x89, 0xE5});                // mov bp, sp (in the shadow)
        return;
    }
    (toES ? S.ES : S.DS) = v;
  }
  // The rest of an instruction whose opcode is already out: prefix must come first, so
  // only for operands without one.
  void emitRest(TMem& m, uint8_t reg) {
    if (m.Prefix >= 0) {  // move the prefix in front of the opcode just emitted
      uint8_t opcode = Out->Bytes.back();
      Out->Bytes.back() = static_cast<uint8_t>(m.Prefix);
      Out->Bytes.push_back(opcode);
    }
    Out->b({m.ModRM | reg << 3});
    Out->bytes(m.Disp);
  }

  // Code that rewrites an instruction further on in the same straight run (`later`), or
  // one that ran before (the caller places the writer after the target).
  struct TTarget {
    int Label;
    int Offset;     // of the byte written, from the label
    bool AnyValue;  // an immediate: any value and read-modify-write writers will do
    uint8_t Value;  // otherwise the byte to write
    bool Word;      // a 16-bit immediate: a PUSH may write it
  };
  TTarget target() {
    TTarget t{Out->label(), 1, true, 0, false};
    Out->bind(t.Label);
    switch (R.below(4)) {
      case 0: movImm16(destW(), R.word()), t.Word = true; break;
      case 1: {
        Out->b({AccByteForms[R.below(sizeof AccByteForms)], int(R.below(256))});
        if (R.chance(2))
          t.Offset = 0, t.AnyValue = false, t.Value = AccByteForms[R.below(sizeof AccByteForms)];
        break;
      }
      case 2:
        Out->b({SafeOneByte[R.below(sizeof SafeOneByte)]});
        t.Offset = 0, t.AnyValue = false, t.Value = SafeOneByte[R.below(sizeof SafeOneByte)];
        break;
      default:  // ADD/OR/.../CMP AX,imm16, or the opcode swapped for another of them
        Out->b({int(R.below(8)) * 8 + 5}), Out->w(R.word()), t.Word = true;
        if (R.chance(2))
          t.Offset = 0, t.AnyValue = false, t.Word = false,
          t.Value = static_cast<uint8_t>(R.below(8) * 8 + 5);
        break;
    }
    return t;
  }
  void writer(const TTarget& t) {
    uint8_t v = t.AnyValue ? static_cast<uint8_t>(R.below(256)) : t.Value;
    uint32_t kinds = t.Word ? 9 : t.AnyValue ? 8 : 6;
    switch (R.below(kinds)) {
      case 0:  // mov byte [cs:target], v
        Out->b({0x2E, 0xC6, 0x06}), Out->abs16(t.Label, t.Offset), Out->b({v});
        break;
      case 1: {  // mov bx|si|di, target; mov byte [cs:reg], v
        static constexpr uint8_t Mov[] = {0xBB, 0xBE, 0xBF}, Rm[] = {0x07, 0x04, 0x05};
        uint32_t which = R.below(3);
        Out->b({Mov[which]}), Out->abs16(t.Label, t.Offset);
        Out->b({0x2E, 0xC6, Rm[which], v});
        break;
      }
      case 2:  // mov dl, v; mov [cs:target], dl  (or xchg)
        Out->b({0xB2, v, 0x2E, R.pick({0x88, 0x86}), 0x16}), Out->abs16(t.Label, t.Offset);
        break;
      case 3:  // push es; push cs; pop es; mov di, target; mov al, v; stosb; pop es
        Out->b({0x06, 0x0E, 0x07, 0xBF}), Out->abs16(t.Label, t.Offset);
        Out->b({0xB0, v, R.pick({0xFC, 0xFD}), 0xAA, 0x07});
        break;
      case 4: {  // push ds; mov ax, 1000h + a; mov ds, ax; mov byte [target - 10h * a], v; pop ds
        int a = static_cast<int>(1 + R.below(16));
        Out->b({0x1E, 0xB8}), Out->w(MainCS + a), Out->b({0x8E, 0xD8, 0xC6, 0x06});
        Out->abs16(t.Label, t.Offset - 16 * a), Out->b({v, 0x1F});
        break;
      }
      case 5: {  // movsb from a template byte
        uint16_t from = static_cast<uint16_t>(Templates.size());
        Templates.push_back(v);
        Out->b({0x1E, 0x06, 0x0E, 0x07, 0xB8}), Out->w(TemplateSeg), Out->b({0x8E, 0xD8});
        Out->b({0xBE}), Out->w(from), Out->b({0xBF}), Out->abs16(t.Label, t.Offset);
        Out->b({0xFC, 0xA4, 0x07, 0x1F});
        break;
      }
      case 6: {  // inc|dec|not|neg byte [cs:target]
        uint32_t op = R.below(4);
        Out->b({0x2E, op < 2 ? 0xFE : 0xF6, int(0x06 | op << 3)}), Out->abs16(t.Label, t.Offset);
        break;
      }
      case 7:  // add|xor|sub byte [cs:target], imm
        Out->b({0x2E, 0x80, R.pick({0x06, 0x36, 0x2E})}), Out->abs16(t.Label, t.Offset),
            Out->b({v});
        break;
      default:  // the stack over code: push a word onto the target
        Out->b({0x89, 0xE5, 0xBA, v, int(R.below(256))});  // mov bp, sp; mov dx, v
        Out->b({0x8C, 0xC8, 0x8E, 0xD0, 0xBC});            // mov ax, cs; mov ss, ax; mov sp,
        Out->abs16(t.Label, t.Offset + 2);                 // ... just above the immediate
        Out->b({0x52, 0xB8}), Out->w(StackSS),
            Out->b({0x8E, 0xD0, 0x89, 0xEC});  // push dx; mov ax, 5000h; mov ss, ax; mov sp, bp
        break;
    }
  }

  // A run of straight instructions into a buffer: for code copied over code.
  std::vector<uint8_t> straightBytes(int count) {
    TAsm buffer(L, MainCS, 0);
    TAsm* keep = Out;
    bool protect = ProtectCX;
    Out = &buffer, ProtectCX = true;
    for (int i = 0; i < count; ++i) simple();
    Out = keep, ProtectCX = protect;
    return buffer.Bytes;
  }
  // REP MOVSB (or MOVSW, up or down) of a template over `pad`, or REP STOSB of one
  // instruction byte; CX is kept by the caller.
  void copyOver(int pad, uint16_t size, const std::vector<uint8_t>& bytes) {
    bool down = R.chance(2);
    if (bytes.empty()) {
      Out->b({0x06, 0x0E, 0x07, 0xBF}),
          Out->abs16(pad, down ? size - 1 : 0);                  // push es; push cs; pop es; mov di
      Out->b({0xB9}), Out->w(size);                              // mov cx, size
      Out->b({0xB0, SafeOneByte[R.below(sizeof SafeOneByte)]});  // mov al, op
      Out->b({down ? 0xFD : 0xFC, 0xF3, 0xAA, 0x07});            // std|cld; rep stosb; pop es
      return;
    }
    bool words = !down && R.chance(2);
    uint16_t from = static_cast<uint16_t>(Templates.size());
    Templates.insert(Templates.end(), bytes.begin(), bytes.end());
    Out->b({0x1E, 0x06, 0x0E, 0x07, 0xB8}), Out->w(TemplateSeg), Out->b({0x8E, 0xD8});
    Out->b({0xBE}), Out->w(from + (down ? size - 1 : 0));
    Out->b({0xBF}), Out->abs16(pad, down ? size - 1 : 0);
    Out->b({0xB9}), Out->w(words ? size / 2 : size);
    Out->b({down ? 0xFD : 0xFC, 0xF3, words ? 0xA5 : 0xA4, 0x07, 0x1F});
  }
  void padCopy() {
    std::vector<uint8_t> first = straightBytes(2 + R.below(3)), second;
    if (!R.chance(3)) second = straightBytes(2 + R.below(3));
    size_t size = std::max(first.size(), second.size());
    size += size & 1;
    first.resize(size, 0x90);
    if (!second.empty()) second.resize(size, 0x90);
    int pad = Out->label();
    if (R.chance(2)) {  // straight: the copy rewrites the code right after it
      copyOver(pad, static_cast<uint16_t>(size), second);
      Out->bind(pad), Out->bytes(first);
      return;
    }
    Out->b({0xB9, 2 + int(R.below(2)), 0x00});  // mov cx, 2|3
    int top = Out->here();
    Out->bind(pad), Out->bytes(first);
    Out->b({0x51});  // push cx
    copyOver(pad, static_cast<uint16_t>(size), second);
    Out->b({0x59});  // pop cx
    loopBack(top, 0xE2);
  }
  void loopBack(int top, uint8_t op) {
    if (Out->ip() + 2 - Out->at(top) <= 128) {
      Out->b({op}), Out->rel8(top);
    } else {  // dec cx; jz over; jmp near top
      Out->b({0x49, 0x74, 0x03, 0xE9}), Out->rel16(top);
    }
  }

  // A subroutine: near ones go to 1000:2000 onwards, far ones to 2000:0100 onwards. Its
  // body leaves CX alone (it may be called from a loop) and keeps DS and ES.
  struct TSub {
    int Label;
    int Words;  // RET n pops this many argument words
    bool HasTarget;
    TTarget Target;
  };
  TSub nearSub() {
    TSub sub{Subs.label(), 0, false, {}};
    TAsm* keep = Out;
    TState state = S;
    bool protect = ProtectCX, seg = AllowSegments;
    Out = &Subs, ProtectCX = true, AllowSegments = false;
    Subs.bind(sub.Label);
    for (int n = 1 + R.below(4); n > 0; --n) {
      if (!sub.HasTarget && R.chance(3))
        sub.HasTarget = true, sub.Target = target();
      else
        item(2);
    }
    sub.Words = static_cast<int>(R.below(3));
    if (sub.Words)
      Out->b({0xC2, sub.Words * 2, 0x00});  // ret n
    else
      Out->b({0xC3});  // ret
    Out = keep, S = state, ProtectCX = protect, AllowSegments = seg;
    return sub;
  }
  void nearCall() {
    if (NearSubs.empty() || R.chance(3)) NearSubs.push_back(nearSub());
    TSub& sub = NearSubs[R.below(static_cast<uint32_t>(NearSubs.size()))];
    callNear(sub);
    if (sub.HasTarget && R.chance(2)) {  // rewrite the subroutine's code, call it again
      writer(sub.Target);
      callNear(sub);
    }
  }
  void callNear(const TSub& sub) {
    for (int i = 0; i < sub.Words; ++i) Out->b({0x50 + int(R.below(8))});  // arguments
    switch (R.below(3)) {
      case 0: Out->b({0xE8}), Out->rel16(sub.Label); break;  // call sub
      case 1: {                                              // mov r, sub; call r
        uint8_t r = destW();
        Out->b({0xB8 + r}), Out->abs16(sub.Label), Out->b({0xFF, 0xD0 + r});
        break;
      }
      default: {  // mov word [m], sub; call [m]
        TMem m = memory(2);
        if (m.Prefix >= 0) Out->b({m.Prefix});
        Out->b({0xC7, m.ModRM}), Out->bytes(m.Disp), Out->abs16(sub.Label);
        emit(m, {0xFF}, 2);
      }
    }
  }
  // Far code: reached as 2000:x or 2010:x-100h, so nothing in it may depend on the split
  // except through the stack (a near call and a POP in it see the IP of the split).
  void farCall() {
    TAsm* keep = Out;
    TState state = S;
    bool protect = ProtectCX, seg = AllowSegments;
    Out = &Far, FarMode = true, ProtectCX = true;
    int helper = Far.here();
    Far.b({0x5A, 0x52, 0xC3});  // helper: pop dx; push dx; ret (DX = IP of the split)
    int entry = Far.here();
    bool jump = R.chance(3);
    int back = Main.label();
    Far.b({0x1E, 0x06, 0xB8, 0x00, 0x30, 0x8E, 0xD8, 0xB8, 0x00, 0x34, 0x8E, 0xC0});
    S = TState{};  // push ds; push es; mov ax, 3000h; mov ds, ax; mov ax, 3400h; mov es, ax
    AllowSegments = true;
    for (int n = 1 + R.below(4); n > 0; --n) {
      if (R.chance(4))
        Far.b({0xE8}), Far.rel16(helper);
      else
        item(2);
    }
    Far.b({0x07, 0x1F});  // pop es; pop ds
    int words = jump ? 0 : static_cast<int>(R.below(3));
    bool split = R.chance(2);
    if (jump)
      Far.b({0xEA}), Far.abs16(back), Far.w(MainCS);  // jmp far 1000:back
    else if (words)
      Far.b({0xCA, words * 2, 0x00});  // retf n
    else
      Far.b({0xCB});  // retf
    Out = keep, S = state, ProtectCX = protect, AllowSegments = seg, FarMode = false;
    for (int i = 0; i < words; ++i) Out->b({0x50 + int(R.below(8))});
    uint16_t cs = split ? FarCS + 0x10 : FarCS;
    int add = split ? -0x100 : 0;
    if (R.chance(2)) {  // call far | jmp far with the pointer in the instruction
      Out->b({jump ? 0xEA : 0x9A}), Out->abs16(entry, add), Out->w(cs);
    } else {  // ... through a pointer in memory
      int prefix = R.chance(2) ? R.pick({0x26, 0x36}) : -1;
      uint16_t at = offsetIn(segValue(prefix < 0 ? 0x3E : prefix), 4);
      if (prefix >= 0) Out->b({prefix});
      Out->b({0xC7, 0x06}), Out->w(at), Out->abs16(entry, add);
      if (prefix >= 0) Out->b({prefix});
      Out->b({0xC7, 0x06}), Out->w(at + 2), Out->w(cs);
      if (prefix >= 0) Out->b({prefix});
      Out->b({0xFF, jump ? 0x2E : 0x1E}), Out->w(at);
    }
    if (jump) Main.bind(back);
  }

  void item(int depth) {
    uint32_t kind = R.below(depth >= 2 ? 3 : 16);
    switch (kind) {
      case 0:
      case 1: simple(); return;
      case 2: stringOp(true); return;
      case 3:  // a conditional jump (or JCXZ) over a few instructions
      case 4: {
        int over = Out->label();
        Out->b({R.chance(8) ? 0xE3 : int(0x70 + R.below(16))}), Out->rel8(over);
        for (int n = 1 + R.below(3); n > 0; --n) simple();
        Out->bind(over);
        return;
      }
      case 5: {  // a jump over bytes that are never run
        int over = Out->label();
        if (R.chance(2))
          Out->b({0xEB}), Out->rel8(over);
        else
          Out->b({0xE9}), Out->rel16(over);
        for (int n = 1 + R.below(8); n > 0; --n) Out->b({int(R.below(256))});
        Out->bind(over);
        return;
      }
      case 6: {  // a loop, perhaps rewriting code it ran in an earlier pass
        if (ProtectCX || Out != &Main) return simple();
        TState state = S;
        bool seg = AllowSegments;
        ProtectCX = true, AllowSegments = false;
        Out->b({0xB9, 1 + int(R.below(5)), 0x00});  // mov cx, n
        int top = Out->here();
        bool patch = R.chance(2);
        TTarget t{};
        if (patch) t = target();
        for (int n = 1 + R.below(4); n > 0; --n) item(depth + 1);
        if (patch) writer(t);
        loopBack(top, R.pick<uint8_t>({0xE2, 0xE2, 0xE1, 0xE0}));
        ProtectCX = false, AllowSegments = seg, S = state;
        return;
      }
      case 7: nearCall(); return;
      case 8: farCall(); return;
      case 9:  // interrupts through the stubs
        Out->b({R.pick({0xCD, 0xCD, 0xCC, 0xCE})});
        if (Out->Bytes.back() == 0xCD) Out->b({0x40 + int(R.below(4))});
        return;
      case 10:  // a traced stretch: TF set by POPF, cleared again
        Out->b({0x9C, 0x58, 0x80, 0xCC, 0x01, 0x50, 0x9D});
        for (int n = 1 + R.below(4); n > 0; --n) simple();
        Out->b({0x9C, 0x58, 0x80, 0xE4, 0xFE, 0x50, 0x9D});
        return;
      case 11:
        if (AllowSegments) return segmentLoad();
        return simple();
      case 12:
      case 13: {  // rewrite an instruction further on in this run
        if (Out != &Main && Out != &Subs) return simple();
        int between = static_cast<int>(R.below(3));
        TAsm* keep = Out;
        // The writer needs the target's label first: emit the target into a buffer.
        TAsm buffer(L, MainCS, 0);
        std::vector<uint8_t> middle = straightBytes(between);
        Out = &buffer;
        TTarget t = target();
        Out = keep;
        // Lay out: writer, middle, target; the target's label is bound where it lands.
        int landed = Out->label();
        TTarget moved = t;
        moved.Label = landed;
        writer(moved);
        Out->bytes(middle);
        Out->bind(landed);
        Out->bytes(buffer.Bytes);
        return;
      }
      case 14:
        if (!ProtectCX && Out == &Main) return padCopy();
        return simple();
      default: simple(); return;
    }
  }

  TRandom R;
  TLabels L;
  TProgram P;
  TAsm Main, Subs, Far;
  TAsm* Out = nullptr;
  TState S;
  std::vector<uint8_t> Templates;
  std::vector<TSub> NearSubs;
  bool ProtectCX = false, AllowSegments = true, FarMode = false;
  bool Translated = false;
};

class FastEngineRandom : public ::testing::Test {
 protected:
  THostScope Scope;
};

// Far more blocks than the block cache has slots, run five times over, each block given
// host code at its first run and again after every collision: the translator's cache
// fills and is flushed, and the run goes on in host code made anew.
TEST_F(FastEngineRandom, TranslatorCacheFillsAndIsFlushed) {
  if (!translatorBuilt()) GTEST_SKIP() << "no translator in this build";
  TBuilt t;
  TLabels l;
  TAsm a(l, MainCS, MainIP);
  constexpr int Pairs = 30000, Passes = 5;
  a.b({0xB9, Passes, 0x00});                          // mov cx, 5
  const int top = a.here();                           // top:
  for (int i = 0; i < Pairs; ++i) a.b({0x40, 0x43});  // inc ax; inc bx
  a.b({0x49, 0x74, 0x03});                            // dec cx; jz +3
  a.b({0xE9}), a.rel16(top);                          // jmp top
  a.b({0xF4});                                        // hlt
  ASSERT_TRUE(t.P.add(a, t.Error)) << t.Error;
  t.P.Name = "TranslatorCacheFillsAndIsFlushed";
  t.P.MaxInstructions = 1 + Passes * (2 * Pairs + 3);
  const uint64_t flushesBefore = TranslationFlushes;
  TRunOptions o{TDrive::Loop, 0};
  o.HotRuns = 1;
  const std::string report = compareEngines(t.P, o);
  EXPECT_TRUE(report.empty()) << report;
  EXPECT_GT(TranslationFlushes, flushesBefore);
  auto ref = runReference(t.P);
  EXPECT_EQ(ref->Cpu.FVMRegister.ax, static_cast<uint16_t>(Passes * Pairs));
}

TEST_F(FastEngineRandom, RandomPrograms) {
  // Seeds from 501 on build the translator's mix.
  uint64_t first = 1, last = 800;
  if (const char* one = std::getenv("VUVUVE_FAST_ENGINE_SEED"))
    first = last = std::strtoull(one, nullptr, 10);
  std::string failed;
  int reported = 0;
  for (uint64_t seed = first; seed <= last; ++seed) {
    std::string error;
    TProgram p = TGenerator(seed, seed > 500).build(error);
    ASSERT_TRUE(error.empty()) << "seed " << seed << ": " << error;
    // Every third program also has blocks cut short by small limits. Every program runs
    // through the loop as the processor thread runs it (one call to its HLT), and again
    // with a mix of limits.
    std::string report;
    for (const TRunOptions& o : withEngines(
             {{TDrive::Block, seed % 3 == 0 ? seed : 0}, {TDrive::Loop, 0}, {TDrive::Loop, seed}}))
      if (report.empty()) report = compareEngines(p, o);
    if (report.empty()) continue;
    failed += " " + std::to_string(seed);
    if (++reported <= 3) ADD_FAILURE() << report;
  }
  EXPECT_TRUE(failed.empty()) << "seeds where the engine and the single step disagree:" << failed;
  if (translatorBuilt() && first != last) {
    EXPECT_GT(TranslatedBlocks, (last - first + 1) * 4);
  }
}
}  // namespace
