// vuvuve-debugview: listens on the debug channel's well-known socket and prints each record
// as "pid tid: text", one line per record, until interrupted (or after --count records).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Host/Common/VMDebugSocket.h"

namespace {
// Command-line viewer for debug records. It reads the options, binds one listener to the chosen
// name, then receives, parses and prints records until the count is reached or receiving fails.
// The listener must be bound before the receive loop starts.
void usage(std::FILE* out) {
  std::fputs(
      "Usage: vuvuve-debugview [--name NAME] [--count N]\n"
      "Prints the debug records that running vuvuve programs send, one per line as\n"
      "\"pid tid: text\". Only one viewer can listen under a name at a time.\n"
      "  --name NAME  listen under NAME instead of \"vuvuve-debugview\"\n"
      "  --count N    exit after N records\n",
      out);
}
}  // namespace

int main(int argc, char** argv) {
  std::string name(VMDebugSocketName);
  long count = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (a == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else {
      usage(stderr);
      return 1;
    }
  }

  TVMDebugListener listener;
  if (!listener.bind(name)) {
    std::fprintf(stderr, "vuvuve-debugview: cannot listen as \"%s\": %s\n", name.c_str(),
                 errno == EADDRINUSE ? "another viewer is running" : std::strerror(errno));
    return 1;
  }
  // A negative count never ends the loop; with a count of 2 it stops once received reaches 2.
  for (long received = 0; count < 0 || received < count;) {
    auto data = listener.receive(-1);
    if (!data) {
      // A signal can interrupt the wait without ending the viewer, so that case waits again; other
      // errors leave the loop.
      if (errno == EINTR) continue;
      break;
    }
    // Counted before parsing, so a malformed record also uses up one of the requested records.
    ++received;
    auto record = vmParseDebugRecord(data->data(), data->size());
    if (!record) {
      std::fprintf(stdout, "(malformed record of %zu bytes)\n", data->size());
    } else {
      std::fprintf(stdout, "%u %u: %s\n", record->ProcessId, record->ThreadId,
                   record->Text.c_str());
    }
    // Standard output is usually block buffered when piped, so without this flush lines would show
    // up late.
    std::fflush(stdout);
  }
  return 0;
}
