// Placeholder until this backend lands.
#include "Host/Terminal/VMTerminal.h"

#include <cstdio>

int runTerminal(const std::vector<std::string>&) {
  std::fprintf(stderr, "vuvuve: this front end is not built yet\n");
  return 1;
}
