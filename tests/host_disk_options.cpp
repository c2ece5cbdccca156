// The disks of a run as every front end takes them: the options (IMAGE, --fdb, --hd, --boot,
// --write), the run they prepare (which drive boots, what A: holds, the stores with --write,
// a line for each image), and what a window does with a file dropped on it (into A:, with
// Shift into B:; a drop it cannot take changes nothing and says why).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Host/Common/VMDiskDrop.h"
#include "Host/Common/VMRunner.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "TestDir.h"
#include "TestHost.h"
#include "VMClassPCMachine.h"

namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// ---- the options ----------------------------------------------------------------------------

struct TOptionCase {
  const char* Name;
  Strings Args;
  // What they give; Error non-empty for a command line refused with that message.
  std::string Image, FloppyB;
  Strings HardDisks;
  char Boot;
  bool Write;
  std::string Error;
};

// clang-format off
const TOptionCase OptionCases[] = {
    {"IMAGE alone", {"a.img"}, "a.img", "", {}, 0, false, ""},
    {"everything", {"--write", "--hd", "c.img", "--fdb", "b.img", "--hd", "d.img", "--boot", "c",
      "a.img"}, "a.img", "b.img", {"c.img", "d.img"}, 'c', true, ""},
    {"--boot in capitals and with a colon", {"--boot", "A:"}, "", "", {}, 'a', false, ""},
    {"a value is taken whatever it looks like", {"--fdb", "--write", "--hd", "-c.img"}, "",
     "--write", {"-c.img"}, 0, false, ""},
    {"a second IMAGE", {"a.img", "x.img"}, "", "", {}, 0, false,
     "one disk image at a time: \"a.img\" and \"x.img\""},
    {"--fdb twice", {"--fdb", "b.img", "--fdb", "x.img"}, "", "", {}, 0, false,
     "drive B: holds one diskette: --fdb \"b.img\" and --fdb \"x.img\""},
    {"a third --hd", {"--hd", "c.img", "--hd", "d.img", "--hd", "e.img"}, "", "", {}, 0, false,
     "two hard disks at most (C: and D:): --hd \"e.img\" is a third"},
    {"--fdb at the end", {"--fdb"}, "", "", {}, 0, false,
     "--fdb needs a diskette image for drive B:: --fdb IMAGE"},
    {"an empty --hd", {"--hd", ""}, "", "", {}, 0, false, "--hd needs a hard disk image: --hd IMAGE"},
    {"--boot b", {"--boot", "b"}, "", "", {}, 0, false,
     "--boot \"b\": the boot drive is a (the diskette) or c (the hard disk)"},
    {"--boot at the end", {"--boot"}, "", "", {}, 0, false,
     "--boot needs a drive: a (the diskette) or c (the hard disk)"},
    {"an unknown option", {"--hdd", "c.img"}, "", "", {}, 0, false, "unknown option \"--hdd\""},
};
// clang-format on

class DiskOptions : public ::testing::TestWithParam<TOptionCase> {};

TEST_P(DiskOptions, GiveTheDrivesOrAMessage) {
  const TOptionCase& c = GetParam();
  TVMDiskArgs parsed;
  std::string error;
  const bool taken = vmParseDiskArgs(c.Args, 0, parsed, error);
  EXPECT_EQ(error, c.Error);
  ASSERT_EQ(taken, c.Error.empty());
  if (!taken) return;
  EXPECT_EQ(parsed.Disk.Image, c.Image);
  EXPECT_EQ(parsed.Disk.FloppyB, c.FloppyB);
  EXPECT_EQ(parsed.Disk.HardDisks, c.HardDisks);
  EXPECT_EQ(parsed.Disk.Boot, c.Boot);
  EXPECT_EQ(parsed.Disk.Write, c.Write);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, DiskOptions, ::testing::ValuesIn(OptionCases));

// Those options are values of their own: another option's value ("--keys --hd") is never
// taken for one.
TEST(DiskOptionValues, AreKnownToTakeAValue) {
  for (const char* option : {"--fdb", "--hd", "--boot", "--insert", "--eject"})
    EXPECT_TRUE(vmOptionTakesValue(option)) << option;
  EXPECT_FALSE(vmOptionTakesValue("--write"));
}

// ---- the prepared run -----------------------------------------------------------------------

