// Fuzzes the devices of the assembled machine: the input sprinkles bytes over guest memory
// (the BIOS data area, the vector table and the very top of memory included), then makes a
// run of BIOS requests (INT 10h, 13h, 16h, 1Ah, 11h, 12h) with random registers, ES:BX and
// ES:BP anywhere, and random port input and output. After each request the screen's cell
// readers go over the whole page. The sanitizers catch any access outside guest memory or
// the disk image, any undefined arithmetic and any crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "FuzzSupport.h"
#include "Host/VMHost.h"
#include "ObjectPlugIn/VMClassInterruptController.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassRealTimeClock.h"
#include "ObjectPlugIn/VMClassTimer.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"

namespace {

constexpr uint8_t Vectors[] = {0x10, 0x13, 0x16, 0x1A, 0x11, 0x12};
// Ports the devices claim, and a few nobody does.
constexpr uint16_t Ports[] = {0x16, 0x20, 0x21, 0x40, 0x41, 0x42,  0x43,  0x60,
                              0x61, 0x64, 0x70, 0x71, 0xB1, 0x3DA, 0xFFFF};

TSilentHost SilentHost;
int64_t FakeNanoseconds = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setHost(&SilentHost);
  // One machine for the whole run (there is no DOS.bin: the disk is an empty 1.44 MB
  // diskette); each input starts from zeroed memory, reset registers and fresh devices.
  static TVMPCMachine* machine = nullptr;
  if (machine == nullptr) {
    machine = new TVMPCMachine();
    machine->mainBoard()->FTime.FSource = [] { return FakeNanoseconds; };
  }
  TVMMainBoard& board = *machine->mainBoard();
  TVMCentreProcessorUnit& cpu = *machine->cpu();
  uint8_t* memory = board.getMemory();
  std::memset(memory, 0, GuestMemorySize);
  board.writeWord(0x41A, KeyRingStart);
  board.writeWord(0x41C, KeyRingStart);
  cpu.reset();
  machine->vgaCard()->initDevice();
  machine->keyBoard()->initDevice();
  machine->realTimeClock()->initDevice();
  machine->interruptController()->initDevice();
  machine->timer()->initDevice();

  TReader in{data, size};
  for (int patches = in.byte() % 16; patches > 0; --patches) {
    // Half the patches land in the first 1280 bytes (vectors and data area), the rest
    // anywhere, up to the last guest byte.
    const bool low = in.byte() & 1;
    uint32_t at = low ? in.word() % 0x500 : in.linear();
    for (int n = in.byte() % 16; n > 0; --n) memory[(at++) % GuestMemorySize] = in.byte();
  }

  TVMRegister& r = cpu.FVMRegister;
  for (int requests = 1 + in.byte() % 32; requests > 0 && in.Size > 0; --requests) {
    const uint8_t kind = in.byte();
    if (kind < 0xC0) {
      r.ax = in.word();
      r.bx = in.word();
      r.cx = in.word();
      r.dx = in.word();
      r.bp = in.word();
      r.di = in.word();
      r.es = in.word();
      r.ss = in.word();
      r.sp = in.word();
      cpu.setFlagsWord(in.word());
      const uint8_t vector = Vectors[kind % sizeof Vectors];
      // Write character repeats up to CX times, each line feed a scroll: 4095 times covers
      // every cell of a page and keeps one request short.
      if (vector == 0x10 && (r.ah == 0x09 || r.ah == 0x0A)) r.cx &= 0x0FFF;
      board.callDeviceINT(vector);
    } else {
      const uint16_t port = (kind & 0x20) ? in.word() : Ports[in.byte() % std::size(Ports)];
      r.ax = in.word();
      r.ss = in.word();
      r.sp = in.word();
      FakeNanoseconds += in.word() * 1000;
      uint8_t value = 0;
      if (kind & 0x01) {
        (void)board.readPort(port, value);
      } else {
        board.writePort(port, r.al);
      }
    }
    // The screen reads the active page and the cursors from the other thread.
    TVMVGACard& card = *machine->vgaCard();
    unsigned sum = 0;
    for (int32_t row = -1; row <= card.FRows.load(); ++row)
      for (int32_t column = -1; column <= card.FColumns.load(); ++column)
        sum += card.getCharAt(column, row) + card.getAttributeAt(column, row);
    for (uint8_t page = 0; page < 9; ++page) sum += static_cast<unsigned>(card.getCursor(page).Row);
    (void)sum;
    if (cpu.isHalted()) break;  // an unhandled case: nothing further runs
  }
  if (cpu.isHalted()) {  // a fresh machine for the next input
    delete machine;
    machine = nullptr;
  }
  return 0;
}
