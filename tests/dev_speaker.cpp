// The PC speaker as a guest drives it through the timer's ports, with machine time moved by
// hand: what the timer tells the speaker against what port 61h bit 5 reads, tones at their
// pitch, 1-bit sound from bit 1 with its edges where they were written, silence with the
// gate or the data bit off, inaudible carriers, no clicks at the start and the end, the
// WAV file, and the ring that drops rather than waits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <vector>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassTimer.h"
#include "ObjectPlugIn/VMSpeaker.h"
#include "ObjectPlugIn/VMWavFile.h"

namespace {

constexpr int64_t NsPerSecond = 1'000'000'000;

class Speaker : public TGuestTest {
 protected:
  void SetUp() override {
    machine();
    cpu().setIF(0);
    machine().timer()->setSpeaker(&Ring);
  }
  void TearDown() override { machine().timer()->setSpeaker(nullptr); }

  // Machine time at timer clock pulse `pulse` (the first moment the pulse has come).
  void atPulse(int64_t pulse) { Now = (pulse * NsPerSecond + TimerHz - 1) / TimerHz; }
  void atTime(TVMNanoseconds ns) { Now = ns; }
  uint8_t in(uint8_t port) {
    EXPECT_TRUE(run({0xE4, port}));
    return regs().al;
  }
  void out(uint8_t port, uint8_t value) {
    regs().al = value;
    EXPECT_TRUE(run({0xE6, port}));
  }
  // Control word, then the count low and high (access mode 3).
  void program(int mode, uint32_t count) {
    out(0x43, static_cast<uint8_t>(0x80 | 0x30 | mode << 1));
    out(0x42, static_cast<uint8_t>(count));
    out(0x42, static_cast<uint8_t>(count >> 8));
  }
  // A tone on counter 2 in mode 3 from machine time `at`, gate and data on.
  void tone(uint32_t count, TVMNanoseconds at = 0) {
    atTime(at);
    program(3, count);
    out(0x61, 0x03);
  }
  std::vector<int16_t> render(int rate, double seconds, TVMNanoseconds start = 0) {
    TVMSpeakerRenderer renderer(Ring, rate, start);
    std::vector<int16_t> samples(static_cast<size_t>(rate * seconds));
    renderer.render(samples.data(), samples.size());
    return samples;
  }

