// The speaker's ring of changes and the renderer that turns them into samples: edges as
// band-limited steps from a table, the mean level for waves too fast to hear, and the
// high-pass of an AC-coupled speaker.
#include "ObjectPlugIn/VMSpeaker.h"

#include <algorithm>
#include <cmath>

#include "ObjectPlugIn/VMClassTimer.h"

namespace {

constexpr int64_t NsPerSecond = 1000000000;
constexpr double Pi = 3.14159265358979323846;

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

// A unit step through a low-pass at 0.45 of the sample rate (a sinc under a Blackman window
// StepHalfWidth samples each side, integrated), at Oversample points a sample. A step of
// this shape holds next to nothing above half the sample rate, so it cannot fold back.
class TStepTable {
 public:
  static constexpr int HalfWidth = TVMSpeakerRenderer::StepHalfWidth;
  static constexpr int Oversample = 64;
  static constexpr int Size = 2 * HalfWidth * Oversample + 1;

  TStepTable() {
    constexpr double Cutoff = 0.45;  // cycles per sample
    std::vector<double> pulse(Size);
    for (int i = 0; i < Size; ++i) {
      const double x = static_cast<double>(i - HalfWidth * Oversample) / Oversample;
      const double u = 2 * Cutoff * x;
      const double sinc = u == 0 ? 1 : std::sin(Pi * u) / (Pi * u);
      const double window =
          0.42 + 0.5 * std::cos(Pi * x / HalfWidth) + 0.08 * std::cos(2 * Pi * x / HalfWidth);
      pulse[i] = 2 * Cutoff * sinc * window;
    }
    FStep[0] = 0;
    for (int i = 1; i < Size; ++i) FStep[i] = FStep[i - 1] + (pulse[i - 1] + pulse[i]) / 2;
    const double total = FStep[Size - 1];
    for (double& s : FStep) s /= total;
  }

  // The step's value `x` samples after the edge.
  double at(double x) const {
    if (x <= -HalfWidth) return 0;
    if (x >= HalfWidth) return 1;
    const double pos = (x + HalfWidth) * Oversample;
    const int i = static_cast<int>(pos);
    const double frac = pos - i;
    return i + 1 < Size ? FStep[i] + (FStep[i + 1] - FStep[i]) * frac : 1;
  }

 private:
  double FStep[Size];
};

const TStepTable& stepTable() {
  static const TStepTable table;
  return table;
}

}  // namespace

bool TVMSpeakerWave::levelAt(int64_t pulse) const {
  if (High <= 0) return false;
  if (High >= Period) return true;
  return floorMod(pulse - Origin, Period) < High;
}

// ---- the ring ----

TVMSpeaker::TVMSpeaker(size_t capacity) {
  size_t size = 1;
  while (size < capacity) size <<= 1;
  FSlots.resize(size);
  FMask = size - 1;
}

