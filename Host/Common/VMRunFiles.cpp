// The lookup of a run's disk image and BIOS folder in the current directory, beside the
// program and in the installed data folder, and the program's own folder on each host.
#include "Host/Common/VMRunFiles.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "VMClassBIOS.h"

#ifdef _WIN32
// Declared by hand, so no Windows header is needed here. `size` counts wide characters, not bytes,
// and the return value leaves out the ending null.
extern "C" __declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module,
                                                                            wchar_t* name,
                                                                            unsigned long size);
#endif

namespace fs = std::filesystem;

namespace {
// Both names are relative: used alone they mean the current directory, joined to a place they mean
// that place. They must match the defaults in TVMRunFiles, which vmLocateRunFiles returns
// untouched when DOS.bin is found here.
constexpr const char* BootImageName = "DOS.bin";
constexpr const char* BIOSDirName = "BIOSData";

// An empty path stands for a place that is not known. The error_code overload turns a failed look
// into false instead of an exception.
bool isFile(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

bool isDir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

std::string inQuotes(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

// Why `path` cannot be opened as a file (`what` names it in the message), or empty when it
// is a regular file, through any symbolic links.
std::string whyNotAFile(const fs::path& path, const std::string& what) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A loop is reported as an error without a useful file type, so it is picked out before the type
  // is looked at.
  if (ec == std::errc::too_many_symbolic_link_levels)
    return what + " " + inQuotes(path) + " is a symbolic link loop";
  // Tested before the general `ec` check below, because a missing file may leave `ec` set too and
  // would then get the vaguer message.
  if (st.type() == fs::file_type::not_found) {
    std::error_code linkError;
    // fs::status followed the links and found nothing; symlink_status looks at the last link
    // itself, so a dangling link is told apart from a missing name.
    if (fs::is_symlink(fs::symlink_status(path, linkError)))
      return what + " " + inQuotes(path) + " is a symbolic link to nothing";
    return "cannot find " + what + " " + inQuotes(path);
  }
  // What is left here is, for example, a parent folder that may not be searched.
  if (ec) return "cannot look at " + what + " " + inQuotes(path) + ": " + ec.message();
  if (st.type() == fs::file_type::directory)
    return what + " " + inQuotes(path) + " is a directory, not a file";
  if (st.type() != fs::file_type::regular) return what + " " + inQuotes(path) + " is not a file";
  return {};
}

// Why `path`, a regular file, cannot be read, or empty when it can; its size in `size`.
std::string whyUnreadable(const fs::path& path, const std::string& what, uintmax_t& size) {
  // Opening is the real test of the read permission. Callers run whyNotAFile first, so a FIFO,
  // which could block here, has already been refused.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int why = errno;
    return "cannot read " + what + " " + inQuotes(path) +
           (why != 0 ? ": " + std::string(std::strerror(why)) : "");
  }
  std::error_code ec;
  // Use `size` only when the result is empty: a failed file_size stores the largest uintmax_t in
  // it.
  size = fs::file_size(path, ec);
  if (ec) return "cannot read " + what + " " + inQuotes(path) + ": " + ec.message();
  return {};
}

fs::path programPath() {
#ifdef _WIN32
  // Windows paths have at most 32767 characters, so this holds the longest one with its ending
  // null.
  wchar_t name[32768];
  const unsigned long n = GetModuleFileNameW(nullptr, name, sizeof name / sizeof name[0]);
  // 0 means failure, and a result equal to the buffer size means the path was cut. Both give an
  // empty path, as a cut one would name the wrong folder.
  if (n == 0 || n >= sizeof name / sizeof name[0]) return {};
  return fs::path(std::wstring(name, n));
#else
  std::error_code ec;
  // On Linux this link leads to the running executable. Where it cannot be read the path is empty,
  // and ofThisProgram leaves both of its places empty.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
#endif
}

const char* originText(TVMFileOrigin origin) {
  switch (origin) {
    case TVMFileOrigin::CommandLine: return "given on the command line";
    case TVMFileOrigin::CurrentDir: return "the current directory";
    case TVMFileOrigin::ProgramDir: return "beside the program";
    case TVMFileOrigin::DataDir: return "the installed data folder";
    case TVMFileOrigin::NotFound: return "not found";
    case TVMFileOrigin::None: return "none";
  }
  // Reached only by a value outside the enum, since the switch covers its enumerators.
  return "";
}

// BIOSData/ from the current directory, beside the program, or the data folder.
void locateBIOSDir(const TVMRunPlaces& places, TVMRunFiles& files) {
  // Listed in search order. An unknown place must become an empty path, which isDir rejects:
  // joining an empty folder with BIOSData would give the relative "BIOSData", the current
  // directory again under a wrong origin.
  const struct {
    fs::path Dir;
    TVMFileOrigin Origin;
  } candidates[] = {
      {BIOSDirName, TVMFileOrigin::CurrentDir},
      {places.ProgramDir.empty() ? fs::path() : places.ProgramDir / BIOSDirName,
       TVMFileOrigin::ProgramDir},
      {places.DataDir.empty() ? fs::path() : places.DataDir / BIOSDirName, TVMFileOrigin::DataDir},
  };
  // The first folder that exists wins, whatever is in it. An incomplete BIOSData in the current
  // directory therefore hides a full one beside the program, and vmCheckRunFiles reports the
  // missing image.
  for (const auto& c : candidates) {
    if (isDir(c.Dir)) {
      files.BIOSDir = c.Dir.string();
      files.BIOSFrom = c.Origin;
      return;
    }
  }
  // The plain name is kept for the messages, and NotFound makes vmCheckRunFiles add the list of
  // places searched.
  files.BIOSDir = BIOSDirName;
  files.BIOSFrom = TVMFileOrigin::NotFound;
}
}  // namespace

