// The 8253's counters worked out from machine time: the value a read sees, the output, the
// rises of counter 0 that become IRQ0, and port 61h.
#include "ObjectPlugIn/VMClassTimer.h"

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassInterruptController.h"
#include "ObjectPlugIn/VMSpeaker.h"

namespace {
constexpr int64_t NsPerSecond = 1000000000;
}  // namespace

TVMProgrammableTimer::TVMProgrammableTimer() {
  FName = "ProgrammableTimer";
}

void TVMProgrammableTimer::initDevice() {
  FVMMainBoard->claimPorts(this, {TimerCounter0Port, TimerCounter1Port, TimerCounter2Port,
                                  TimerControlPort, SystemControlPort});
  const uint32_t counts[3] = {65536, 18, 1331};
  const uint8_t modes[3] = {3, 2, 3};
  for (int i = 0; i < 3; ++i) {
    TCounter& c = FCounters[i];
    c = TCounter{};
    c.Mode = modes[i];
    c.Count = counts[i];
    c.Running = true;
  }
  FCounters[2].Gate = false;
  counter0Changed();
  if (FSpeaker != nullptr) speakerChanged();
}

int64_t TVMProgrammableTimer::pulsesAt(TVMNanoseconds ns) {
  if (ns <= 0) return 0;
  return ns / NsPerSecond * TimerHz + ns % NsPerSecond * TimerHz / NsPerSecond;
}

TVMNanoseconds TVMProgrammableTimer::timeOfPulse(int64_t pulse) {
  return pulse / TimerHz * NsPerSecond + (pulse % TimerHz * NsPerSecond + TimerHz - 1) / TimerHz;
}

int64_t TVMProgrammableTimer::pulsesNow() const {
  return pulsesAt(FVMMainBoard->FTime.now());
}

void TVMProgrammableTimer::settle(TCounter& c, int64_t now) {
  // A count written in mode 2 or 3 while the counter ran waits for the period's end.
  if (c.Next == 0 || !c.Gate || now < c.NextAt) return;
  c.Start = c.NextAt;
  c.Count = c.Next;
  c.Next = 0;
  c.Reported = 0;
}

uint16_t TVMProgrammableTimer::valueAt(TCounter& c, int64_t now) {
  if (!c.Running) return static_cast<uint16_t>(c.Count);
  settle(c, now);
  const int64_t n = c.Count;
  if (c.Mode == 2 || c.Mode == 3) {
    if (!c.Gate) return static_cast<uint16_t>(n);
    const int64_t phase = (now - c.Start) % n;
    if (c.Mode == 2) return static_cast<uint16_t>(n - phase);
    // Mode 3 counts down by two, through each half of the period.
    const int64_t high = (n + 1) / 2;
    return static_cast<uint16_t>(n - 2 * (phase < high ? phase : phase - high));
  }
  if (c.Paused >= 0) return static_cast<uint16_t>(c.Paused);
  return static_cast<uint16_t>(((n - (now - c.Start)) % 65536 + 65536) % 65536);
}

bool TVMProgrammableTimer::outputAt(TCounter& c, int64_t now) {
  if (!c.Running) return c.Mode != 0;  // a control word: mode 0 low, the others high
  settle(c, now);
  const int64_t n = c.Count, elapsed = now - c.Start;
  switch (c.Mode) {
    case 2: return !c.Gate || elapsed % n != n - 1;       // low for the one pulse at count 1
    case 3: return !c.Gate || elapsed % n < (n + 1) / 2;  // high for the first half
    case 4:
    case 5: return elapsed != n;  // a strobe: low for one pulse at the terminal count
    default: return c.Paused < 0 && elapsed >= n;  // modes 0 and 1: high from the terminal count
  }
}

int64_t TVMProgrammableTimer::risesAt(const TCounter& c, int64_t now) {
  if (!c.Running || !c.Gate) return 0;
  const int64_t elapsed = now - c.Start;
  if (elapsed <= 0) return 0;
  if (c.Mode == 2 || c.Mode == 3) return elapsed / c.Count;
  const int64_t at = c.Mode >= 4 ? c.Count + 1 : c.Count;  // the strobe's end, or the count
  return elapsed >= at ? 1 : 0;
}