// A run directory: the built BIOS images, DOS.bin, a.img and c.img (1.44 MB), b.img (720 KB),
// hd.img (1 MB of blank sectors).
class PreparedDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(VUVUVE_BUILD_DIR) / "run" / "BIOSData", Cwd.Dir / "BIOSData");
    for (const char* name : {"DOS.bin", "a.img", "c.img"})
      Cwd.write(name, std::vector<uint8_t>(1474560, 0));
    Cwd.write("b.img", std::vector<uint8_t>(737280, 0));
    Cwd.write("hd.img", std::vector<uint8_t>(2048 * 512, 0));
  }
  // The run of the command line `args`; false, with `Error`, when it is refused.
  bool prepare(const Strings& args) {
    TVMDiskArgs parsed;
    Error.clear();
    if (!vmParseDiskArgs(args, 0, parsed, Error)) return false;
    TVMRunOptions options;
    options.Disk = parsed.Disk;
    Run = TVMPreparedRun();
    return vmPrepareRun(options, Run, Error);
  }
  // The drive letters of the image lines, in order: "ABC".
  std::string linesFor() const {
    std::string letters;
    for (const std::string& line : Run.DiskLines) letters += line.substr(0, 1);
    return letters;
  }

  THostScope Scope;
  TTempCwd Cwd;
  TVMPreparedRun Run;
  std::string Error;
};

// A: boots when it holds a diskette, C: when it is given and A: is not, --boot overrides;
// A: gets DOS.bin only when no disk is named at all.
TEST_F(PreparedDisks, TheBootDriveAndWhatADrivesHold) {
  const struct {
    Strings Args;
    const char* DiskImage;
    char Boot;
    const char* Lines;
  } cases[] = {
      {{}, "DOS.bin", 'a', "A"},
      {{"a.img"}, "a.img", 'a', "A"},
      {{"--hd", "hd.img"}, "", 'c', "C"},
      {{"--hd", "hd.img", "a.img"}, "a.img", 'a', "AC"},
      {{"--hd", "hd.img", "--boot", "c", "a.img"}, "a.img", 'c', "AC"},
      {{"--fdb", "b.img"}, "DOS.bin", 'a', "AB"},
      {{"--fdb", "b.img", "--hd", "hd.img", "--hd", "c.img"}, "", 'c', "BCD"},
  };
  for (const auto& c : cases) {
    const std::string args = ::testing::PrintToString(c.Args);
    ASSERT_TRUE(prepare(c.Args)) << args << ": " << Error;
    EXPECT_EQ(Run.Files.DiskImage, c.DiskImage) << args;
    EXPECT_EQ(Run.Files.Boot, c.Boot) << args;
    EXPECT_EQ(linesFor(), c.Lines) << args;
    EXPECT_FALSE(Run.Files.WriteBack || Run.Files.HardDiskWriteBack[0]) << args;
  }
  // A: empty: no line names its image; the BIOS folder's line stays.
  ASSERT_TRUE(prepare({"--hd", "hd.img"}));
  ASSERT_EQ(Run.FilesLog.size(), 1u);
  EXPECT_EQ(Run.FilesLog[0].rfind("BIOS images in ", 0), 0u) << Run.FilesLog[0];
  EXPECT_EQ(Run.DiskLines[0].rfind("C: \"hd.img\", 2048 sectors: ", 0), 0u) << Run.DiskLines[0];
}

#ifndef _WIN32
// --write opens and locks every image given, and says so; the reasons for refusing several
// images are each said once.
TEST_F(PreparedDisks, WriteOpensAStoreForEveryImage) {
  ASSERT_TRUE(prepare({"--write", "--fdb", "b.img", "--hd", "hd.img", "--hd", "c.img", "a.img"}))
      << Error;
  EXPECT_TRUE(Run.Files.Write);
  EXPECT_TRUE(Run.Files.WriteBack);
  EXPECT_TRUE(Run.Files.WriteBackB);
  EXPECT_TRUE(Run.Files.HardDiskWriteBack[0]);
  EXPECT_TRUE(Run.Files.HardDiskWriteBack[1]);
  EXPECT_EQ(Run.FilesLog.back(), "--write: the guest's disk writes are saved into every image");

  Run = TVMPreparedRun();  // lets the images go
  fs::permissions(Cwd.Dir / "b.img", fs::perms::owner_read);
  fs::permissions(Cwd.Dir / "hd.img", fs::perms::owner_read);
  EXPECT_FALSE(prepare({"--write", "--fdb", "b.img", "--hd", "hd.img", "a.img"}));
  EXPECT_EQ(Error,
            "the disk image \"b.img\" is read-only; run without --write to use it with the changes "
            "kept in memory only; the disk image \"hd.img\" is read-only");
}
#else
// The Windows build has no --write: a run with it is refused, the reason said once for all
// its images.
TEST_F(PreparedDisks, WriteIsRefusedOnWindows) {
  EXPECT_FALSE(prepare({"--write", "--fdb", "b.img", "--hd", "hd.img", "a.img"}));
  EXPECT_EQ(Error,
            "--write is not available in the Windows build; run without it (the guest's changes "
            "then stay in memory)");
}
#endif

