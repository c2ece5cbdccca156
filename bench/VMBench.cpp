// vuvuve-bench: runs the 8086 workload module twice: through the single-step operation,
// counting instructions (a REP string instruction counts once, as one step), then through
// the processor thread's decode loop, stopped by a watcher thread once the result line is
// on screen. Prints guest instructions per second of both; the last line is the loop's.
// `vuvuve-bench --idle [SECONDS]` measures instead what a guest waiting in HLT costs;
// `vuvuve-bench --tone N` runs the workload with a speaker tone playing beside it;
// `vuvuve-bench --engine jit N` runs the loop with the translator of hot blocks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "ObjectPlugIn/VMSpeaker.h"
#include "VMClassMainBoard.h"
#include "VMMem.h"

namespace {

// The line the workload leaves on screen row 0 after `iterations` iterations. The
// per-iteration results are fixed by the workload (primes below 8192, CRC-16 of the
// copy, name-search value, gcd sum); the checksum adds them and the iteration number.
std::string expectedLine(uint32_t iterations) {
  const uint32_t primes = 0x0404, crc = 0x0FA0, found = 0x0E2E, gcd = 0x037C;
  const uint32_t perIteration = primes + crc + found + gcd;
  uint32_t total = 0;
  for (uint32_t k = 1; k <= iterations; ++k) total += perIteration + (k & 0xFFFF);
  char line[64];
  std::snprintf(line, sizeof line, "N=%08X P=%04X C=%04X F=%04X G=%04X S=%08X", iterations, primes,
                crc, found, gcd, total);
  return line;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

constexpr uint16_t Segment = 0x0800;

// The machine without devices: memory, processor, the module where the boot sector
// would load it (0800:0100), entered as DOS enters a .COM program.
struct TVMBenchMachine {
  TVMCentreProcessorUnit Cpu;
  TVMMainBoard Board;

  explicit TVMBenchMachine(const std::vector<uint8_t>& code) {
    Cpu.attachMainBoard(&Board);
    std::copy(code.begin(), code.end(), Board.getMemory() + Segment * 16 + 0x100);
    TVMRegister& r = Cpu.FVMRegister;
    r.cs = r.ds = r.es = r.ss = Segment;
    r.sp = 0xFFFE;
    r.ip = 0x100;
  }
  // The characters of screen row 0 that hold the result line. Read while the processor
  // thread may be writing them, so byte by byte through the shared view.
  std::string screenLine() {
    std::string line;
    for (int i = 0; i < 49; ++i)
      line += static_cast<char>(
          sharedGuest<uint8_t>(Board.getMemory(), 0xB8000 + i * 2).load(std::memory_order_relaxed));
    return line;
  }
};

// The idle figure: a guest waiting in HLT with interrupts on (`sti; hlt; jmp` back to the
// HLT) on the processor thread's loop, with a key arriving every 100 ms as a slow typist
// would send them. Prints the process's processor time as a share of one core.
int idleBench(double seconds) {
  const std::vector<uint8_t> code = {0xFB, 0xF4, 0xEB, 0xFD};  // sti; hlt; jmp back to hlt
  TVMBenchMachine m(code);
  const uint8_t handler[] = {0xCF};  // vector 9: iret
  std::copy(std::begin(handler), std::end(handler), m.Board.getMemory() + 0x0600);
  m.Board.writeWord(9 * 4, 0x0600);
  m.Board.writeWord(9 * 4 + 2, 0);
  TVMDeCodeBlock& loop = *m.Cpu.deCodeBlock();
  std::clock_t cpuStart = std::clock();
  auto start = std::chrono::steady_clock::now();
  std::thread processor([&] { loop.runDeCode(); });
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m.Cpu.raiseKeyBoardINT();
  }
  loop.stopDeCode();
  processor.join();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double used = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  std::printf("idle in HLT: %.1f s, processor time %.3f s\n", wall, used);
  std::printf("idle CPU: %.2f %% of a core\n", 100.0 * used / wall);
  return 0;
}

}  // namespace

