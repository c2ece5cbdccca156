// The title the windows and the terminal show: what each drive holds and the run's speed, and
// the key that switches the speed. The SDL and Win32 windows put it in their title bar, the
// terminal at the end of its status line, in the same words.
#pragma once

#include <string>

#include "VMMachineTime.h"

// The title a window is created with, before the machine says what its drives hold.
inline constexpr const char* VMWindowTitle = "VUVuve";

// The pace the run names, empty for a run without --speed that is not deterministic;
// otherwise the pace the processor keeps now, and for a deterministic run that it is one:
// "4.77 MHz", "max", "4.77 MHz, deterministic", "max, deterministic".
std::string vmPaceText(const TVMMachineTime& time);

// "VUVuve - " and what each drive holds (`drives`, TVMPCMachine::drivesText), then " | " and
// the pace when the run names one: "VUVuve - A: game.img  B: -",
// "VUVuve - A: DOS.bin | 4.77 MHz", "VUVuve - A: -  C: hd.img | max, deterministic".
std::string vmMachineTitle(const std::string& drives, const TVMMachineTime& time);

// True when F12 is the front end's key: the run has a --speed, and F12 switches between it
// and max (togglePacing). The key then never reaches the guest, neither going down nor up;
// an IBM PC/XT keyboard has no F12, so no program for it misses the key. Without --speed F12
// is the guest's like any other key.
bool vmSpeedKeyTaken(const TVMMachineTime& time);
