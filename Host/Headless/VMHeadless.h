// Entry of the headless backend (`vuvuve --headless ...`): runs the machine without a
// window through a small script of typed keys, screen waits and diskette changes. Also holds
// the program's help and version texts, which every backend prints the same way.
#pragma once

#include <string>
#include <vector>

#include "Host/Common/VMRunner.h"

int runHeadless(const std::vector<std::string>& args, TVMRunOptions options);

// The text of `vuvuve --help`: every backend and option.
std::string vuvuveHelpText();
// One line, "vuvuve <version>".
std::string vuvuveVersionText();
