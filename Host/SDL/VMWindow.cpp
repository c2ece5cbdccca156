// Placeholder until this backend lands.
#include "Host/SDL/VMWindow.h"

#include <cstdio>

int runWindow(const std::vector<std::string>&) {
  std::fprintf(stderr, "vuvuve: this front end is not built yet\n");
  return 1;
}
