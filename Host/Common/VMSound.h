// The speaker heard and recorded, for every front end: the live sound through the front
// end's audio device (SDL's in the window and the terminal, waveOut in the Windows
// program), and the --wav recording, each on threads of their own that take what the
// processor thread hands the speaker and never hold it up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ObjectPlugIn/VMSpeaker.h"
#include "ObjectPlugIn/VMWavFile.h"
#include "VMMachineTime.h"

// --mute and --wav FILE.
struct TVMSoundOptions {
  bool Mute = false;
  std::string Wav;
};

// An audio device of the host: mono 16-bit samples pulled by the device's own thread.
class IVMAudioDevice {
 public:
  virtual ~IVMAudioDevice() = default;
  // Fills `out` with `count` samples; called on the device's thread, again and again.
  using TFill = std::function<void(int16_t* out, size_t count)>;
  // Opens the device at about `rate` samples a second with buffers of at most `bufferMs`
  // (the latency); false with `error` when there is none or it cannot be opened. The rate
  // the device took is in `rate` afterwards. Sound starts with start().
  virtual bool open(int& rate, int bufferMs, TFill fill, std::string& error) = 0;
  virtual void start() = 0;
  // Stops pulling and closes the device; `fill` is not called any more once it returns.
  virtual void close() = 0;
};

// The live sound: a renderer that keeps its samples a little behind machine time, so that
// every change has been handed over before its samples are made, and skips ahead when the
// machine runs faster than the device plays (a deterministic run at full speed).
class TVMLiveSound {
 public:
  // How far behind machine time the samples stay; with the device's buffers, the latency.
  static constexpr TVMNanoseconds BehindNs = 20'000'000;
  static constexpr int BufferMs = 20;

  TVMLiveSound(TVMSpeaker& speaker, const TVMMachineTime& time);
  ~TVMLiveSound();
  // Opens `device` and starts; false with `error` (the machine then runs on silently).
  bool start(std::unique_ptr<IVMAudioDevice> device, std::string& error);
  // Fades out and closes the device.
  void stop();

  // The device's thread.
  void fill(int16_t* out, size_t count);

 private:
  TVMSpeaker& FSpeaker;
  const TVMMachineTime& FTime;
  std::unique_ptr<IVMAudioDevice> FDevice;
  std::unique_ptr<TVMSpeakerRenderer> FRenderer;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FFaded{false};
};

// The --wav recording: a thread renders what the speaker played by machine time into the
// file, a little behind the machine, and the last of it when the machine has stopped.
class TVMWavRecorder {
 public:
  static constexpr int Rate = 44100;
  // Changes reach the recorder's ring at most this far (machine time) behind the cycle
  // count that stamps them: what comes before that is final.
  static constexpr TVMNanoseconds SettledNs = 50'000'000;

  TVMWavRecorder(TVMSpeaker& speaker, const TVMMachineTime& time);
  ~TVMWavRecorder();
  // Opens the file (a clear error when it cannot be written) and starts the thread.
  bool start(const std::string& path, std::string& error);
  // After the processor thread has ended: the rest up to machine time `end`, a short fade,
  // and the file closed; false with `error` when writing failed.
  bool finish(TVMNanoseconds end, std::string& error);

 private:
  void run();

  TVMSpeaker& FSpeaker;
  const TVMMachineTime& FTime;
  TVMWavFile FFile{Rate};
  std::unique_ptr<TVMSpeakerRenderer> FRenderer;
  std::vector<int16_t> FSamples;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
};
