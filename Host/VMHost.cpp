// The console host: the fallback host services for programs without a window.
#include "Host/VMHost.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {
// Keeps one process-wide host pointer with a built-in fallback: currentHost returns whatever
// setHost installed, or the console host while the pointer is null. The fallback writes text to
// standard error and takes time and sleep from the operating system.
TVMConsoleHost ConsoleHost;
// Borrowed, not owned: an installed host must outlive every reference currentHost has handed out.
std::atomic<IVMHost*> Installed{nullptr};
std::mutex StderrLock;
}  // namespace

void TVMConsoleHost::showMessage(std::string_view caption, std::string_view text) {
  std::lock_guard<std::mutex> lock(StderrLock);
  // A string_view need not end in a zero byte, so the precision bounds each read.
  std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
}

void TVMConsoleHost::debugOutput(std::string_view text) {
  std::lock_guard<std::mutex> lock(StderrLock);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

intptr_t TVMConsoleHost::sendDebugRecord(const uint8_t*, size_t) {
  return 0;
}

int16_t TVMConsoleHost::getKeyState(int) {
  return 0;
}

TVMHostTime TVMConsoleHost::getLocalTime() {
  TVMHostTime r;
#ifdef _WIN32
  SYSTEMTIME st;
  GetLocalTime(&st);
  r.Year = st.wYear;
  r.Month = st.wMonth;
  r.DayOfWeek = st.wDayOfWeek;
  r.Day = st.wDay;
  r.Hour = st.wHour;
  r.Minute = st.wMinute;
  r.Second = st.wSecond;
  r.Milliseconds = st.wMilliseconds;
#else
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
  r.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  r.Month = static_cast<uint16_t>(tm.tm_mon + 1);
  r.DayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  r.Day = static_cast<uint16_t>(tm.tm_mday);
  r.Hour = static_cast<uint16_t>(tm.tm_hour);
  r.Minute = static_cast<uint16_t>(tm.tm_min);
  r.Second = static_cast<uint16_t>(tm.tm_sec);
  // Taken from the same reading as the seconds, so the two agree: 5234 ms leaves 234.
  r.Milliseconds = static_cast<uint16_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
#endif
  return r;
}

void TVMConsoleHost::sleepMs(uint32_t milliseconds) {
#ifdef _WIN32
  Sleep(milliseconds);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}

IVMHost& currentHost() {
  // Pairs with the release store in setHost, so the host's earlier initialisation is visible here.
  IVMHost* h = Installed.load(std::memory_order_acquire);
  return h != nullptr ? *h : ConsoleHost;
}

// Passing null brings the console host back.
void setHost(IVMHost* host) {
  Installed.store(host, std::memory_order_release);
}
