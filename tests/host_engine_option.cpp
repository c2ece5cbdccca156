// --engine as every front end takes it: out of the command line with the other run options,
// its refusals, and the engine it gives the machine that the prepared run builds.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "Host/Common/VMRunner.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "TestDir.h"
#include "TestHost.h"
#include "VMClassPCMachine.h"

namespace {
using Strings = std::vector<std::string>;
constexpr TVMEngine Interp = TVMEngine::Interpreter;
constexpr TVMEngine Jit = TVMEngine::Translator;

struct TEngineCase {
  const char* Name;
  Strings Args;
  // The engine and the arguments left; Error non-empty for a refusal, which leaves them all.
  TVMEngine Engine;
  Strings Rest;
  std::string Error;
};

// clang-format off
const TEngineCase EngineCases[] = {
    {"none given", {"--headless", "a.img"}, VMDefaultEngine, {"--headless", "a.img"}, ""},
    {"interp", {"--headless", "--engine", "interp", "--screen"}, Interp,
     {"--headless", "--screen"}, ""},
    {"another option's value", {"--headless", "--keys", "--engine", "--until", "jit"},
     VMDefaultEngine, {"--headless", "--keys", "--engine", "--until", "jit"}, ""},
    {"missing value", {"--headless", "--engine"}, Interp, {},
     "--engine needs an engine: jit or interp"},
    {"unknown value", {"--engine", "JIT", "--headless"}, Interp, {},
     "--engine \"JIT\": the engine is jit or interp"},
    {"empty value", {"--engine", ""}, Interp, {}, "--engine \"\": the engine is jit or interp"},
#if defined(VUVUVE_TRANSLATOR)
    {"jit", {"--engine", "jit", "--headless"}, Jit, {"--headless"}, ""},
    {"the last one given", {"--engine", "jit", "--cpu", "186", "--engine", "interp"}, Interp, {},
     ""},
#else
    {"jit without the translator", {"--headless", "--engine", "jit"}, Jit, {},
     "--engine jit: this build runs only the interpreter (the translator needs an x86-64 host "
     "other than Windows, and xbyak to build it); use --engine interp"},
#endif
};
// clang-format on

class EngineOption : public ::testing::TestWithParam<TEngineCase> {};

TEST_P(EngineOption, GivesTheEngineOrAMessage) {
  const TEngineCase& c = GetParam();
  Strings args = c.Args;
  TVMRunOptions options;
  std::string error;
  const bool taken = vmTakeRunOptions(args, options, error);
  EXPECT_EQ(error, c.Error);
  ASSERT_EQ(taken, c.Error.empty());
  if (!taken) {
    EXPECT_EQ(args, c.Args);
    return;
  }
  EXPECT_EQ(args, c.Rest);
  EXPECT_EQ(options.Engine, c.Engine);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, EngineOption, ::testing::ValuesIn(EngineCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.Name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The engine reaches the processor of the machine the front end builds from the prepared
// run, whichever it is.
TEST(PreparedEngine, RunsTheMachineItNames) {
  THostScope scope;
  TTempCwd cwd;
  std::filesystem::copy(std::filesystem::path(VUVUVE_BUILD_DIR) / "run" / "BIOSData",
                        cwd.Dir / "BIOSData");
  cwd.write("DOS.bin", std::vector<uint8_t>(1474560, 0));
  std::vector<TVMEngine> engines = {Interp};
#if defined(VUVUVE_TRANSLATOR)
  engines.push_back(Jit);
#endif
  for (const TVMEngine engine : engines) {
    TVMRunOptions options;
    options.Engine = engine;
    TVMPreparedRun run;
    std::string error;
    ASSERT_TRUE(vmPrepareRun(options, run, error)) << error;
    TVMPCMachine machine(std::move(run.Files));
    EXPECT_EQ(machine.cpu()->deCodeBlock()->engine(), engine);
  }
  // A machine built without a word about it has the default.
  TVMPCMachine machine;
  EXPECT_EQ(machine.cpu()->deCodeBlock()->engine(), VMDefaultEngine);
}

}  // namespace