// With --tone, a sound thread renders a continuous 1 kHz tone of the speaker in real time
// beside the loop, 10 ms at a time as an audio device asks for it: what playing a tone costs
// the processor thread (its own part, a change on a port write, the workload never makes).
class TToneThread {
 public:
  TToneThread() {
    TVMSpeakerChange tone;
    tone.First = {0, 1193, 597};
    FSpeaker.push(tone);
    FThread = std::thread([this] {
      TVMSpeakerRenderer renderer(FSpeaker, 44100);
      int16_t samples[441];
      auto next = std::chrono::steady_clock::now();
      while (!FDone.load()) {
        renderer.render(samples, 441);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~TToneThread() {
    FDone.store(true);
    FThread.join();
  }

 private:
  TVMSpeaker FSpeaker;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--idle")
    return idleBench(argc > 2 ? std::strtod(argv[2], nullptr) : 5.0);
  const bool tone = argc > 1 && std::string(argv[1]) == "--tone";
  if (tone) --argc, ++argv;
  // `--engine jit` runs the loop with the translator; `--engine interp` (the default)
  // without it.
  bool jit = false;
  if (argc > 2 && std::string(argv[1]) == "--engine") {
    jit = std::string(argv[2]) == "jit";
    argc -= 2, argv += 2;
  }
  uint32_t iterations = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100;
  std::string module =
      std::string(VUVUVE_BENCH_DIR) + "/bench-" + std::to_string(iterations) + ".com";
  if (argc > 2) module = argv[2];
  std::vector<uint8_t> code = readFile(module);
  if (code.empty()) {
    std::fprintf(stderr, "vuvuve-bench: cannot read %s (iterations: 1, 10, 100 or 1000)\n",
                 module.c_str());
    return 1;
  }

  const uint8_t haltLoop[] = {0xFA, 0xF4, 0xEB, 0xFC};
  auto found = std::search(code.begin(), code.end(), std::begin(haltLoop), std::end(haltLoop));
  if (found == code.end()) {
    std::fprintf(stderr, "vuvuve-bench: %s has no CLI; HLT loop\n", module.c_str());
    return 1;
  }
  const uint16_t haltIP = static_cast<uint16_t>(0x100 + (found - code.begin()));
  const std::string want = expectedLine(iterations);

  // First pass: single steps, counting instructions, until IP reaches the halt loop.
  uint64_t steps = 0;
  double stepSeconds = 0;
  {
    TVMBenchMachine m(code);
    TVMRegister& r = m.Cpu.FVMRegister;
    auto start = std::chrono::steady_clock::now();
    while (r.ip != haltIP || r.cs != Segment) {
      m.Cpu.step();
      ++steps;
      if (m.Cpu.isHalted()) {
        std::fprintf(stderr, "vuvuve-bench: the processor stopped on an unhandled case\n");
        return 2;
      }
    }
    stepSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string line = m.screenLine();
    std::printf("%s\n", line.c_str());
    if (line != want) {
      std::fprintf(stderr, "vuvuve-bench: wrong result, expected %s\n", want.c_str());
      return 1;
    }
  }

  // Second pass: the processor thread's own loop, as the program runs it. A watcher stops
  // it as soon as the result line is on screen; the time is taken when it is seen.
  double loopSeconds = 0;
  {
    TVMBenchMachine m(code);
    TVMDeCodeBlock& loop = *m.Cpu.deCodeBlock();
    if (jit && !m.Cpu.setEngine(TVMEngine::Translator)) {
      std::fprintf(stderr, "vuvuve-bench: this build has no translator\n");
      return 1;
    }
    std::unique_ptr<TToneThread> sound;
    if (tone) sound = std::make_unique<TToneThread>();
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point end;
    std::thread watcher([&] {
      while (m.screenLine() != want && !m.Cpu.isHalted())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      end = std::chrono::steady_clock::now();
      loop.stopDeCode();
    });
    loop.runDeCode();
    watcher.join();
    if (m.Cpu.isHalted()) {
      std::fprintf(stderr, "vuvuve-bench: the processor stopped on an unhandled case\n");
      return 2;
    }
    loopSeconds = std::chrono::duration<double>(end - start).count();
    if (jit) {
      std::printf("engine: jit, %llu blocks translated\n",
                  static_cast<unsigned long long>(loop.translatedBlocks()));
      // A block the assembler refused runs its slots: the figures would not be the
      // translator's.
      if (const uint64_t refused = loop.translationErrors(); refused != 0) {
        std::fprintf(stderr, "vuvuve-bench: the translator failed to assemble %llu blocks\n",
                     static_cast<unsigned long long>(refused));
        return 2;
      }
    }
  }

  std::printf("iterations: %u, instructions: %llu\n", iterations,
              static_cast<unsigned long long>(steps));
  std::printf("single steps: %.3f s, %.1f MIPS\n", stepSeconds,
              static_cast<double>(steps) / stepSeconds / 1e6);
  std::printf("decode loop: %.3f s\n", loopSeconds);
  std::printf("MIPS: %.1f\n", static_cast<double>(steps) / loopSeconds / 1e6);
  return 0;
}
