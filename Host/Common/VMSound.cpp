// The live sound and the --wav recording: each a renderer of the speaker on a thread of its
// own, kept by machine time.
#include "Host/Common/VMSound.h"

#include <algorithm>
#include <chrono>

// ---- the live sound ----

TVMLiveSound::TVMLiveSound(TVMSpeaker& speaker, const TVMMachineTime& time)
    : FSpeaker(speaker), FTime(time) {}

TVMLiveSound::~TVMLiveSound() {
  stop();
}

bool TVMLiveSound::start(std::unique_ptr<IVMAudioDevice> device, std::string& error) {
  if (!device) {
    error = "no audio device";
    return false;
  }
  int rate = 44100;
  if (!device->open(
          rate, BufferMs, [this](int16_t* out, size_t count) { fill(out, count); }, error))
    return false;
  FRenderer = std::make_unique<TVMSpeakerRenderer>(
      FSpeaker, rate, std::max<TVMNanoseconds>(0, FTime.now() - BehindNs));
  FDevice = std::move(device);
  FDevice->start();
  return true;
}

void TVMLiveSound::stop() {
  if (!FDevice) return;
  // The device plays the fade, then silence, until it is closed.
  FStopping.store(true, std::memory_order_release);
  for (int i = 0; i < 50 && !FFaded.load(std::memory_order_acquire); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  FDevice->close();
  FDevice.reset();
}

// The samples stay BehindNs behind machine time: a renderer that has fallen further back
// (the machine ran faster than the device plays, or the device stalled) skips ahead by
// rendering what it would have played, unheard; one that has come closer (the machine
// slept, or runs slower than its clock) plays silence until machine time is ahead again.
void TVMLiveSound::fill(int16_t* out, size_t count) {
  if (FFaded.load(std::memory_order_acquire)) {
    std::fill_n(out, count, 0);
    return;
  }
  if (FStopping.load(std::memory_order_acquire)) {
    const size_t fade = std::min(count, FRenderer->fadeSamples());
    FRenderer->fadeOut(out, fade);
    std::fill(out + fade, out + count, 0);
    FFaded.store(true, std::memory_order_release);
    return;
  }
  const TVMNanoseconds target = FTime.now() - BehindNs;
  const TVMNanoseconds at = FRenderer->nextSampleTime();
  const TVMNanoseconds bufferNs =
      static_cast<TVMNanoseconds>(count) * 1'000'000'000 / FRenderer->sampleRate();
  if (at > target + bufferNs) {
    std::fill_n(out, count, 0);
    return;
  }
  if (at < target - 4 * bufferNs) {
    std::vector<int16_t> skipped;
    FRenderer->renderUntil(target, skipped);
  }
  FRenderer->render(out, count);
}

// ---- the recording ----

TVMWavRecorder::TVMWavRecorder(TVMSpeaker& speaker, const TVMMachineTime& time)
    : FSpeaker(speaker), FTime(time) {}

TVMWavRecorder::~TVMWavRecorder() {
  if (FThread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
  }
}

bool TVMWavRecorder::start(const std::string& path, std::string& error) {
  if (!FFile.open(path, error)) return false;
  FRenderer = std::make_unique<TVMSpeakerRenderer>(FSpeaker, Rate, 0);
  FThread = std::thread([this] { run(); });
  return true;
}

// Every 50 ms of host time, what has settled: the samples up to SettledNs before machine
// time, by which every change stamped before them is in the ring. So the file's samples do
// not depend on when the thread looks, and a deterministic run records the same file.
void TVMWavRecorder::run() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FDone) {
    FWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return FDone; });
    if (FDone) break;
    const TVMNanoseconds until = FTime.now() - SettledNs;
    if (until <= FRenderer->nextSampleTime()) continue;
    FSamples.clear();
    FRenderer->renderUntil(until, FSamples);
    FFile.write(FSamples.data(), FSamples.size());
  }
}

bool TVMWavRecorder::finish(TVMNanoseconds end, std::string& error) {
  if (!FFile.isOpen()) return true;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FDone = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  FSamples.clear();
  FRenderer->renderUntil(end, FSamples);
  std::vector<int16_t> fade(FRenderer->fadeSamples());
  FRenderer->fadeOut(fade.data(), fade.size());
  FSamples.insert(FSamples.end(), fade.begin(), fade.end());
  FFile.write(FSamples.data(), FSamples.size());
  return FFile.close(&error);
}
