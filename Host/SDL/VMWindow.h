// Entry of the window backend; takes the program's arguments (without the program name).
#pragma once

#include <string>
#include <vector>

#include "Host/Common/VMRunner.h"

// The machine in an SDL window until the window is closed; returns the exit code (1 when there
// is no display to open a window on).
int runWindow(const std::vector<std::string>& args, TVMRunOptions options);

// The window's message boxes run as "vuvuve --message-box CAPTION TEXT": one box with an OK
// button, exit code 0 once dismissed. args[0] is the option itself.
constexpr const char* MessageBoxOption = "--message-box";
int runMessageBox(const std::vector<std::string>& args);
