// Fuzzes the processor: the input sets the registers and FLAGS, places code at CS:IP
// (anywhere in the 1 MB + 64 KB, the very end included) and sprinkles bytes over memory,
// then a bounded number of instructions run. The sanitizers catch any access outside
// guest memory, any undefined arithmetic and any crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "FuzzSupport.h"
#include "Host/VMHost.h"
#include "VMClassMainBoard.h"

namespace {

TSilentHost SilentHost;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setHost(&SilentHost);
  static TVMMainBoard* board = nullptr;
  static TVMCentreProcessorUnit* cpu = nullptr;
  // One machine for the whole run (guest memory is large); each input starts from zero.
  if (board == nullptr) {
    cpu = new TVMCentreProcessorUnit();
    board = new TVMMainBoard();
    cpu->attachMainBoard(board);
  }
  std::memset(board->getMemory(), 0, GuestMemorySize);
  cpu->reset();

  TReader in{data, size};
  TVMRegister& r = cpu->FVMRegister;
  r.ax = in.word();
  r.cx = in.word();
  r.dx = in.word();
  r.bx = in.word();
  r.sp = in.word();
  r.bp = in.word();
  r.si = in.word();
  r.di = in.word();
  r.cs = in.word();
  r.ds = in.word();
  r.es = in.word();
  r.ss = in.word();
  r.ip = in.word();
  cpu->setFlagsWord(in.word());
  const int steps = 1 + in.byte() % 64;

  // A few scattered bytes (vector table entries, stack, operands), then the code.
  for (int patches = in.byte() % 8; patches > 0; --patches) {
    uint32_t at = in.linear();
    for (int n = in.byte() % 8; n > 0; --n)
      board->getMemory()[(at++) % GuestMemorySize] = in.byte();
  }
  uint32_t code = static_cast<uint32_t>(r.cs) * 16 + r.ip;
  while (in.Size > 0 && code < GuestMemorySize) board->getMemory()[code++] = in.byte();

  for (int i = 0; i < steps && !cpu->isHalted(); ++i) cpu->step();
  if (cpu->isHalted()) {  // a fresh processor for the next input
    delete cpu;
    cpu = new TVMCentreProcessorUnit();
    cpu->attachMainBoard(board);
  }
  return 0;
}
