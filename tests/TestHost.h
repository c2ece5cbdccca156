// Test doubles for the host and the log recorder: they capture every message box, debug
// text and log record so tests can check the exact texts a component reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Host/VMHost.h"
#include "VMClassLogRecorder.h"
#include "VMGlobal.h"

// Puts recorders in place of the global host and log recorder, so what the code under test reports
// through them ends up in vectors. THostScope owns both recorders and installs their addresses for
// as long as it lives. Each recorder appends under its own mutex, and its getters return copies,
// so a test can look while another thread still reports.
struct TLogLine {
  std::string Source;
  int32_t Level;
  std::string Text;
};

class TRecordingLog : public TVMLogRecorder {
 public:
  bool writeRecord(const std::string& source, int32_t level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(Lock);
    Lines.push_back({source, level, text});
    return true;
  }
  std::vector<TLogLine> lines() {
    std::lock_guard<std::mutex> lock(Lock);
    return Lines;
  }
  // Searches the copy that lines() returns, so the lock is not held during the search. Level and
  // the whole text must match; the source is ignored.
  bool has(int32_t level, const std::string& text) {
    for (const TLogLine& l : lines())
      if (l.Level == level && l.Text == text) return true;
    return false;
  }

 private:
  std::mutex Lock;
  std::vector<TLogLine> Lines;
};

class TRecordingHost : public IVMHost {
 public:
  // Both vectors grow under one lock, so the same index in messages() and captions() belongs to
  // the same box.
  void showMessage(std::string_view caption, std::string_view text) override {
    std::lock_guard<std::mutex> lock(Lock);
    Messages.emplace_back(text);
    Captions.emplace_back(caption);
  }
  void debugOutput(std::string_view text) override {
    std::lock_guard<std::mutex> lock(Lock);
    DebugTexts.emplace_back(text);
  }
  intptr_t sendDebugRecord(const uint8_t* record, size_t size) override {
    std::lock_guard<std::mutex> lock(Lock);
    Records.emplace_back(record, record + size);
    return 0;
  }
  // -32768 is 8000h in 16 bits, the bit GetKeyState sets for a key held down. The range check
  // keeps the index inside KeysDown; other codes read as up.
  int16_t getKeyState(int virtualKey) override {
    return (virtualKey >= 0 && virtualKey < 256 && KeysDown[virtualKey].load()) ? -32768 : 0;
  }
  TVMHostTime getLocalTime() override { return Time; }
  // Counts the request even when RealSleep is false and no time passes.
  void sleepMs(uint32_t milliseconds) override {
    Sleeps.fetch_add(1);
    if (RealSleep) TVMConsoleHost().sleepMs(milliseconds);
  }

  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(Lock);
    return Messages;
  }
  std::vector<std::string> captions() {
    std::lock_guard<std::mutex> lock(Lock);
    return Captions;
  }
  std::vector<std::string> debugTexts() {
    std::lock_guard<std::mutex> lock(Lock);
    return DebugTexts;
  }

  std::atomic<bool> KeysDown[256] = {};
  TVMHostTime Time;
  std::atomic<int> Sleeps{0};
  bool RealSleep = true;
  // Has no locked getter, unlike the texts: read it only while no other thread can send a record.
  std::vector<std::vector<uint8_t>> Records;

 private:
  std::mutex Lock;
  std::vector<std::string> Messages, Captions, DebugTexts;
};

// Installs a recording host and log for the lifetime of a test.
class THostScope {
 public:
  THostScope() {
    setHost(&Host);
    LogRecorder.store(&Log);
  }
  // The pointers are cleared before the members they point to are destroyed. Whatever still
  // reports must be gone by then, which is why fixtures declare the scope before the machine.
  ~THostScope() {
    LogRecorder.store(nullptr);
    setHost(nullptr);
  }
  TRecordingHost Host;
  TRecordingLog Log;
};