TVMRunPlaces TVMRunPlaces::ofThisProgram() {
  TVMRunPlaces places;
  const fs::path program = programPath();
  if (program.empty()) return places;
  places.ProgramDir = program.parent_path();
  // For a program in /opt/x/bin this gives /opt/x/share/vuvuve. Only the text of the path is
  // worked on; whether the folder exists is found out later.
  places.DataDir = (places.ProgramDir.parent_path() / "share" / "vuvuve").lexically_normal();
  return places;
}

bool vmLocateRunFiles(const std::string& image, const TVMRunPlaces& places, TVMRunFiles& files,
                      std::string& error) {
  // Starts from the defaults, so nothing of an earlier lookup stays, even when the image is
  // refused.
  files = TVMRunFiles{};
  if (!image.empty()) {
    error = whyNotAFile(image, "the disk image");
    if (!error.empty()) return false;
    files.DiskImage = image;
    files.DiskFrom = TVMFileOrigin::CommandLine;
    locateBIOSDir(places, files);
    return true;
  }
  // Here BIOSFrom stays CurrentDir without a look at the folder: if BIOSData is missing,
  // vmCheckRunFiles refuses the run and does not mention other places.
  if (isFile(BootImageName)) return true;  // both from the current directory
  const fs::path bundled = places.DataDir.empty() ? fs::path() : places.DataDir / BootImageName;
  if (isFile(bundled)) {
    files.DiskImage = bundled.string();
    files.DiskFrom = TVMFileOrigin::DataDir;
    locateBIOSDir(places, files);
    return true;
  }
  // Still true: the lookup itself did not fail. vmCheckRunFiles turns NotFound into the message
  // that tells the user to name an image.
  files.DiskFrom = TVMFileOrigin::NotFound;
  return true;
}

void vmLocateBIOSFiles(const TVMRunPlaces& places, TVMRunFiles& files) {
  files = TVMRunFiles{};
  // The default is "DOS.bin", so it has to be cleared: vmPrepareRun reads an empty DiskImage as an
  // empty drive A: and then boots from C:.
  files.DiskImage.clear();
  files.DiskFrom = TVMFileOrigin::None;
  locateBIOSDir(places, files);
}

std::vector<std::string> TVMRunFiles::describe() const {
  // Relative names are shown in full, so the log tells which current directory was meant. If that
  // cannot be found, the name is shown as it stands.
  auto shown = [](const std::string& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return ec ? p : absolute.lexically_normal().string();
  };
  std::vector<std::string> lines;
  if (DiskFrom != TVMFileOrigin::None)
    lines.push_back("disk image " + shown(DiskImage) + " (" + originText(DiskFrom) + ")");
  lines.push_back("BIOS images in " + shown(BIOSDir) + " (" + originText(BIOSFrom) + ")");
  return lines;
}

bool vmCheckRunFiles(const TVMRunFiles& files, std::string& error) {
  // Must come before the file is looked at: DiskImage still holds the default name, and the user
  // would only read that DOS.bin is missing.
  if (files.DiskFrom == TVMFileOrigin::NotFound) {
    error =
        "no disk image to boot: name one (vuvuve IMAGE, or vuvuve --hd IMAGE for a hard disk) "
        "or run where DOS.bin is";
    return false;
  }
  uintmax_t size = 0;
  if (files.DiskFrom != TVMFileOrigin::None) {
    const std::string disk = "the disk image";
    error = whyNotAFile(files.DiskImage, disk);
    if (!error.empty()) return false;
    error = whyUnreadable(files.DiskImage, disk, size);
    if (!error.empty()) return false;
    // Zero is also below BootSectorBytes, so it is tested first to get its own message.
    if (size == 0) {
      error = disk + " " + inQuotes(files.DiskImage) + " is empty";
      return false;
    }
    if (size < BootSectorBytes) {
      error = disk + " " + inQuotes(files.DiskImage) +
              " is shorter than one sector: " + std::to_string(size) +
              " bytes, where the boot sector alone has " + std::to_string(BootSectorBytes);
      return false;
    }
  }

  std::error_code ec;
  const fs::file_status folder = fs::status(files.BIOSDir, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) {
    error = "the BIOS folder " + inQuotes(files.BIOSDir) + " is a symbolic link loop";
    return false;
  }
  // Any other error in looking at the folder is reported as not found as well.
  if (folder.type() == fs::file_type::not_found || ec) {
    error = "cannot find the BIOS folder " + inQuotes(files.BIOSDir);
    if (files.BIOSFrom == TVMFileOrigin::NotFound)
      error +=
          " (looked in the current directory, beside the program and in the installed "
          "share/vuvuve)";
    return false;
  }
  if (folder.type() != fs::file_type::directory) {
    error = "the BIOS folder " + inQuotes(files.BIOSDir) + " is not a folder";
    return false;
  }
  for (const TVMBIOSImage& image : {BIOSVectorImage, BIOSCodeImage}) {
    const fs::path path = fs::path(files.BIOSDir) / image.Name;
    const std::string what = "the BIOS image";
    error = whyNotAFile(path, what);
    // Runs only when the path is a file, and the size is compared only when reading worked, so
    // `size` is valid there. The first image that fails ends the check with its message.
    if (error.empty()) error = whyUnreadable(path, what, size);
    if (error.empty() && size != image.Size)
      error = what + " " + inQuotes(path) + " has " + std::to_string(size) +
              " bytes; it must have " + std::to_string(image.Size) +
              (size < image.Size ? " (it is cut short)" : " (it is too long)");
    if (!error.empty()) return false;
  }
  return true;
}
