// What a window does with a file dropped on it: the diskette image goes into drive A:, or
// into B: while Shift is held, as a user changes diskettes while the machine runs. The SDL
// and Win32 windows share it; a drop that cannot be taken changes nothing.
#pragma once

#include <string>
#include <vector>

class TVMPCMachine;

// The drive a dropped image goes into: 'b' while Shift is held, else 'a'.
char vmDropDrive(bool shift);

// Puts the one image in `files` (the paths of one drop) into its drive (vmDropDrive). False,
// with `message` saying what was not done and why, when the drop is refused and every drive
// keeps what it holds: no file or several at once, Shift on a machine without drive B:, or
// an image the machine does not take (TVMPCMachine::insertDiskette).
bool vmInsertDropped(TVMPCMachine& machine, const std::vector<std::string>& files, bool shift,
                     std::string& message);