// Disks the machine cannot use, and a boot drive without one, are refused by name.
TEST_F(PreparedDisks, RefusesWhatTheMachineCannotUse) {
  Cwd.write("short.img", std::vector<uint8_t>(1000, 0));
  const struct {
    Strings Args;
    const char* Error;
  } cases[] = {
      {{"--boot", "c", "a.img"},
       "--boot c starts the hard disk C:, and no hard disk is given: name one (--hd IMAGE)"},
      {{"--boot", "a", "--hd", "hd.img"},
       "--boot a starts the diskette in A:, and with --hd drive A: is empty unless IMAGE names "
       "its diskette (vuvuve --hd hd.img --boot a IMAGE)"},
      {{"--hd", "short.img"},
       "the hard disk image \"short.img\" has 1000 bytes, which is not a whole number of "
       "512-byte sectors"},
      {{"--hd", "hd.img", "--hd", "hd.img"}, "the image \"hd.img\" is given for both C: and D:"},
      {{"--fdb", "nope.img"}, "cannot find the diskette image \"nope.img\""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(prepare(c.Args)) << ::testing::PrintToString(c.Args);
    EXPECT_EQ(Error, c.Error);
  }
}

// ---- a drop on the window -------------------------------------------------------------------

struct TDropCase {
  const char* Name;
  bool WithB;     // the machine has B: b.img beside A: a.img
  Strings Files;  // the drop
  bool Shift;
  const char* Drives;   // what the drives hold afterwards
  const char* Message;  // why the drop was refused; empty when it was taken
};

// clang-format off
const TDropCase DropCases[] = {
    {"into A:", false, {"c.img"}, false, "A: c.img", ""},
    {"into A: beside B:", true, {"c.img"}, false, "A: c.img  B: b.img", ""},
    {"with Shift into B:", true, {"c.img"}, true, "A: a.img  B: c.img", ""},
    {"with Shift and no B:", false, {"c.img"}, true, "A: a.img",
     "\"c.img\" was not inserted: Shift drops an image into drive B:, and this machine has none "
     "(start vuvuve with --fdb IMAGE for one)"},
    {"two files", true, {"c.img", "b.img"}, true, "A: a.img  B: b.img",
     "one diskette image at a time: 2 files were dropped, and drive B: keeps \"b.img\""},
    {"no file", false, {}, false, "A: a.img", "the drop held no file, and drive A: keeps \"a.img\""},
    {"a file that is not there", false, {"nope.img"}, false, "A: a.img",
     "drive A: did not take \"nope.img\": cannot find the diskette image \"nope.img\"; it keeps "
     "\"a.img\""},
    {"a folder", true, {"folder"}, true, "A: a.img  B: b.img",
     "drive B: did not take \"folder\": the diskette image \"folder\" is not a file; it keeps "
     "\"b.img\""},
    {"the diskette of the other drive", true, {"b.img"}, false, "A: a.img  B: b.img",
     "drive A: did not take \"b.img\": the diskette image \"b.img\" is already in drive B:; it "
     "keeps \"a.img\""},
};
// clang-format on

class DiskDrop : public ::testing::TestWithParam<TDropCase> {
 protected:
  THostScope Scope;
  TTempCwd Cwd;
};

TEST_P(DiskDrop, PutsTheImageInItsDriveOrChangesNothing) {
  const TDropCase& c = GetParam();
  for (const char* name : {"a.img", "b.img", "c.img"})
    Cwd.write(name, std::vector<uint8_t>(1474560, 0));
  fs::create_directory(Cwd.Dir / "folder");
  TVMMachineFiles files;
  files.DiskImage = "a.img";
  if (c.WithB) files.FloppyB = "b.img";
  TVMPCMachine machine(std::move(files));

  std::string message;
  EXPECT_EQ(vmInsertDropped(machine, c.Files, c.Shift, message), *c.Message == '\0');
  EXPECT_EQ(message, c.Message);
  EXPECT_EQ(machine.drivesText(), c.Drives);
}

INSTANTIATE_TEST_SUITE_P(Drops, DiskDrop, ::testing::ValuesIn(DropCases));
}  // namespace