  TVMSpeaker Ring;
};

double rms(const std::vector<int16_t>& s, size_t from) {
  double sum = 0;
  for (size_t i = from; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(s.size() - from));
}

// The amplitude of the component at `hz` (Goertzel).
double amplitudeAt(const std::vector<int16_t>& s, size_t from, double hz, int rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double re = 0, im = 0;
  for (size_t i = from; i < s.size(); ++i) {
    re += s[i] * std::cos(w * static_cast<double>(i));
    im += s[i] * std::sin(w * static_cast<double>(i));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(s.size() - from);
}

// ---- what the timer tells the speaker ----

// An event at one pulse of the run: a new count for counter 2, or a write to 61h.
struct TInputCase {
  const char* What;
  int Mode;
  uint32_t Count;
  uint8_t Port61;
  int64_t EventAt;  // pulses after the start; -1 for none
  bool EventIsCount;
  uint32_t EventValue;
};

class SpeakerInput : public Speaker, public ::testing::WithParamInterface<TInputCase> {};

// At every pulse the last change the speaker was told of gives the level port 61h shows:
// bit 5 (counter 2's output) AND bit 1.
TEST_P(SpeakerInput, FollowsCounter2AndTheDataBit) {
  const TInputCase& c = GetParam();
  constexpr int64_t Start = 1000;
  atPulse(Start);
  program(c.Mode, c.Count);
  out(0x61, c.Port61);
  TVMSpeakerChange last, change;
  int told = 0;
  for (int64_t p = Start; p < Start + 4 * c.Count + 20; ++p) {
    atPulse(p);
    if (p == Start + c.EventAt) {
      if (c.EventIsCount) {
        out(0x42, static_cast<uint8_t>(c.EventValue));
        out(0x42, static_cast<uint8_t>(c.EventValue >> 8));
      } else {
        out(0x61, static_cast<uint8_t>(c.EventValue));
      }
    }
    while (Ring.take(change)) last = change, ++told;
    const uint8_t v = in(0x61);
    const bool heard = (v & 0x20) != 0 && (v & 0x02) != 0;
    ASSERT_EQ(last.levelAt(p), heard) << c.What << " at pulse " << p - Start;
  }
  EXPECT_GT(told, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeakerInput,
    ::testing::Values(TInputCase{"mode 3 even count", 3, 10, 0x03, -1, false, 0},
                      TInputCase{"mode 3 odd count", 3, 11, 0x03, -1, false, 0},
                      TInputCase{"mode 2 pulse train", 2, 7, 0x03, -1, false, 0},
                      TInputCase{"mode 3 data bit clear", 3, 10, 0x01, -1, false, 0},
                      TInputCase{"mode 3 gate low: bit 1 alone", 3, 10, 0x02, -1, false, 0},
                      TInputCase{"mode 3 gate dropped mid-period", 3, 10, 0x03, 13, false, 0x02},
                      TInputCase{"mode 3 data dropped", 3, 10, 0x03, 13, false, 0x01},
                      TInputCase{"mode 3 new count at the period's end", 3, 10, 0x03, 13, true, 4},
                      TInputCase{"mode 2 new count at the period's end", 2, 10, 0x03, 3, true, 5},
                      TInputCase{"mode 0 one edge", 0, 20, 0x03, -1, false, 0},
                      TInputCase{"mode 0 held by its gate", 0, 20, 0x03, 8, false, 0x02},
                      TInputCase{"mode 1", 1, 20, 0x03, -1, false, 0},
                      TInputCase{"mode 4 strobe", 4, 20, 0x03, -1, false, 0},
                      TInputCase{"mode 5 strobe", 5, 20, 0x03, -1, false, 0},
                      TInputCase{"mode 4 restarted", 4, 20, 0x03, 10, true, 15}));

TEST_F(Speaker, NoChangeIsReportedForWritesThatChangeNothingItHears) {
  atTime(0);
  TVMSpeakerChange change;
  while (Ring.take(change)) {
  }
  out(0x61, 0x03);
  EXPECT_TRUE(Ring.take(change));
  out(0x61, 0x0F);  // bits 2 and 3 only
  out(0x43, 0x80);  // latch counter 2
  out(0x43, 0x30);  // counter 0's control word
  out(0x40, 0x00);
  out(0x40, 0x10);
  EXPECT_FALSE(Ring.take(change));
}

// ---- rendering ----

struct TToneCase {
  uint32_t Count;
  int Rate;
};

class ToneFrequency : public Speaker, public ::testing::WithParamInterface<TToneCase> {};

// A second of a mode 3 tone: the pitch from the rising zero crossings is 1193182 / count.
TEST_P(ToneFrequency, FromZeroCrossings) {
  const TToneCase& c = GetParam();
  tone(c.Count);
  const std::vector<int16_t> s = render(c.Rate, 1.0);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = static_cast<double>(i - 1) + -s[i - 1] / double(s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  ASSERT_GT(crossings, 10);
  const double hz = (crossings - 1) / ((last - first) / c.Rate);
  const double want = static_cast<double>(TimerHz) / c.Count;
  EXPECT_NEAR(hz, want, want * 0.01) << "count " << c.Count << " at " << c.Rate;
}

INSTANTIATE_TEST_SUITE_P(Table, ToneFrequency,
                         ::testing::Values(TToneCase{2712, 44100},  // 440 Hz
                                           TToneCase{1193, 44100},  // 1 kHz
                                           TToneCase{298, 44100},   // 4 kHz
                                           TToneCase{1193, 48000}, TToneCase{298, 48000}));

// A 7 kHz square wave's 5th and 7th harmonics lie above half the sample rate; sampled
// without band-limiting they would fold back to 9.0 and 5.0 kHz at a fifth and a seventh
// of the fundamental.
TEST_F(Speaker, HarmonicsAboveNyquistDoNotFoldBack) {
  tone(170);
  const std::vector<int16_t> s = render(44100, 1.0);
  const double f0 = static_cast<double>(TimerHz) / 170;
  const double fundamental = amplitudeAt(s, 4410, f0, 44100);
  EXPECT_GT(fundamental, 3000);
  for (int harmonic : {5, 7}) {
    const double folded = std::fabs(44100 * std::round(harmonic * f0 / 44100) - harmonic * f0);
    EXPECT_LT(amplitudeAt(s, 4410, folded, 44100), fundamental * 0.001) << harmonic;
  }
}

// Bit 1 toggled by hand (the gate off, so counter 2's output stays high): an edge in the
// output at each write's time.
TEST_F(Speaker, ToggledDataBitGivesEdgesWhereWritten) {
  constexpr int Rate = 44100;
  std::vector<double> want;
  for (int k = 0; k < 40; ++k) {
    const TVMNanoseconds at = 5'000'000 + k * 1'370'000 + k * k * 3'331;
    atTime(at);
    out(0x61, k % 2 == 0 ? 0x02 : 0x00);
    want.push_back(static_cast<double>(at) * Rate / NsPerSecond);
  }
  const std::vector<int16_t> s = render(Rate, 0.1);
  // An edge is a run of steps of one sign above a quarter of the amplitude; it lies at their
  // weighted centre (a step from n - 1 to n stands at n - 1/2).
  std::vector<double> edges;
  for (size_t i = 1; i < s.size();) {
    const int d = s[i] - s[i - 1];
    if (std::abs(d) < 2000) {
      ++i;
      continue;
    }
    double weight = 0, sum = 0;
    for (; i < s.size(); ++i) {
      const int e = s[i] - s[i - 1];
      if (std::abs(e) < 2000 || (e > 0) != (d > 0)) break;
      weight += std::abs(e);
      sum += std::abs(e) * (static_cast<double>(i) - 0.5);
    }
    edges.push_back(sum / weight);
  }
  ASSERT_EQ(edges.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(edges[k], want[k], 0.5) << k;
}

struct TSilentCase {
  const char* What;
  uint8_t Port61;
  bool SilentFromStart;  // else: a step, and silence once the high-pass has let it go
};

class GatedOff : public Speaker, public ::testing::WithParamInterface<TSilentCase> {};

TEST_P(GatedOff, IsSilence) {
  const TSilentCase& c = GetParam();
  atTime(0);
  program(3, 1193);
  atTime(10'000'000);
  out(0x61, c.Port61);
  const std::vector<int16_t> s = render(44100, 1.0);
  int peak = 0, tail = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    peak = std::max(peak, std::abs(s[i]));
    if (i >= 44100 / 4) tail = std::max(tail, std::abs(s[i]));
  }
  EXPECT_LE(tail, 1) << c.What;
  if (c.SilentFromStart)
    EXPECT_EQ(peak, 0) << c.What;
  else
    EXPECT_GT(peak, 4000) << c.What << ": bit 1 moves the speaker once";
}

INSTANTIATE_TEST_SUITE_P(Table, GatedOff,
                         ::testing::Values(TSilentCase{"gate on, data clear", 0x01, true},
                                           TSilentCase{"both clear", 0x00, true},
                                           TSilentCase{"data on, gate clear", 0x02, false}));

struct TCarrierCase {
  int Mode;
  uint32_t Count;
  bool Heard;
};

class Carrier : public Speaker, public ::testing::WithParamInterface<TCarrierCase> {};

// A wave above 15 kHz is its mean level, which the high-pass lets go: nothing is heard,
// and nothing folds back into the audible band.
TEST_P(Carrier, AboveFifteenKilohertzIsNotHeard) {
  const TCarrierCase& c = GetParam();
  atTime(0);
  program(c.Mode, c.Count);
  out(0x61, 0x03);
  const std::vector<int16_t> s = render(44100, 1.0);
  const double level = rms(s, 44100 / 5);
  if (c.Heard)
    EXPECT_GT(level, 1000) << c.Count;
  else
    EXPECT_LT(level, 2) << c.Count;
}

INSTANTIATE_TEST_SUITE_P(Table, Carrier,
                         ::testing::Values(TCarrierCase{3, 60, false},  // 19.9 kHz
                                           TCarrierCase{3, 75, false},  // 15.9 kHz
                                           TCarrierCase{2, 40, false},  // 29.8 kHz pulses
                                           TCarrierCase{3, 100, true}   // 11.9 kHz
                                           ));

struct TStartCase {
  const char* What;
  uint8_t Port61;  // from machine time 0, counter 2 in mode 3 at 1 kHz
};

class Start : public Speaker, public ::testing::WithParamInterface<TStartCase> {};

// Rendering that starts in the middle of a run starts at 0 whatever the speaker is doing.
TEST_P(Start, DoesNotClick) {
  const TStartCase& c = GetParam();
  atTime(0);
  program(3, 1193);
  out(0x61, c.Port61);
  const std::vector<int16_t> s = render(44100, 0.1, 50'250'000);
  for (size_t i = 0; i < 4; ++i) EXPECT_LT(std::abs(s[i]), 200) << c.What << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, Start,
                         ::testing::Values(TStartCase{"silent", 0x00},
                                           TStartCase{"held high", 0x02},
                                           TStartCase{"a tone", 0x03}));

TEST_F(Speaker, StartingSilentAndFadingOutDoNotClick) {
  tone(1193, 20'000'000);
  TVMSpeakerRenderer renderer(Ring, 44100);
  std::vector<int16_t> s(44100 / 2);
  renderer.render(s.data(), s.size());
  for (size_t i = 0; i < 44100 / 50 - TVMSpeakerRenderer::StepHalfWidth; ++i)
    ASSERT_EQ(s[i], 0) << i;
  std::vector<int16_t> fade(renderer.fadeSamples());
  ASSERT_EQ(fade.size(), 441u);
  renderer.fadeOut(fade.data(), fade.size());
  EXPECT_EQ(fade.back(), 0);
  for (size_t i = fade.size() * 9 / 10; i < fade.size(); ++i) EXPECT_LT(std::abs(fade[i]), 500);
  EXPECT_EQ(renderer.position(), s.size() + fade.size());
}

// A recorder asks for the samples up to a machine time; one second in pieces is one
// second's samples, the same as rendering it at once.
TEST_F(Speaker, RenderUntilPlacesSamplesByMachineTime) {
  tone(298);
  TVMSpeaker copy;
  TVMSpeakerChange change;
  std::vector<TVMSpeakerChange> told;
  while (Ring.take(change)) told.push_back(change);
  for (const auto& t : told) Ring.push(t), copy.push(t);
  TVMSpeakerRenderer byTime(Ring, 44100), byCount(copy, 44100);
  std::vector<int16_t> pieces;
  for (TVMNanoseconds end = 7'000'000; end < NsPerSecond; end += 7'000'000)
    byTime.renderUntil(end, pieces);
  byTime.renderUntil(NsPerSecond, pieces);
  EXPECT_EQ(pieces.size(), 44100u);
  EXPECT_EQ(byTime.nextSampleTime(), NsPerSecond);
  std::vector<int16_t> whole(44100);
  byCount.render(whole.data(), whole.size());
  EXPECT_EQ(pieces, whole);
}

class Tune : public Speaker {
 protected:
  // A tune of counts, one every 37 ms, then silence at 0.8 s: the changes the timer told.
  std::vector<TVMSpeakerChange> play() {
    const uint32_t counts[] = {2712, 1193, 298, 2031, 905, 1521, 4560, 640};
    atTime(0);
    out(0x61, 0x03);
    for (int i = 0; i < 20; ++i) {
      atTime(i * 37'000'000 + 1'234);
      program(3, counts[i % 8]);
    }
    atTime(800'000'000);
    out(0x61, 0x00);
    std::vector<TVMSpeakerChange> told;
    TVMSpeakerChange change;
    while (Ring.take(change)) told.push_back(change);
    return told;
  }
  // One second in blocks of 256 samples, the changes handed over `lead` ns before the
  // time of each block's end (negative: late).
  std::vector<int16_t> renderAsTheyCome(const std::vector<TVMSpeakerChange>& told,
                                        TVMNanoseconds lead) {
    TVMSpeaker ring;
    TVMSpeakerRenderer renderer(ring, 44100);
    std::vector<int16_t> s(44100);
    size_t next = 0;
    for (size_t at = 0; at < s.size(); at += 256) {
      const size_t n = std::min<size_t>(256, s.size() - at);
      const TVMNanoseconds end = static_cast<TVMNanoseconds>(at + n) * NsPerSecond / 44100;
      while (next < told.size() && told[next].Time < end + lead) ring.push(told[next++]);
      renderer.render(s.data() + at, n);
    }
    return s;
  }
};

// Changes that arrive ahead of the samples that need them sound the same however they
// are handed over; late ones start at the next sample, and the sound still ends in silence.
TEST_F(Tune, SoundsTheSameTakenAsTheChangesCome) {
  const std::vector<TVMSpeakerChange> told = play();
  ASSERT_GT(told.size(), 20u);
  TVMSpeaker all;
  for (const auto& t : told) all.push(t);
  std::vector<int16_t> whole(44100);
  TVMSpeakerRenderer(all, 44100).render(whole.data(), whole.size());
  EXPECT_EQ(renderAsTheyCome(told, 1'000'000), whole);
  const std::vector<int16_t> late = renderAsTheyCome(told, -5'000'000);
  EXPECT_NE(late, whole);
  EXPECT_LT(rms(late, 44100 - 4410), 1) << "silent at the end";
  EXPECT_GT(rms(late, 0), 1000);
}

// ---- the WAV file ----

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(SpeakerWav, HeaderSaysWhatTheDataIs) {
  TTempCwd dir;
  std::vector<int16_t> samples(1000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<int>(i) * 67 - 30000);
  TVMWavFile wav;
  std::string error;
  ASSERT_TRUE(wav.open("out.wav", error)) << error;
  EXPECT_TRUE(wav.write(samples.data(), 600));
  EXPECT_TRUE(wav.write(samples.data() + 600, 400));
  EXPECT_TRUE(wav.close(&error)) << error;
  std::ifstream in("out.wav", std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  ASSERT_EQ(b.size(), 44u + 2000);
  struct {
    const char* What;
    uint32_t Got, Want;
  } fields[] = {{"RIFF size", le32(b, 4), 36 + 2000},
                {"fmt size", le32(b, 16), 16},
                {"PCM", le16(b, 20), 1},
                {"channels", le16(b, 22), 1},
                {"rate", le32(b, 24), 44100},
                {"bytes a second", le32(b, 28), 88200},
                {"frame", le16(b, 32), 2},
                {"bits", le16(b, 34), 16},
                {"data size", le32(b, 40), 2000}};
  for (const auto& f : fields) EXPECT_EQ(f.Got, f.Want) << f.What;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(static_cast<int16_t>(le16(b, 44 + 2 * i)), samples[i]) << i;
}

TEST(SpeakerWav, AnUnwritablePathFailsWithAMessage) {
  TTempCwd dir;
  TVMWavFile wav;
  std::string error;
  EXPECT_FALSE(wav.open("no-such-folder/out.wav", error));
  EXPECT_NE(error.find("no-such-folder/out.wav"), std::string::npos) << error;
  EXPECT_FALSE(wav.isOpen());
  const int16_t s = 0;
  EXPECT_FALSE(wav.write(&s, 1));
}

// ---- the ring ----

TEST(SpeakerRing, AFullRingDropsAndCounts) {
  TVMSpeaker ring(5);
  ASSERT_EQ(ring.capacity(), 8u);
  TVMSpeakerChange c;
  for (int i = 0; i < 10; ++i) {
    c.Time = i;
    EXPECT_EQ(ring.push(c), i < 8) << i;
  }
  EXPECT_EQ(ring.dropped(), 2u);
  ASSERT_TRUE(ring.take(c));
  EXPECT_EQ(c.Time, 0);
  c.Time = 10;
  EXPECT_TRUE(ring.push(c)) << "room again once one is taken";
  std::vector<TVMNanoseconds> times;
  while (ring.take(c)) times.push_back(c.Time);
  EXPECT_EQ(times, (std::vector<TVMNanoseconds>{1, 2, 3, 4, 5, 6, 7, 10}));
}

// The timer with nobody taking: its port writes go on, the rest is counted.
TEST_F(Speaker, TheTimerDoesNotWaitForAFullRing) {
  TVMSpeaker small(4);
  machine().timer()->setSpeaker(&small);  // tells it the state now: one change
  for (int i = 0; i < 10; ++i) {
    atTime(i * 1000);
    out(0x61, i % 2 == 0 ? 0x03 : 0x01);
  }
  EXPECT_EQ(small.dropped(), 7u);
  machine().timer()->setSpeaker(&Ring);
}

// One thread pushes, another takes: every change arrives once, in order, or is counted.
TEST(SpeakerRing, OneProducerOneConsumer) {
  TVMSpeaker ring(64);
  constexpr int Count = 200000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    TVMSpeakerChange c;
    for (int i = 0; i < Count; ++i) {
      c.Time = i;
      c.First.Period = i;
      ring.push(c);
    }
    done.store(true, std::memory_order_release);
  });
  int64_t taken = 0, last = -1;
  bool ordered = true, whole = true;
  TVMSpeakerChange c;
  for (;;) {
    const bool finished = done.load(std::memory_order_acquire);
    while (ring.take(c)) {
      ordered = ordered && c.Time > last;
      whole = whole && c.First.Period == c.Time;
      last = c.Time;
      ++taken;
    }
    if (finished) break;
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(whole);
  EXPECT_EQ(taken + static_cast<int64_t>(ring.dropped()), Count);
}

}  // namespace
