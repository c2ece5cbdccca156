// Entry of one host backend; takes the program's arguments (without the program name).
#pragma once

#include <string>
#include <vector>

int runTerminal(const std::vector<std::string>& args);
