// The run's speed as the windows and the terminal show it, and the key that switches it: the
// SDL and Win32 windows put it in their title, the terminal in its status line, in the same
// words.
#pragma once

#include <string>

#include "VMMachineTime.h"

// The title a window is created with, before the machine says how it keeps time.
inline constexpr const char* VMWindowTitle = "VUVuve";

// "VUVuve" for a run without --speed that is not deterministic; otherwise the pace the
// processor keeps now, and for a deterministic run that it is one: "VUVuve - 4.77 MHz",
// "VUVuve - max", "VUVuve - 4.77 MHz, deterministic", "VUVuve - max, deterministic".
std::string vmSpeedTitle(const TVMMachineTime& time);

// True when F12 is the front end's key: the run has a --speed, and F12 switches between it
// and max (togglePacing). The key then never reaches the guest, neither going down nor up;
// an IBM PC/XT keyboard has no F12, so no program for it misses the key. Without --speed F12
// is the guest's like any other key.
bool vmSpeedKeyTaken(const TVMMachineTime& time);
