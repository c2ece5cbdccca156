// Placeholder until this backend lands.
#include "Host/Headless/VMHeadless.h"

#include <cstdio>

int runHeadless(const std::vector<std::string>&) {
  std::fprintf(stderr, "vuvuve: this front end is not built yet\n");
  return 1;
}
