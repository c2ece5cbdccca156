// One recorded single-instruction case run against the core: load the machine from the
// case's initial state, execute the instruction through the processor thread's own loop
// (runLoop, ended by a HLT after the instruction), compare the result with the recorded
// final state under the flag masks, and say why a case is skipped.
#pragma once

#include "CPU/VMTranslator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MiniJson.h"

#include "CPU/VMClassCentreProcessorUnit.h"

class TVMMainBoard;

enum class TCaseVerdict : uint8_t { Passed, Failed, Skipped };

// Why a case ran one block cut to one instruction (stepBlock(1)) instead of the loop: the
// HLT that ends the loop would sit on a byte the instruction fetches as one of its own,
// writes, or reads.
enum class TOneBlock : uint8_t { No, OwnBytes, Written, Read };

struct TCaseResult {
  TCaseVerdict Verdict = TCaseVerdict::Passed;
  std::string Detail;  // what differed, or why the case is skipped
  TOneBlock OneBlock = TOneBlock::No;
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
  // With the translator engine, every block gets host code at its first run.
  explicit TConformanceMachine(TVMCpuModel model = TVMCpuModel::I8086,
                               TVMEngine engine = TVMEngine::Interpreter);
  ~TConformanceMachine();
  TCaseResult run(const TJsonValue& testCase, uint16_t flagMask);

 private:
  // A machine without devices, so INT n always goes through the vector table as on the chip.
  struct TRig {
    std::unique_ptr<TVMMainBoard> Board;
    std::unique_ptr<TVMCentreProcessorUnit> CPU;
    std::vector<uint32_t> Touched;  // RAM addresses the last case listed
  };
  void rebuild(TRig& rig);
  void clearTouched(TRig& rig);

  // The case runs on FMain. Whether the HLT that ends the loop would change what the
  // instruction does is tried on the other two, with it and without it, so that nothing
  // those runs write reaches the run that counts.
  TRig FMain, FProbe[2];
  TVMCpuModel FModel;
  TVMEngine FEngine;
};
