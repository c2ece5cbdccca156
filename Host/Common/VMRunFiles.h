// Which files a run uses: A:'s diskette image (whose first sector is the boot sector when A:
// boots) and the folder with the two BIOS images. They come from the command line, the
// current directory, the folder of the program, or the installed data folder
// <prefix>/share/vuvuve.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The places looked in besides the current directory.
struct TVMRunPlaces {
  std::filesystem::path ProgramDir;  // the folder the running program is in
  std::filesystem::path DataDir;     // the installed data folder, <prefix>/share/vuvuve

  // The places of this program: its own folder and ../share/vuvuve from there. Both are
  // empty when the program's path cannot be found.
  static TVMRunPlaces ofThisProgram();
};

// None: no file is wanted (A: stays empty in a run that boots a hard disk).
enum class TVMFileOrigin { CommandLine, CurrentDir, ProgramDir, DataDir, NotFound, None };

struct TVMRunFiles {
  std::string DiskImage = "DOS.bin";
  TVMFileOrigin DiskFrom = TVMFileOrigin::CurrentDir;
  std::string BIOSDir = "BIOSData";
  TVMFileOrigin BIOSFrom = TVMFileOrigin::CurrentDir;

  // One line per file, with the place it was found, for --log.
  std::vector<std::string> describe() const;
};

// The files of a run. `image` is the IMAGE argument, empty when none was given.
//  - An image boots from that path; BIOSData/ comes from the current directory when it is
//    there, else from beside the program, else from the data folder.
//  - Without an image, DOS.bin and BIOSData/ come from the current directory when DOS.bin is
//    there. Otherwise the data folder's DOS.bin boots, with BIOSData/ looked up as for an
//    image; when there is none either, the current directory's names are kept and the
//    loader reports the missing file.
// False, with `error` set, when the given image is not a file.
bool vmLocateRunFiles(const std::string& image, const TVMRunPlaces& places, TVMRunFiles& files,
                      std::string& error);

// The files of a run given a hard disk and no IMAGE: A: stays empty (DiskImage empty, from
// None), and BIOSData/ is looked up as for an image.
void vmLocateBIOSFiles(const TVMRunPlaces& places, TVMRunFiles& files);

// Looks at the files a run found before the machine is built, so that a file the machine
// cannot use is named at start instead of ending the run later: the disk image (when there is
// one) must be a readable file of at least one sector, the BIOS folder must be there and hold
// both BIOS images, readable and of their exact sizes. False, with `error` naming the file and
// what is wrong with it (missing, a directory, a symbolic link loop, unreadable, empty, short,
// oversized), when one cannot be used.
bool vmCheckRunFiles(const TVMRunFiles& files, std::string& error);
