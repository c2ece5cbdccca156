// A diskette image dropped on a window, into A: or with Shift into B:.
#include "Host/Common/VMDiskDrop.h"

#include <algorithm>
#include <cctype>

#include "VMClassPCMachine.h"

namespace {
// Turns one drop into either an inserted diskette or a sentence for the user. The number of files
// is checked first, then whether the drive exists, and only then is the machine asked to insert.
// Each refusal returns false with a message; on success the message is left untouched.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// What drive `letter` still holds, to end a refusal: "keeps "a.img"", "stays empty".
std::string keeps(const TVMPCMachine& machine, char letter) {
  for (const TVMDriveContents& d : machine.drives())
    if (d.Letter == letter) return d.Path.empty() ? "stays empty" : "keeps " + quoted(d.Path);
  // Reached when the machine lists no such drive, as when two files are dropped with Shift and
  // there is no B:.
  return "stays as it was";
}
}  // namespace

char vmDropDrive(bool shift) {
  return shift ? 'b' : 'a';
}

bool vmInsertDropped(TVMPCMachine& machine, const std::vector<std::string>& files, bool shift,
                     std::string& message) {
  const char drive = vmDropDrive(shift);
  // The drive list is compared by capital letter, while insertDiskette is given the small one.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  const std::string name = std::string("drive ") + letter + ":";
  if (files.size() != 1) {
    message = (files.empty() ? std::string("the drop held no file")
                             : "one diskette image at a time: " + std::to_string(files.size()) +
                                   " files were dropped") +
              ", and " + name + " " + keeps(machine, letter);
    return false;
  }
  const std::vector<TVMDriveContents> drives = machine.drives();
  if (std::none_of(drives.begin(), drives.end(),
                   [letter](const TVMDriveContents& d) { return d.Letter == letter; })) {
    message = quoted(files[0]) + " was not inserted: Shift drops an image into " + name +
              ", and this machine has none (start vuvuve with --fdb IMAGE for one)";
    return false;
  }
  std::string error;
  if (!machine.insertDiskette(drive, files[0], error)) {
    // The drives are read again here, after the failed insertion, so the message tells what the
    // drive holds now.
    message = name + " did not take " + quoted(files[0]) + ": " + error + "; it " +
              keeps(machine, letter);
    return false;
  }
  return true;
}
