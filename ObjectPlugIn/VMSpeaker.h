// TVMSpeaker: what the PC speaker is given, as changes stamped with machine time, passed
// from the processor thread to one sound thread; TVMSpeakerRenderer: that thread's side,
// which turns the changes into band-limited samples.
//
// The speaker's input is counter 2's output AND port 61h bit 1 (the data bit); bit 0 is
// counter 2's gate. So:
// - bit 1 clear: the speaker is held low, whatever the counter does;
// - bits 0 and 1 set: the speaker follows counter 2 (mode 3 a square wave of 1,193,182 /
//   count Hz, mode 2 a pulse train low for one pulse a period, the other modes their one
//   edge or strobe);
// - bit 1 set, bit 0 clear: in modes 2 and 3 a low gate holds the counter's output high
//   (8253 datasheet), so the speaker follows bit 1 alone: a program that toggles bit 1
//   drives the speaker directly. In modes 0, 1, 4 and 5 the gate does not force the output,
//   which goes on as the counter has it (in mode 0 held where it was).
// The timer (TVMProgrammableTimer::setSpeaker) describes its counter 2 exactly as port
// 61h bit 5 reads it, so what is heard and what a program polls agree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "VMMachineTime.h"

// A periodic wave in timer clock pulses: high for the first `High` pulses of each period
// counted from `Origin` (before it too), low for the rest. A period of 1 with High 0 or 1
// is a held level.
struct TVMSpeakerWave {
  int64_t Origin = 0;
  int64_t Period = 1;
  int64_t High = 0;

  static TVMSpeakerWave held(bool level) { return {0, 1, level ? 1 : 0}; }
  bool levelAt(int64_t pulse) const;
  // Whether the level ever changes.
  bool hasEdges() const { return High > 0 && High < Period; }
};

// The speaker's input from `Time` on: `First`, and from pulse `ThenAt` (when not -1)
// `Then` (a count that takes over at the end of the current period, or the one edge of a
// counter that runs once). A later change replaces whatever this one said from its time on.
struct TVMSpeakerChange {
  TVMNanoseconds Time = 0;
  TVMSpeakerWave First;
  int64_t ThenAt = -1;
  TVMSpeakerWave Then;

  bool levelAt(int64_t pulse) const {
    return ThenAt >= 0 && pulse >= ThenAt ? Then.levelAt(pulse) : First.levelAt(pulse);
  }
};

class TVMSpeaker {
 public:
  // Room for `capacity` changes, rounded up to a power of two.
  explicit TVMSpeaker(size_t capacity = 4096);
  TVMSpeaker(const TVMSpeaker&) = delete;
  TVMSpeaker& operator=(const TVMSpeaker&) = delete;

  // Processor thread: queues a change; never waits. False when the ring is full: the change
  // is dropped and counted. It goes to the speaker given to alsoTo as well.
  bool push(const TVMSpeakerChange& change);
  // A second ring that every change goes to, for a second sound thread (the live sound and
  // a recording); set before the processor thread runs.
  void alsoTo(TVMSpeaker* other) { FAlso = other; }
  // Sound thread: the oldest change waiting, if any.
  bool take(TVMSpeakerChange& change);

  size_t capacity() const { return FSlots.size(); }
  // Changes dropped because the ring was full (any thread).
  uint64_t dropped() const { return FDropped.load(std::memory_order_relaxed); }

 private:
  std::vector<TVMSpeakerChange> FSlots;
  size_t FMask;
  // Running counts of changes written and read; each has one writer. The release store of
  // one side and the acquire load of the other hand the slot over.
  alignas(64) std::atomic<size_t> FWritten{0};
  alignas(64) std::atomic<size_t> FRead{0};
  std::atomic<uint64_t> FDropped{0};
  TVMSpeaker* FAlso = nullptr;
};

// Sound thread: the speaker as mono 16-bit samples at `sampleRate`, sample n standing for
// machine time start + n / sampleRate. Each edge of the input is a band-limited step
// (windowed sinc) placed at its exact time, so high tones do not fold back into the audible
// band; a wave above 15 kHz is heard as its mean level (the carrier of PWM tricks). Level 1
// is SpeakerAmplitude, level 0 is 0, and a 20 Hz high-pass follows, as the speaker is
// AC-coupled: a level held for a while dies away to silence.
class TVMSpeakerRenderer {
 public:
  static constexpr double SpeakerAmplitude = 8000;
  static constexpr int64_t MeanAboveHz = 15000;
  static constexpr int StepHalfWidth = 16;  // samples each side of an edge the step spreads

  TVMSpeakerRenderer(TVMSpeaker& speaker, int sampleRate, TVMNanoseconds start = 0);

  int sampleRate() const { return FRate; }
  // Samples rendered so far, and the machine time of the next.
  uint64_t position() const { return FSample; }
  TVMNanoseconds nextSampleTime() const;

  // The next `count` samples, from the changes taken so far and what the ring holds; past
  // the last change the input stays as it said.
  void render(int16_t* out, size_t count);
  // Appends the samples that stand for times before `end`; returns how many.
  size_t renderUntil(TVMNanoseconds end, std::vector<int16_t>& out);
  // The next `count` samples faded to silence (the last is 0): for the end of the sound.
  void fadeOut(int16_t* out, size_t count);
  // The length of a fade that does not click (10 ms).
  size_t fadeSamples() const { return static_cast<size_t>(FRate / 100); }

 private:
  struct TEdge {
    int64_t At;   // fine time (see below)
    double Step;  // level after minus level before
  };
  struct TSegment {
    int64_t At;  // fine time the wave takes over
    TVMSpeakerWave Wave;
  };

  // Fine time: units of 1 / (TimerHz * rate) seconds, so that both timer pulses
  // (p * rate) and samples (n * TimerHz) fall on whole units (64 bits hold five years of
  // machine time at 48 kHz).
  int64_t fineOfTime(TVMNanoseconds ns) const;
  int64_t fineOfSample(uint64_t n) const { return FStartFine + static_cast<int64_t>(n) * FPulseHz; }
  // Level of a wave at fine time `at`: its mean when it is too fast to be heard.
  double levelOf(const TVMSpeakerWave& wave, int64_t at) const;
  bool heardAsMean(const TVMSpeakerWave& wave) const;
  void takeChanges();
  // Every edge before fine time `until` is in FEdges.
  void generate(int64_t until);
  void switchTo(const TSegment& segment);
  // The input at the next sample, band-limited; then that through the high-pass, the
  // sample counted.
  double nextLevel();
  double nextValue();

  TVMSpeaker& FSpeaker;
  const int FRate;
  const int64_t FPulseHz;  // TimerHz, as the fine units' step per sample
  const TVMNanoseconds FStartTime;
  const int64_t FStartFine;
  uint64_t FSample = 0;

  std::deque<TSegment> FQueue;  // waves taken, still to come
  TVMSpeakerWave FWave = TVMSpeakerWave::held(false);
  std::deque<TEdge> FEdges;  // edges whose step has not yet fully passed
  double FBase = 0;          // level once every edge in FEdges has passed
  double FLevel = 0;         // level after the last edge generated
  int64_t FGenerated;        // edges before this fine time are in FEdges
  int64_t FNextPulse = 0;    // the current wave's next edge is at or after this pulse

  double FHighPassR;
  bool FStarted = false;
  double FLastIn = 0, FLastOut = 0;
};
