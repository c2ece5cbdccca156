// Entry of one host backend; takes the program's arguments (without the program name).
#pragma once

#include <string>
#include <vector>

#include "Host/Common/VMRunner.h"

int runTerminal(const std::vector<std::string>& args, TVMRunOptions options);
