// Entry of the Win32 window backend; takes the program's arguments (without the program
// name).
#pragma once

#include <string>
#include <vector>

#include "Host/Common/VMRunner.h"

// The machine in the "VUVuve" window until the window is closed; returns the exit code: 0
// once closed, the system's error code when the window class or window cannot be made.
int runWindow(const std::vector<std::string>& args, TVMRunOptions options);

// The program is built for the GUI subsystem and starts without a console. Text output
// (headless runs, help, errors) goes to the console of the process that started it, when
// there is one and standard output and error are not already redirected.
void vmAttachParentConsole();
