// Definitions of the process-wide globals.
#include "VMGlobal.h"

std::atomic<IVMHostWindow*> MainWindow{nullptr};
std::atomic<TVMLogRecorder*> LogRecorder{nullptr};
std::atomic<bool> MachineReady{false};
std::atomic<uint32_t> PaintTicks{0};
