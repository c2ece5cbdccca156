// The lookup of a run's disk image and BIOS folder in the current directory, beside the
// program and in the installed data folder, and the program's own folder on each host.
#include "Host/Common/VMRunFiles.h"

#include <system_error>

#ifdef _WIN32
extern "C" __declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module,
                                                                            wchar_t* name,
                                                                            unsigned long size);
#endif

namespace fs = std::filesystem;

namespace {
constexpr const char* BootImageName = "DOS.bin";
constexpr const char* BIOSDirName = "BIOSData";

bool isFile(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

bool isDir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

fs::path programPath() {
#ifdef _WIN32
  wchar_t name[32768];
  const unsigned long n = GetModuleFileNameW(nullptr, name, sizeof name / sizeof name[0]);
  if (n == 0 || n >= sizeof name / sizeof name[0]) return {};
  return fs::path(std::wstring(name, n));
#else
  std::error_code ec;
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
  }
  return "";
}

// BIOSData/ from the current directory, beside the program, or the data folder.
void locateBIOSDir(const TVMRunPlaces& places, TVMRunFiles& files) {
  const struct {
    fs::path Dir;
    TVMFileOrigin Origin;
  } candidates[] = {
      {BIOSDirName, TVMFileOrigin::CurrentDir},
      {places.ProgramDir.empty() ? fs::path() : places.ProgramDir / BIOSDirName,
       TVMFileOrigin::ProgramDir},
      {places.DataDir.empty() ? fs::path() : places.DataDir / BIOSDirName, TVMFileOrigin::DataDir},
  };
  for (const auto& c : candidates) {
    if (isDir(c.Dir)) {
      files.BIOSDir = c.Dir.string();
      files.BIOSFrom = c.Origin;
      return;
    }
  }
  files.BIOSDir = BIOSDirName;
  files.BIOSFrom = TVMFileOrigin::NotFound;
}
}  // namespace

TVMRunPlaces TVMRunPlaces::ofThisProgram() {
  TVMRunPlaces places;
  const fs::path program = programPath();
  if (program.empty()) return places;
  places.ProgramDir = program.parent_path();
  places.DataDir = (places.ProgramDir.parent_path() / "share" / "vuvuve").lexically_normal();
  return places;
}

bool vmLocateRunFiles(const std::string& image, const TVMRunPlaces& places, TVMRunFiles& files,
                      std::string& error) {
  files = TVMRunFiles{};
  if (!image.empty()) {
    std::error_code ec;
    if (!fs::exists(image, ec)) {
      error = "cannot find the disk image \"" + image + "\"";
      return false;
    }
    if (!isFile(image)) {
      error = "the disk image \"" + image + "\" is not a file";
      return false;
    }
    files.DiskImage = image;
    files.DiskFrom = TVMFileOrigin::CommandLine;
    locateBIOSDir(places, files);
    return true;
  }
  if (isFile(BootImageName)) return true;  // both from the current directory
  const fs::path bundled = places.DataDir.empty() ? fs::path() : places.DataDir / BootImageName;
  if (isFile(bundled)) {
    files.DiskImage = bundled.string();
    files.DiskFrom = TVMFileOrigin::DataDir;
    locateBIOSDir(places, files);
    return true;
  }
  files.DiskFrom = TVMFileOrigin::NotFound;
  return true;
}

std::vector<std::string> TVMRunFiles::describe() const {
  auto shown = [](const std::string& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return ec ? p : absolute.lexically_normal().string();
  };
  return {
      "disk image " + shown(DiskImage) + " (" + originText(DiskFrom) + ")",
      "BIOS images in " + shown(BIOSDir) + " (" + originText(BIOSFrom) + ")",
  };
}
