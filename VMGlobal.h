// Process-wide globals set by the program's entry and read by the components.
#pragma once

#include <atomic>
#include <cstdint>

class IVMHostWindow;  // the window the screen draws into (Host/VMHostWindow.h)
class TVMLogRecorder;

// The main window; null while there is none (headless runs and tests).
extern std::atomic<IVMHostWindow*> MainWindow;
// The log sink; while it does not exist, log records are dropped.
extern std::atomic<TVMLogRecorder*> LogRecorder;
// True once the machine has been built; painting and focus handling wait for it.
extern std::atomic<bool> MachineReady;
// Ticks of the 50 ms repaint timer so far; drives the cursor blink. Wraps at 2^32.
extern std::atomic<uint32_t> PaintTicks;
