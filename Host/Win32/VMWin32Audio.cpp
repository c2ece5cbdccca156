// The waveOut audio device: mono signed 16-bit PCM at the asked rate. A feeder thread keeps
// BufferCount buffers of the asked time queued on the output; the output signals an event as
// each one has played, and the thread fills it again and queues it behind the others. The
// sound is so about BufferCount buffers late.
#include "Host/Win32/VMWin32Audio.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Buffers queued at once: enough that a late feeder thread does not leave the output empty.
constexpr size_t BufferCount = 4;

std::string waveOutErrorText(MMRESULT result) {
  char text[MAXERRORLENGTH] = {};
  if (waveOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR)
    return "waveOut error " + std::to_string(result);
  return text;
}

class TVMWaveOutDevice final : public IVMAudioDevice {
 public:
  ~TVMWaveOutDevice() override { close(); }

  bool open(int& rate, int bufferMs, TFill fill, std::string& error) override {
    close();
    if (waveOutGetNumDevs() == 0) {
      error = "no sound output device";
      return false;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = sizeof(int16_t);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    // Auto-reset: one wake-up may stand for several buffers done, which the thread all takes.
    FEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (FEvent == nullptr) {
      error =
          "cannot create the sound output's event (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    const MMRESULT opened = waveOutOpen(&FWave, WAVE_MAPPER, &format,
                                        reinterpret_cast<DWORD_PTR>(FEvent), 0, CALLBACK_EVENT);
    if (opened != MMSYSERR_NOERROR) {
      FWave = nullptr;
      error = waveOutErrorText(opened);
      close();
      return false;
    }
    const size_t samples = std::max<size_t>(1, static_cast<size_t>(rate) * bufferMs / 1000);
    for (TBuffer& buffer : FBuffers) {
      buffer.Samples.assign(samples, 0);
      buffer.Header = {};
      buffer.Header.lpData = reinterpret_cast<LPSTR>(buffer.Samples.data());
      buffer.Header.dwBufferLength = static_cast<DWORD>(samples * sizeof(int16_t));
      const MMRESULT prepared = waveOutPrepareHeader(FWave, &buffer.Header, sizeof(WAVEHDR));
      if (prepared != MMSYSERR_NOERROR) {
        error = waveOutErrorText(prepared);
        close();
        return false;
      }
      buffer.Prepared = true;
    }
    FFill = std::move(fill);
    return true;
  }

  void start() override {
    if (FWave == nullptr || FFeeder.joinable()) return;
    FStopping.store(false);
    FFeeder = std::thread([this] { feed(); });
  }

  void close() override {
    if (FFeeder.joinable()) {
      FStopping.store(true);
      SetEvent(FEvent);
      FFeeder.join();
    }
    if (FWave != nullptr) {
      // Hands every queued buffer back, marked done, so that each can be unprepared.
      waveOutReset(FWave);
      for (TBuffer& buffer : FBuffers) {
        if (buffer.Prepared) waveOutUnprepareHeader(FWave, &buffer.Header, sizeof(WAVEHDR));
        buffer.Prepared = false;
      }
      waveOutClose(FWave);
      FWave = nullptr;
    }
    if (FEvent != nullptr) CloseHandle(FEvent);
    FEvent = nullptr;
    FFill = nullptr;
  }

 private:
  struct TBuffer {
    std::vector<int16_t> Samples;
    WAVEHDR Header{};
    bool Prepared = false;
  };

  // The feeder thread: the buffers go out in turn and come back in the order they went.
  void feed() {
    for (TBuffer& buffer : FBuffers)
      if (!queue(buffer)) return;
    size_t next = 0;
    while (!FStopping.load()) {
      WaitForSingleObject(FEvent, INFINITE);
      while (!FStopping.load() && (FBuffers[next].Header.dwFlags & WHDR_DONE) != 0) {
        if (!queue(FBuffers[next])) return;
        next = (next + 1) % BufferCount;
      }
    }
  }

  // Fills `buffer` and puts it behind the others; false when the output no longer takes it.
  bool queue(TBuffer& buffer) {
    FFill(buffer.Samples.data(), buffer.Samples.size());
    return waveOutWrite(FWave, &buffer.Header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }

  HWAVEOUT FWave = nullptr;
  HANDLE FEvent = nullptr;
  std::array<TBuffer, BufferCount> FBuffers;
  TFill FFill;
  std::thread FFeeder;
  std::atomic<bool> FStopping{false};
};

}  // namespace

std::unique_ptr<IVMAudioDevice> vmMakeWaveOutDevice() {
  return std::make_unique<TVMWaveOutDevice>();
}
