// The live sound against machine time, with an audio device of the test's own that is
// asked for samples by hand: it plays a little behind the machine, skips ahead when the
// machine has run far ahead of it, waits in silence when it has caught up, and fades out
// when it stops, after which it is not asked again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/Common/VMSound.h"

namespace {

double rmsOf(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += double(s) * s;
  return std::sqrt(sum / samples.size());
}

// Asked for samples by the test itself, or (Threaded) by a thread of its own, 10 ms every
// 10 ms, as a real device's callback is, until it is closed.
class TFakeDevice : public IVMAudioDevice {
 public:
  enum TKind { ByHand, Threaded, Fails };
  explicit TFakeDevice(TKind kind = ByHand) : FKind(kind) {}
  ~TFakeDevice() override { close(); }
  bool open(int& rate, int /*bufferMs*/, TFill fill, std::string& error) override {
    if (FKind == Fails) {
      error = "no device here";
      return false;
    }
    rate = 44100;
    Fill = std::move(fill);
    return true;
  }
  void start() override {
    Started = true;
    if (FKind != Threaded) return;
    FThread = std::thread([this] {
      while (!FClosing.load()) {
        std::vector<int16_t> buffer(441);
        Fill(buffer.data(), buffer.size());
        Played->keep(buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void close() override {
    FClosing.store(true);
    if (FThread.joinable()) FThread.join();
  }

  TFill Fill;
  bool Started = false;
  // What the thread played last; outlives the device, which the live sound owns.
  struct TPlayed {
    std::mutex Lock;
    std::vector<int16_t> Last;
    double Loudest = 0;  // the loudest buffer's RMS
    void keep(const std::vector<int16_t>& b) {
      std::lock_guard<std::mutex> lock(Lock);
      Last = b;
      Loudest = std::max(Loudest, rmsOf(b));
    }
    double loudest() {
      std::lock_guard<std::mutex> lock(Lock);
      return Loudest;
    }
    std::vector<int16_t> last() {
      std::lock_guard<std::mutex> lock(Lock);
      return Last;
    }
  };
  std::shared_ptr<TPlayed> Played = std::make_shared<TPlayed>();

 private:
  TKind FKind;
  std::atomic<bool> FClosing{false};
  std::thread FThread;
};

TEST(LiveSound, PlaysALittleBehindMachineTime) {
  TVMMachineTime time;
  TVMNanoseconds now = 0;
  time.FSource = [&now] { return now; };
  TVMSpeaker speaker;
  TVMSpeakerChange tone;  // a 1 kHz square wave from the start
  tone.First = {0, 1193, 597};
  speaker.push(tone);
  TVMLiveSound live(speaker, time);
  auto device = std::make_unique<TFakeDevice>();
  TFakeDevice& d = *device;
  std::string error;
  now = 100'000'000;
  ASSERT_TRUE(live.start(std::move(device), error)) << error;
  EXPECT_TRUE(d.Started);
  std::vector<int16_t> buffer(441);  // 10 ms
  // Playing along with the machine: the tone is heard.
  d.Fill(buffer.data(), buffer.size());
  EXPECT_GT(rmsOf(buffer), 1000);
  // Caught up with the machine, which stands still: silence until it runs on.
  for (int i = 0; i < 5; ++i) d.Fill(buffer.data(), buffer.size());
  EXPECT_EQ(rmsOf(buffer), 0);
  // A second later: the second is not played out, the sound skips to 20 ms behind the
  // machine and plays those 20 ms, then waits again.
  now += 1'000'000'000;
  for (int i = 0; i < 2; ++i) {
    d.Fill(buffer.data(), buffer.size());
    EXPECT_GT(rmsOf(buffer), 1000) << i;
  }
  d.Fill(buffer.data(), buffer.size());
  EXPECT_EQ(rmsOf(buffer), 0);
}

// The device's own thread plays the tone; stopping plays a fade to silence and closes the
// device, which is asked for nothing more.
TEST(LiveSound, StopsWithAFadeToSilence) {
  TVMMachineTime time;
  TVMSpeaker speaker;
  TVMSpeakerChange tone;
  tone.First = {0, 1193, 597};
  speaker.push(tone);
  TVMLiveSound live(speaker, time);
  auto device = std::make_unique<TFakeDevice>(TFakeDevice::Threaded);
  const std::shared_ptr<TFakeDevice::TPlayed> played = device->Played;
  std::string error;
  ASSERT_TRUE(live.start(std::move(device), error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(played->loudest(), 1000);
  live.stop();
  EXPECT_EQ(played->last().back(), 0);
}

TEST(LiveSound, ADeviceThatDoesNotOpenLeavesTheMachineSilent) {
  TVMMachineTime time;
  TVMSpeaker speaker;
  TVMLiveSound live(speaker, time);
  std::string error;
  EXPECT_FALSE(live.start(std::make_unique<TFakeDevice>(TFakeDevice::Fails), error));
  EXPECT_EQ(error, "no device here");
  EXPECT_FALSE(live.start(nullptr, error));
  live.stop();  // nothing to stop
}

}  // namespace