bool TVMSpeaker::push(const TVMSpeakerChange& change) {
  if (FAlso != nullptr) FAlso->push(change);
  const size_t written = FWritten.load(std::memory_order_relaxed);
  if (written - FRead.load(std::memory_order_acquire) >= FSlots.size()) {
    FDropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  FSlots[written & FMask] = change;
  FWritten.store(written + 1, std::memory_order_release);
  return true;
}

bool TVMSpeaker::take(TVMSpeakerChange& change) {
  const size_t read = FRead.load(std::memory_order_relaxed);
  if (read == FWritten.load(std::memory_order_acquire)) return false;
  change = FSlots[read & FMask];
  FRead.store(read + 1, std::memory_order_release);
  return true;
}

// ---- the renderer ----

TVMSpeakerRenderer::TVMSpeakerRenderer(TVMSpeaker& speaker, int sampleRate, TVMNanoseconds start)
    : FSpeaker(speaker),
      FRate(sampleRate),
      FPulseHz(TimerHz),
      FStartTime(start),
      FStartFine(fineOfTime(start)),
      FHighPassR(std::exp(-2 * Pi * 20 / sampleRate)) {
  // An edge before the start has passed in full by the first sample.
  FGenerated = FStartFine - StepHalfWidth * FPulseHz;
}

int64_t TVMSpeakerRenderer::fineOfTime(TVMNanoseconds ns) const {
  if (ns < 0) ns = 0;
  // Whole units, rounded down, without overflowing: seconds, then pulses, then the rest.
  const int64_t seconds = ns / NsPerSecond, rest = ns % NsPerSecond;
  const int64_t pulses = rest * TimerHz / NsPerSecond, left = rest * TimerHz % NsPerSecond;
  return seconds * TimerHz * FRate + pulses * FRate + left * FRate / NsPerSecond;
}

TVMNanoseconds TVMSpeakerRenderer::nextSampleTime() const {
  const int64_t n = static_cast<int64_t>(FSample);
  return FStartTime + n / FRate * NsPerSecond + n % FRate * NsPerSecond / FRate;
}

bool TVMSpeakerRenderer::heardAsMean(const TVMSpeakerWave& wave) const {
  return wave.hasEdges() && wave.Period * MeanAboveHz < TimerHz;
}

double TVMSpeakerRenderer::levelOf(const TVMSpeakerWave& wave, int64_t at) const {
  if (heardAsMean(wave)) return static_cast<double>(wave.High) / static_cast<double>(wave.Period);
  return wave.levelAt(floorDiv(at, FRate)) ? 1 : 0;
}

void TVMSpeakerRenderer::takeChanges() {
  TVMSpeakerChange change;
  while (FSpeaker.take(change)) {
    const int64_t at = fineOfTime(change.Time);
    // The change says what the input is from its time on: what was still to come goes.
    while (!FQueue.empty() && FQueue.back().At >= at) FQueue.pop_back();
    if (change.ThenAt < 0) {
      FQueue.push_back({at, change.First});
      continue;
    }
    const int64_t thenAt = change.ThenAt * FRate;
    if (thenAt <= at) {
      FQueue.push_back({at, change.Then});
    } else {
      FQueue.push_back({at, change.First});
      FQueue.push_back({thenAt, change.Then});
    }
  }
}

void TVMSpeakerRenderer::switchTo(const TSegment& segment) {
  // What is already out stays out: a change that comes late starts at the next sample
  // (before the first, one that has passed in full by then).
  const int64_t earliest =
      FSample == 0 ? FStartFine - StepHalfWidth * FPulseHz : fineOfSample(FSample);
  const int64_t at = std::max(segment.At, earliest);
  if (at < FGenerated) {
    // Edges the old wave would have made from here on are not heard.
    while (!FEdges.empty() && FEdges.back().At >= at) FEdges.pop_back();
    FLevel = FBase;
    for (const TEdge& e : FEdges) FLevel += e.Step;
  }
  FGenerated = at;
  FWave = segment.Wave;
  const double level = levelOf(FWave, at);
  if (level != FLevel) FEdges.push_back({at, level - FLevel});
  FLevel = level;
  FNextPulse = floorDiv(at, FRate) + 1;
}

void TVMSpeakerRenderer::generate(int64_t until) {
  while (FGenerated < until) {
    const bool switching = !FQueue.empty() && FQueue.front().At <= until;
    const int64_t stop = switching ? FQueue.front().At : until;
    if (stop > FGenerated) {
      if (FWave.hasEdges() && !heardAsMean(FWave)) {
        const TVMSpeakerWave& w = FWave;
        for (;;) {
          // The next pulse at which the wave rises (phase 0) or falls (phase High).
          const int64_t p = FNextPulse, phase = floorMod(p - w.Origin, w.Period);
          const int64_t edge = phase == 0 || phase == w.High ? p
                               : phase < w.High              ? p + w.High - phase
                                                             : p + w.Period - phase;
          if (edge * FRate >= stop) break;
          const double level = w.levelAt(edge) ? 1 : 0;
          if (level != FLevel) FEdges.push_back({edge * FRate, level - FLevel});
          FLevel = level;
          FNextPulse = edge + 1;
        }
      }
      FGenerated = stop;
    }
    if (switching) {
      const TSegment segment = FQueue.front();
      FQueue.pop_front();
      switchTo(segment);
    }
  }
}

double TVMSpeakerRenderer::nextLevel() {
  const int64_t now = fineOfSample(FSample), reach = StepHalfWidth * FPulseHz;
  generate(now + reach);
  while (!FEdges.empty() && FEdges.front().At <= now - reach) {
    FBase += FEdges.front().Step;
    FEdges.pop_front();
  }
  const TStepTable& table = stepTable();
  double level = FBase;
  for (const TEdge& e : FEdges) {
    if (e.At >= now + reach) break;
    level += e.Step * table.at(static_cast<double>(now - e.At) / static_cast<double>(FPulseHz));
  }
  return level;
}

double TVMSpeakerRenderer::nextValue() {
  const double in = nextLevel() * SpeakerAmplitude;
  ++FSample;
  // The first sample is taken as the level the speaker had settled at, so that starting
  // in any state does not click.
  if (!FStarted) {
    FStarted = true;
    FLastIn = in;
  }
  // One-pole DC blocker: y[n] = x[n] - x[n-1] + R y[n-1], R for 20 Hz.
  FLastOut = in - FLastIn + FHighPassR * FLastOut;
  FLastIn = in;
  return FLastOut;
}

namespace {
int16_t toSample(double v) {
  return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}
}  // namespace

void TVMSpeakerRenderer::render(int16_t* out, size_t count) {
  takeChanges();
  for (size_t i = 0; i < count; ++i) out[i] = toSample(nextValue());
}

size_t TVMSpeakerRenderer::renderUntil(TVMNanoseconds end, std::vector<int16_t>& out) {
  takeChanges();
  const int64_t until = fineOfTime(end);
  size_t made = 0;
  for (; fineOfSample(FSample) < until; ++made) out.push_back(toSample(nextValue()));
  return made;
}

void TVMSpeakerRenderer::fadeOut(int16_t* out, size_t count) {
  takeChanges();
  for (size_t i = 0; i < count; ++i) {
    // A raised cosine from 1 at the first sample to 0 at the last.
    const double gain =
        count < 2 ? 0 : 0.5 * (1 + std::cos(Pi * static_cast<double>(i) / (count - 1)));
    out[i] = toSample(nextValue() * gain);
  }
}