int64_t TVMProgrammableTimer::nextRise(const TCounter& c, int64_t now) {
  if (!c.Running || !c.Gate) return -1;
  const int64_t elapsed = now - c.Start;
  if (c.Mode == 2 || c.Mode == 3) return c.Start + (elapsed / c.Count + 1) * c.Count;
  const int64_t at = c.Mode >= 4 ? c.Count + 1 : c.Count;
  return elapsed < at ? c.Start + at : -1;
}

TVMNanoseconds TVMProgrammableTimer::advanceTime(TVMNanoseconds nowNs) {
  TCounter& c = FCounters[0];
  const int64_t now = pulsesAt(nowNs);
  bool rose = false;
  if (c.Next != 0 && c.Running && c.Gate && now >= c.NextAt) {
    // The old count's rises up to its period's end count before the new count takes over.
    rose = risesAt(c, c.NextAt) > c.Reported;
    settle(c, now);
  }
  const int64_t rises = risesAt(c, now);
  if (rises > c.Reported) {
    rose = true;
    c.Reported = rises;
  }
  if (rose && FPIC != nullptr) FPIC->raiseHere(0);
  // A count waiting for the period's end changes nothing before then: the old period's end
  // is a rise either way.
  const int64_t next = nextRise(c, now);
  return next < 0 ? MachineTimeNever : timeOfPulse(next);
}

void TVMProgrammableTimer::counter0Changed() {
  if (FVMCPU == nullptr) return;
  const int64_t next = nextRise(FCounters[0], pulsesNow());
  FVMCPU->noteDue(next < 0 ? MachineTimeNever : timeOfPulse(next));
}

bool TVMProgrammableTimer::counter2Output() {
  return outputAt(FCounters[2], pulsesNow());
}

void TVMProgrammableTimer::setSpeaker(TVMSpeaker* speaker) {
  FSpeaker = speaker;
  if (FSpeaker != nullptr && FVMMainBoard != nullptr) speakerChanged();
}

void TVMProgrammableTimer::speakerChanged() {
  // Counter 2's output from now until its next control word, count or gate change, as
  // outputAt has it: the speaker hears that AND 61h bit 1.
  TVMSpeakerChange change;
  change.Time = FVMMainBoard->FTime.now();
  const int64_t now = pulsesAt(change.Time);
  TCounter& c = FCounters[2];
  settle(c, now);
  const int64_t n = c.Count;
  if ((FSystemControl & 0x02) == 0) {
    change.First = TVMSpeakerWave::held(false);
  } else if (!c.Running) {
    change.First = TVMSpeakerWave::held(c.Mode != 0);
  } else if (c.Mode == 2 || c.Mode == 3) {
    // A low gate holds the output high; else a wave from the count's start, and a count
    // waiting for the period's end takes over there.
    if (!c.Gate) {
      change.First = TVMSpeakerWave::held(true);
    } else {
      const auto high = [&](int64_t count) { return c.Mode == 3 ? (count + 1) / 2 : count - 1; };
      change.First = {c.Start, n, high(n)};
      if (c.Next != 0) {
        change.ThenAt = c.NextAt;
        change.Then = {c.NextAt, c.Next, high(c.Next)};
      }
    }
  } else if (c.Mode >= 4) {
    // High, but for the one pulse at the terminal count: from there a wave whose period
    // ends with that pulse and that does not come round again for ten days.
    constexpr int64_t Forever = int64_t{1} << 40;
    change.First = TVMSpeakerWave::held(true);
    change.ThenAt = c.Start + n;
    change.Then = {c.Start + n + 1, Forever, Forever - 1};
  } else if (c.Paused >= 0) {
    change.First = TVMSpeakerWave::held(false);  // mode 0 held by its gate
  } else {
    change.First = TVMSpeakerWave::held(false);  // modes 0 and 1: high from the terminal count
    change.ThenAt = c.Start + n;
    change.Then = TVMSpeakerWave::held(true);
  }
  FSpeaker->push(change);
}

void TVMProgrammableTimer::loadCount(int index, uint32_t count) {
  TCounter& c = FCounters[index];
  if (count == 0) count = 65536;
  const TVMNanoseconds nowNs = FVMMainBoard->FTime.now();
  const int64_t now = pulsesAt(nowNs);
  if (index == 0) advanceTime(nowNs);  // what was due before the change
  if ((c.Mode == 2 || c.Mode == 3) && c.Running && c.Gate) {
    settle(c, now);
    c.Next = count;  // at the end of the period that runs now
    c.NextAt = c.Start + ((now - c.Start) / c.Count + 1) * c.Count;
  } else {
    c.Count = count;
    c.Next = 0;
    c.Start = now;
    c.Running = true;
    c.Paused = -1;
    c.Reported = 0;
  }
  if (index == 0) counter0Changed();
  if (index == 2 && FSpeaker != nullptr) speakerChanged();
}

