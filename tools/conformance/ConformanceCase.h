// One recorded single-instruction case run against the core: load the machine from the
// case's initial state, execute exactly one instruction with step(), compare the result
// with the recorded final state under the flag masks, and say why a case is skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MiniJson.h"

#include "CPU/VMClassCentreProcessorUnit.h"

class TVMMainBoard;

enum class TCaseVerdict : uint8_t { Passed, Failed, Skipped };

struct TCaseResult {
  TCaseVerdict Verdict = TCaseVerdict::Passed;
  std::string Detail;  // what differed, or why the case is skipped
};

// Where a case file's opcode (and group reg field) come from: "80.3.json.gz" is opcode
// 80h with reg field 3; "00.json.gz" is opcode 00h (Reg = -1).
struct TCaseFileId {
  int Opcode = -1;
  int Reg = -1;
};

// Undefined-flag masks: from metadata.json when the directory has one, otherwise from the
// built-in table (see the implementation).
class TFlagMasks {
 public:
  bool loadMetadata(const std::string& path, std::string& error);
  uint16_t maskFor(TCaseFileId id) const;

 private:
  std::unique_ptr<TJsonValue> FMetadata;
};

class TConformanceMachine {
 public:
  // The processor model the cases were recorded for. The 80186 files end each case with
  // a HLT, run here after the instruction, and were recorded on a chip that keeps FLAGS
  // bits 12-15 clear.
  explicit TConformanceMachine(TVMCpuModel model = TVMCpuModel::I8086);
  ~TConformanceMachine();
  TCaseResult run(const TJsonValue& testCase, uint16_t flagMask);

 private:
  void rebuild();
  void clearTouched();

  std::unique_ptr<TVMMainBoard> FBoard;
  std::unique_ptr<TVMCentreProcessorUnit> FCPU;
  std::vector<uint32_t> FTouched;  // RAM addresses the last case listed
  TVMCpuModel FModel;
};
