// The live sound of the Win32 window, through the system's waveOut output.
#pragma once

#include <memory>

#include "Host/Common/VMSound.h"

// An audio device over the default waveOut output (winmm), fed by a thread of its own.
std::unique_ptr<IVMAudioDevice> vmMakeWaveOutDevice();