void TVMProgrammableTimer::setGate(TCounter& c, bool gate) {
  if (gate == c.Gate) return;
  const int64_t now = pulsesNow();
  if (gate) {
    if (c.Mode == 0 || c.Mode == 4) {
      // Counting goes on from the count it held.
      if (c.Paused >= 0) c.Start = now - (c.Count - c.Paused);
      c.Paused = -1;
    } else {
      // A rising gate starts the count again (modes 2 and 3 reload; 1 and 5 trigger).
      if (c.Next != 0) c.Count = c.Next, c.Next = 0;
      c.Start = now;
      c.Reported = 0;
    }
  } else if (c.Mode == 0 || c.Mode == 4) {
    c.Paused = valueAt(c, now);
  }
  c.Gate = gate;
}

bool TVMProgrammableTimer::readPort(uint16_t port, uint8_t& value) {
  if (port == SystemControlPort) {
    FRefreshToggle = !FRefreshToggle;
    value = static_cast<uint8_t>((FSystemControl & 0x0F) | (FRefreshToggle ? 0x10 : 0) |
                                 (counter2Output() ? 0x20 : 0));
    return true;
  }
  if (port == TimerControlPort) return false;  // write only
  const int index = port - TimerCounter0Port;
  const TVMNanoseconds nowNs = FVMMainBoard->FTime.now();
  if (index == 0) advanceTime(nowNs);  // what fell due is raised first
  TCounter& c = FCounters[index];
  uint16_t v;
  bool high;
  if (c.Latched) {
    v = c.Latch;
    high = c.Access == 2 || (c.Access == 3 && c.LatchHigh);
    if (c.Access == 3 && !c.LatchHigh)
      c.LatchHigh = true;
    else
      c.Latched = false;
  } else {
    v = valueAt(c, pulsesAt(nowNs));
    high = c.Access == 2 || (c.Access == 3 && c.ReadHigh);
    if (c.Access == 3) c.ReadHigh = !c.ReadHigh;
  }
  value = static_cast<uint8_t>(high ? v >> 8 : v);
  return true;
}

void TVMProgrammableTimer::writePort(uint16_t port, uint8_t value) {
  if (port == SystemControlPort) {
    const uint8_t changed = FSystemControl ^ value;
    FSystemControl = value;
    setGate(FCounters[2], (value & 0x01) != 0);
    if ((changed & 0x03) != 0 && FSpeaker != nullptr) speakerChanged();
    return;
  }
  if (port == TimerControlPort) {
    const int index = value >> 6;
    if (index == 3) return;  // the 8254's read-back command; not on the 8253
    TCounter& c = FCounters[index];
    const uint8_t access = (value >> 4) & 3;
    if (access == 0) {  // latch the count for the next reads
      if (!c.Latched) {
        c.Latch = valueAt(c, pulsesNow());
        c.Latched = true;
        c.LatchHigh = false;
      }
      return;
    }
    if (index == 0) advanceTime(FVMMainBoard->FTime.now());
    c.Access = access;
    c.Mode = (value >> 1) & 7;
    if (c.Mode >= 6) c.Mode -= 4;  // 6 and 7 are 2 and 3
    c.WriteHigh = c.ReadHigh = c.Latched = false;
    c.Running = false;
    c.Next = 0;
    c.Paused = -1;
    if (index == 0) counter0Changed();
    if (index == 2 && FSpeaker != nullptr) speakerChanged();
    return;
  }
  const int index = port - TimerCounter0Port;
  TCounter& c = FCounters[index];
  switch (c.Access) {
    case 1: loadCount(index, value); break;
    case 2: loadCount(index, static_cast<uint32_t>(value) << 8); break;
    default:
      if (!c.WriteHigh) {
        c.LowWritten = value;
        c.WriteHigh = true;
      } else {
        c.WriteHigh = false;
        loadCount(index, c.LowWritten | static_cast<uint32_t>(value) << 8);
      }
      break;
  }
}
