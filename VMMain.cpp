// Program entry: picks the host backend from the command line. With no arguments the
// machine runs in a window; --headless runs it for scripts, --terminal in a text terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "Host/Headless/VMHeadless.h"
#include "Host/SDL/VMWindow.h"
#include "Host/Terminal/VMTerminal.h"

namespace {
constexpr const char* Usage =
    "usage: vuvuve                    run the PC in a window\n"
    "       vuvuve --headless ...     run it without a window (see vuvuve --headless --help)\n"
    "       vuvuve --terminal ...     run it in this text terminal\n"
    "The machine boots DOS.bin with BIOSData/ from the current folder.\n";
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--headless") return runHeadless(args);
  if (!args.empty() && args[0] == "--terminal") return runTerminal(args);
  if (!args.empty() && args[0] == MessageBoxOption) return runMessageBox(args);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::printf("%s\n", vuvuveVersionText().c_str());
    return 0;
  }
  return runWindow(args);
}
