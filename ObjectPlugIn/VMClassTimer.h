// TVMProgrammableTimer: the PC/XT's 8253 programmable interval timer at ports 40h-43h and
// the system control port 61h. Three counters on a 1,193,182 Hz clock taken from the
// machine's time base: counter 0 drives IRQ0 (18.2 Hz as the BIOS leaves it, or whatever
// rate a program sets), counter 1 the memory refresh, counter 2 the speaker, gated by port
// 61h bit 0 and readable at its bit 5. Nothing here runs on its own: the counters are
// worked out from machine time whenever a port is read or the processor asks what has
// fallen due.
#pragma once

#include <cstdint>

#include "VMClassDevice.h"
#include "VMClassMainBoard.h"
#include "VMMachineTime.h"

class TVMInterruptController;
class TVMSpeaker;

constexpr int64_t TimerHz = 1193182;  // the counters' input clock
constexpr uint16_t TimerCounter0Port = 0x40;
constexpr uint16_t TimerCounter1Port = 0x41;
constexpr uint16_t TimerCounter2Port = 0x42;
constexpr uint16_t TimerControlPort = 0x43;
constexpr uint16_t SystemControlPort = 0x61;  // port B: speaker gate and data, refresh toggle

class TVMProgrammableTimer : public TVMDevice, public TVMPortDevice {
 public:
  TVMProgrammableTimer();

  // Claims the ports; the counters start as the BIOS leaves them: counter 0 in mode 3 with
  // a count of 65536 (18.2 Hz), counter 1 in mode 2 with 18, counter 2 in mode 3 with
  // 1331 (about 896 Hz, the BIOS beep), its gate off.
  void initDevice() override;
  void setInterruptController(TVMInterruptController* pic) { FPIC = pic; }

  // Processor thread:
  // - 40h-42h read a counter: a latched value if a latch command took one, else the
  //   current count, by the counter's access mode (low byte, high byte, or low then high);
  //   writing loads the count the same way (0 means 65536). In modes 0, 1, 4 and 5 a
  //   count starts over when written; in modes 2 and 3 a count written while the counter
  //   runs takes over at the end of the current period, as on the chip. BCD counting is
  //   not kept: the count is binary.
  // - 43h: a control word (counter, access mode, mode) stops the counter until a count is
  //   written; access mode 0 latches the counter's current value instead.
  // - 61h: bits 0-3 as last written (bit 0 gates counter 2, bit 1 is the speaker data
  //   bit), bit 4 toggling on every read (memory refresh), bit 5 counter 2's output.
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

  // Raises IRQ0 if counter 0's output rose since the last call; says when it next rises.
  TVMNanoseconds advanceTime(TVMNanoseconds now);

  // What the speaker is given (for sound): port 61h's gate and data bits, counter 2's
  // output now.
  uint8_t systemControl() const { return FSystemControl; }
  bool counter2Output();
  // The speaker to tell of every change in what it is given (a write to 61h that changes
  // bit 0 or 1, a control word or count for counter 2); null for none. Set before the
  // processor thread runs, or from it; the speaker is told at once of what it is given now.
  void setSpeaker(TVMSpeaker* speaker);

 private:
  struct TCounter {
    uint8_t Mode = 3;
    uint8_t Access = 3;      // 1 low byte, 2 high byte, 3 low then high
    bool WriteHigh = false;  // access 3: the next byte written is the high one
    bool ReadHigh = false;   // access 3: the next byte read is the high one
    uint8_t LowWritten = 0;
    bool Latched = false;
    uint16_t Latch = 0;
    bool LatchHigh = false;  // access 3: the next latched byte read is the high one
    bool Running = false;    // a count was written since the last control word
    bool Gate = true;
    uint32_t Count = 65536;  // the count being counted, 1 to 65536
    uint32_t Next = 0;       // modes 2 and 3: a count waiting for the period's end,
    int64_t NextAt = 0;      // which comes at this pulse
    int64_t Start = 0;       // timer clock when counting from Count began
    int64_t Paused = -1;     // modes 0 and 4 with the gate low: the count held
    int64_t Reported = 0;    // counter 0: output rises reported since Start
  };

  // Timer clock pulses at machine time `ns`.
  static int64_t pulsesAt(TVMNanoseconds ns);
  // Machine time of timer clock pulse `pulse`, rounded up.
  static TVMNanoseconds timeOfPulse(int64_t pulse);
  int64_t pulsesNow() const;
  // A count waiting for the end of the period (modes 2, 3) takes over once that has come.
  static void settle(TCounter& c, int64_t now);
  static uint16_t valueAt(TCounter& c, int64_t now);
  static bool outputAt(TCounter& c, int64_t now);
  // Output rises since Start, up to `now` (modes 2 and 3: one per period; 0 and 4: one).
  static int64_t risesAt(const TCounter& c, int64_t now);
  // The pulse of the next rise after `now`, or -1.
  static int64_t nextRise(const TCounter& c, int64_t now);
  void loadCount(int index, uint32_t count);
  void setGate(TCounter& c, bool gate);
  // Counter 0 changed: the processor hears when it next falls due.
  void counter0Changed();
  // What the speaker is given from now on (counter 2's output AND 61h bit 1), to the
  // speaker; only on the port writes that change it.
  void speakerChanged();

  TCounter FCounters[3];
  TVMInterruptController* FPIC = nullptr;
  TVMSpeaker* FSpeaker = nullptr;
  uint8_t FSystemControl = 0;
  bool FRefreshToggle = false;
};
