// Which disk image and BIOS folder a run takes: from the command line, the current
// directory, beside the program or the installed data folder, in that order of preference.
#include <gtest/gtest.h>

#include <filesystem>

#include "Host/Common/VMRunFiles.h"
#include "TestDir.h"

namespace {
namespace fs = std::filesystem;
using O = TVMFileOrigin;

// The layout of one case, below a temporary current directory "cwd": the program's folder
// is prog/bin, the data folder prog/share/vuvuve.
struct TLayout {
  bool CwdBoot, CwdBIOS, ProgBIOS, DataBoot, DataBIOS;
};

struct TCase {
  const char* Name;
  TLayout Layout;
  const char* Image;  // the IMAGE argument
  const char* Disk;   // expected, relative to the temporary directory; "DOS.bin" as is
  O DiskFrom;
  const char* BIOS;
  O BIOSFrom;
};

const TCase Cases[] = {
    // Without an image: the current directory's DOS.bin keeps its own BIOSData/, even a
    // missing one, as before.
    {"all in the current directory",
     {true, true, true, true, true},
     "",
     "DOS.bin",
     O::CurrentDir,
     "BIOSData",
     O::CurrentDir},
    {"DOS.bin without BIOSData",
     {true, false, true, true, true},
     "",
     "DOS.bin",
     O::CurrentDir,
     "BIOSData",
     O::CurrentDir},
    // No DOS.bin here: the installed disk boots, BIOSData/ from the first place that has it.
    {"installed disk, BIOS here",
     {false, true, true, true, true},
     "",
     "prog/share/vuvuve/DOS.bin",
     O::DataDir,
     "BIOSData",
     O::CurrentDir},
    {"installed disk, BIOS beside the program",
     {false, false, true, true, true},
     "",
     "prog/share/vuvuve/DOS.bin",
     O::DataDir,
     "prog/bin/BIOSData",
     O::ProgramDir},
    {"installed disk and BIOS",
     {false, false, false, true, true},
     "",
     "prog/share/vuvuve/DOS.bin",
     O::DataDir,
     "prog/share/vuvuve/BIOSData",
     O::DataDir},
    {"nothing anywhere",
     {false, false, false, false, false},
     "",
     "DOS.bin",
     O::NotFound,
     "BIOSData",
     O::CurrentDir},
    // An image by name, whatever DOS.bin files there are.
    {"image, BIOS here",
     {true, true, true, true, true},
     "floppy.img",
     "floppy.img",
     O::CommandLine,
     "BIOSData",
     O::CurrentDir},
    {"image, BIOS beside the program",
     {true, false, true, true, true},
     "floppy.img",
     "floppy.img",
     O::CommandLine,
     "prog/bin/BIOSData",
     O::ProgramDir},
    {"image, BIOS installed",
     {false, false, false, false, true},
     "floppy.img",
     "floppy.img",
     O::CommandLine,
     "prog/share/vuvuve/BIOSData",
     O::DataDir},
    {"image, no BIOS anywhere",
     {false, false, false, false, false},
     "floppy.img",
     "floppy.img",
     O::CommandLine,
     "BIOSData",
     O::NotFound},
};

class RunFiles : public ::testing::TestWithParam<TCase> {};

TEST_P(RunFiles, PicksTheFirstPlaceThatHasTheFile) {
  const TCase& c = GetParam();
  TTempCwd cwd;
  const std::vector<uint8_t> one = {1};
  cwd.write("floppy.img", one);
  if (c.Layout.CwdBoot) cwd.write("DOS.bin", one);
  if (c.Layout.CwdBIOS) fs::create_directories(cwd.Dir / "BIOSData");
  if (c.Layout.ProgBIOS) fs::create_directories(cwd.Dir / "prog/bin/BIOSData");
  if (c.Layout.DataBoot) cwd.write("prog/share/vuvuve/DOS.bin", one);
  if (c.Layout.DataBIOS) fs::create_directories(cwd.Dir / "prog/share/vuvuve/BIOSData");
  // Native separators throughout (make_preferred: '\\' on Windows), as the program's own
  // places have them.
  const TVMRunPlaces places{(cwd.Dir / "prog/bin").make_preferred(),
                            (cwd.Dir / "prog/share/vuvuve").make_preferred()};

  TVMRunFiles files;
  std::string error;
  ASSERT_TRUE(vmLocateRunFiles(c.Image, places, files, error)) << error;
  auto expected = [&](const char* p) {
    return fs::path(p).is_relative() && std::string(p).find('/') != std::string::npos
               ? (cwd.Dir / p).make_preferred().string()
               : std::string(p);
  };
  EXPECT_EQ(files.DiskImage, expected(c.Disk));
  EXPECT_EQ(files.DiskFrom, c.DiskFrom);
  EXPECT_EQ(files.BIOSDir, expected(c.BIOS));
  EXPECT_EQ(files.BIOSFrom, c.BIOSFrom);
}

INSTANTIATE_TEST_SUITE_P(Places, RunFiles, ::testing::ValuesIn(Cases));

// A run given a hard disk and no IMAGE leaves A: empty, whatever DOS.bin files there are, and
// finds BIOSData/ as a run given an image does; its log names the BIOS folder alone.
TEST(RunFilesHardDisk, LeavesAEmptyAndFindsTheBIOSAsForAnImage) {
  for (const TCase& c : Cases) {
    if (*c.Image == '\0') continue;
    TTempCwd cwd;
    cwd.write("DOS.bin", {1});
    cwd.write("prog/share/vuvuve/DOS.bin", {1});
    if (c.Layout.CwdBIOS) fs::create_directories(cwd.Dir / "BIOSData");
    if (c.Layout.ProgBIOS) fs::create_directories(cwd.Dir / "prog/bin/BIOSData");
    if (c.Layout.DataBIOS) fs::create_directories(cwd.Dir / "prog/share/vuvuve/BIOSData");
    const TVMRunPlaces places{(cwd.Dir / "prog/bin").make_preferred(),
                              (cwd.Dir / "prog/share/vuvuve").make_preferred()};
    TVMRunFiles files;
    vmLocateBIOSFiles(places, files);
    EXPECT_EQ(files.DiskImage, "") << c.Name;
    EXPECT_EQ(files.DiskFrom, O::None) << c.Name;
    const std::string bios = c.BIOS;
    EXPECT_EQ(files.BIOSDir, bios.find('/') != std::string::npos
                                 ? (cwd.Dir / bios).make_preferred().string()
                                 : bios)
        << c.Name;
    EXPECT_EQ(files.BIOSFrom, c.BIOSFrom) << c.Name;
    const auto lines = files.describe();
    ASSERT_EQ(lines.size(), 1u) << c.Name;
    EXPECT_EQ(lines[0].rfind("BIOS images in ", 0), 0u) << lines[0];
  }
}

// A given image that is not a file is refused by name; nothing is looked up further.
TEST(RunFilesImage, RefusesAnImageThatIsNotAFile) {
  TTempCwd cwd;
  fs::create_directories(cwd.Dir / "folder.img");
  const struct {
    const char* Image;
    const char* Message;
  } cases[] = {
      {"missing.img", "cannot find the disk image \"missing.img\""},
      {"folder.img", "the disk image \"folder.img\" is a directory, not a file"},
  };
  for (const auto& c : cases) {
    TVMRunFiles files;
    std::string error;
    EXPECT_FALSE(vmLocateRunFiles(c.Image, TVMRunPlaces{}, files, error));
    EXPECT_EQ(error, c.Message);
  }
}

// The log lines name each file with its full path and where it was found.
TEST(RunFilesImage, DescribesEachFileAndItsPlace) {
  TTempCwd cwd;
  cwd.write("floppy.img", {1});
  fs::create_directories(cwd.Dir / "bin/BIOSData");
  TVMRunFiles files;
  std::string error;
  ASSERT_TRUE(vmLocateRunFiles("floppy.img", TVMRunPlaces{cwd.Dir / "bin", {}}, files, error));
  const auto lines = files.describe();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "disk image " + (cwd.Dir / "floppy.img").string() + " (given on the command line)");
  EXPECT_EQ(lines[1],
            "BIOS images in " + (cwd.Dir / "bin" / "BIOSData").string() + " (beside the program)");
}

// The running test program's own folder, and the data folder beside its bin folder.
TEST(RunFilesImage, PlacesOfThisProgram) {
  const TVMRunPlaces places = TVMRunPlaces::ofThisProgram();
  ASSERT_FALSE(places.ProgramDir.empty());
  EXPECT_TRUE(fs::exists(places.ProgramDir / "vuvuve-tests") ||
              fs::exists(places.ProgramDir / "vuvuve-tests.exe"))
      << places.ProgramDir;
  EXPECT_EQ(places.DataDir, (places.ProgramDir.parent_path() / "share/vuvuve").lexically_normal());
}
}  // namespace
