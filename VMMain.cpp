// Program entry: picks the host backend from the command line. With no arguments the
// machine runs in a window; --headless runs it for scripts, --terminal in a text terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "Host/Headless/VMHeadless.h"
#include "Host/SDL/VMWindow.h"
#include "Host/Terminal/VMTerminal.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--headless") return runHeadless(args);
  if (!args.empty() && args[0] == "--terminal") return runTerminal(args);
  return runWindow(args);
}
