// The live sound through SDL's audio, for the SDL window and the terminal front end.
#pragma once

#include <memory>

#include "Host/Common/VMSound.h"

// An audio device over SDL's default output. It brings up SDL's audio subsystem itself (the
// terminal front end has no other use for SDL) and takes it down again on close().
std::unique_ptr<IVMAudioDevice> vmMakeSdlAudioDevice();
