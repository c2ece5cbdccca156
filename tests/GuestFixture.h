// TGuestTest: an assembled machine (built in a temporary current directory, with a
// recording host) that runs a few bytes of guest code on the real processor, so device
// tests see exactly what a guest sees after INT n.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "TestDir.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"

class TGuestTest : public ::testing::Test {
 protected:
  static constexpr uint32_t CodeAddress = 0x7C00;
  static constexpr uint32_t KeyHandlerAddress = 0x0600;  // vector 9: commits, counts, EOI
  static constexpr uint32_t KeyInterruptCount = 0x0500;

  // Builds the machine on first use, so a test can prepare files and the host time first.
  TVMPCMachine& machine() {
    if (!Machine) {
      Machine = std::make_unique<TVMPCMachine>();
      // Machine time stands still unless a test moves it: no timer interrupt comes between
      // the steps (there is no firmware here to serve one).
      board().FTime.FSource = [this] { return Now.load(); };
      // A keyboard interrupt handler that does what the BIOS's does (reads the scan code and
      // has the keyboard commit its key), counts its calls and ends the interrupt, and a
      // stack of its own: push ax; in al,60h; out 0B2h,al; inc byte [0500h]; mov al,20h;
      // out 20h,al; pop ax; iret.
      const uint8_t handler[] = {0x50, 0xE4, 0x60, 0xE6, 0xB2, 0xFE, 0x06, 0x00,
                                 0x05, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF};
      for (uint32_t i = 0; i < sizeof handler; ++i) mem()[KeyHandlerAddress + i] = handler[i];
      board().writeWord(9 * 4, KeyHandlerAddress);
      board().writeWord(9 * 4 + 2, 0);
      regs().ss = 0;
      regs().sp = 0x7000;
    }
    return *Machine;
  }
  TVMCentreProcessorUnit& cpu() { return *machine().cpu(); }
  TVMMainBoard& board() { return *machine().mainBoard(); }
  TVMRegister& regs() { return cpu().FVMRegister; }
  uint8_t* mem() { return board().getMemory(); }

  // Places the code at 0000:7C00 and points CS:IP at it.
  void load(const std::vector<uint8_t>& code) {
    for (size_t i = 0; i < code.size(); ++i) mem()[CodeAddress + i] = code[i];
    regs().cs = 0;
    regs().ip = CodeAddress;
  }

  // Runs the code until IP passes its last byte; false if the processor halted or the step
  // budget ran out first.
  bool run(const std::vector<uint8_t>& code, int maxSteps = 1000) {
    load(code);
    const uint16_t end = static_cast<uint16_t>(CodeAddress + code.size());
    for (int i = 0; i < maxSteps && !cpu().isHalted(); ++i) {
      if (regs().cs == 0 && regs().ip == end) return true;
      cpu().step();
    }
    return regs().cs == 0 && regs().ip == end && !cpu().isHalted();
  }

  // INT n with the registers already set by the test.
  bool interrupt(uint8_t vector) { return run({0xCD, vector}); }

  THostScope Scope;
  TTempCwd Cwd;
  std::unique_ptr<TVMPCMachine> Machine;
  // Machine time, in nanoseconds, that the test moves.
  std::atomic<int64_t> Now{0};
};
