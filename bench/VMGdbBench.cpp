// vuvuve-gdb-bench: what the GDB stub costs the processor thread's decode loop. The 8086
// workload (bench.asm) runs to its result line in three modes, in interleaved rounds: no
// stub; the stub listening with no breakpoint (as `--gdb` runs until one is set); and a
// client attached with one breakpoint that is never reached, so every instruction boundary
// is checked against the bitmap. Prints the median time of each and its cost over no stub.
//
//   vuvuve-gdb-bench [ITERATIONS (1, 10, 100, 1000; default 100)] [ROUNDS (default 5)]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "Host/Common/VMGdbStub.h"
#include "VMClassMainBoard.h"
#include "VMMem.h"

namespace {

constexpr uint16_t Segment = 0x0800;
enum class TMode { Off, Listening, Breakpoint };
constexpr const char* ModeNames[] = {"no stub", "--gdb, no breakpoint", "client, one breakpoint"};

// The result line bench.asm leaves on screen row 0 (see VMBench.cpp).
std::string expectedLine(uint32_t iterations) {
  const uint32_t primes = 0x0404, crc = 0x0FA0, found = 0x0E2E, gcd = 0x037C;
  uint32_t total = 0;
  for (uint32_t k = 1; k <= iterations; ++k) total += primes + crc + found + gcd + (k & 0xFFFF);
  char line[64];
  std::snprintf(line, sizeof line, "N=%08X P=%04X C=%04X F=%04X G=%04X S=%08X", iterations, primes,
                crc, found, gcd, total);
  return line;
}

std::string screenLine(uint8_t* memory) {
  std::string line;
  for (int i = 0; i < 49; ++i)
    line += static_cast<char>(
        sharedGuest<uint8_t>(memory, 0xB8000 + i * 2).load(std::memory_order_relaxed));
  return line;
}

// Sends one packet and reads up to the reply's checksum; enough for this client's few
// packets, whose replies are short.
bool exchange(int fd, const std::string& data, bool reply = true) {
  unsigned sum = 0;
  for (unsigned char c : data) sum += c;
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  const std::string packet = "$" + data + tail;
  if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
    return false;
  char c = 0;
  if (::recv(fd, &c, 1, 0) != 1 || c != '+') return false;
  if (!reply) return true;
  while (::recv(fd, &c, 1, 0) == 1 && c != '#') {
  }
  char check[2];
  return ::recv(fd, check, 2, MSG_WAITALL) == 2 && ::send(fd, "+", 1, MSG_NOSIGNAL) == 1;
}

// One run of the workload to its result line; the seconds the decode loop took, or a
// negative figure when the run went wrong.
double runOnce(const std::vector<uint8_t>& code, const std::string& want, TMode mode) {
  TVMCentreProcessorUnit cpu;
  TVMMainBoard board;
  cpu.attachMainBoard(&board);
  uint8_t* memory = board.getMemory();
  std::copy(code.begin(), code.end(), memory + Segment * 16 + 0x100);
  TVMRegister& r = cpu.FVMRegister;
  r.cs = r.ds = r.es = r.ss = Segment;
  r.sp = 0xFFFE;
  r.ip = 0x100;

  std::unique_ptr<TVMGdbStub> stub;
  int client = -1;
  if (mode != TMode::Off) {
    stub = std::make_unique<TVMGdbStub>();
    std::string error;
    if (!stub->listen(TVMGdbAddress{"127.0.0.1", 0}, error)) {
      std::fprintf(stderr, "vuvuve-gdb-bench: %s\n", error.c_str());
      return -1;
    }
    stub->start(cpu, memory, GuestMemorySize, mode == TMode::Breakpoint);
  }
  std::thread processor([&] { cpu.deCodeBlock()->runDeCode(); });
  if (mode == TMode::Breakpoint) {
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(stub->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Linear 0: the vector table, never executed by the workload.
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !exchange(client, "Z0,0,1")) {
      std::fprintf(stderr, "vuvuve-gdb-bench: the stub did not answer\n");
      cpu.requestStop();
      processor.join();
      return -1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  if (client != -1) exchange(client, "c", false);
  while (screenLine(memory) != want && !cpu.isHalted())
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const auto end = std::chrono::steady_clock::now();
  cpu.requestStop();
  processor.join();
  if (client != -1) ::close(client);
  stub.reset();
  return cpu.isHalted() ? -1 : std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t iterations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string module =
      std::string(VUVUVE_BENCH_DIR) + "/bench-" + std::to_string(iterations) + ".com";
  std::ifstream in(module, std::ios::binary);
  const std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (code.empty()) {
    std::fprintf(stderr, "vuvuve-gdb-bench: cannot read %s (iterations: 1, 10, 100 or 1000)\n",
                 module.c_str());
    return 1;
  }
  const std::string want = expectedLine(iterations);

  std::vector<double> seconds[3];
  for (int round = 0; round < rounds; ++round)
    for (TMode mode : {TMode::Off, TMode::Listening, TMode::Breakpoint}) {
      const double s = runOnce(code, want, mode);
      if (s < 0) return 2;
      seconds[static_cast<int>(mode)].push_back(s);
    }
  std::printf("iterations: %u, rounds: %d (modes interleaved)\n", iterations, rounds);
  double median[3];
  for (int m = 0; m < 3; ++m) {
    std::vector<double>& v = seconds[m];
    std::sort(v.begin(), v.end());
    median[m] = v[v.size() / 2];
    std::printf("%-24s median %.3f s (min %.3f, max %.3f), cost %+.1f %%\n", ModeNames[m],
                median[m], v.front(), v.back(), 100.0 * (median[m] / median[0] - 1.0));
  }
  return 0;
}
