// vuvuve-conformance [--cpu 8086|186] [--engine jit|interp] DIR: runs every recorded case file
// (XX.json.gz, XX.R.json.gz) in DIR against the processor core, prints the pass count per file and
// the names of failing cases, how many cases ran one block instead of the loop, and ends with "N
// passed, N failed"; the exit status is non-zero on any failure.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ConformanceCase.h"

namespace {

// Setup comes first: options, the list of case files and the flag masks are settled before any
// case runs, and a problem there ends the program with status 2. One machine is then built and
// used for all files, in name order. Each file is unpacked whole into a string, parsed into a JSON
// tree, and its cases are run one by one under the mask chosen from the file's name. Verdicts are
// counted per file and added to the totals, and the failed total alone decides between status 0
// and 1.
bool readGzip(const std::string& path, std::string& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  // gzread gives 0 at the end of the data and a negative value on an error, so the last n tells
  // the two apart. Bytes read before an error stay in out.
  bool ok = n == 0;
  gzclose(f);
  return ok;
}

// "80.3.json.gz" -> opcode 80h, reg 3; "00.json.gz" -> opcode 00h.
bool parseFileName(const std::string& name, TCaseFileId& id) {
  // The size test also refuses a bare ".json.gz", so the stem is never empty. metadata.json fails
  // the suffix test and is not taken for a case file.
  const std::string suffix = ".json.gz";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix))
    return false;
  std::string stem = name.substr(0, name.size() - suffix.size());
  size_t dot = stem.find('.');
  // stoi throws when it finds no leading digits or the value does not fit an int; such a name is
  // passed over, not reported.
  try {
    // The opcode is read as hex and the reg field as decimal: "80.3" gives 128 and 3. Without a
    // dot, substr(0, npos) takes the whole stem.
    id.Opcode = std::stoi(stem.substr(0, dot), nullptr, 16);
    id.Reg = dot == std::string::npos ? -1 : std::stoi(stem.substr(dot + 1));
  } catch (...) {
    return false;
  }
  // Opcodes are one byte, so a stem such as "100" (256) is refused.
  return id.Opcode >= 0 && id.Opcode < 256;
}

}  // namespace

int main(int argc, char** argv) {
  TVMCpuModel model = TVMCpuModel::I8086;
  TVMEngine engine = TVMEngine::Interpreter;
  bool usage = false;
  // Options come in pairs with their value, and argc > 2 ensures that argv[2] exists. "--cpu 186
  // DIR" starts with argc 4 and leaves the loop with argc 2 and DIR in argv[1].
  while (argc > 2 && argv[1][0] == '-') {
    const std::string option = argv[1], value = argv[2];
    if (option == "--cpu" && (value == "186" || value == "8086"))
      model = value == "186" ? TVMCpuModel::I80186 : TVMCpuModel::I8086;
    else if (option == "--engine" && (value == "jit" || value == "interp"))
      engine = value == "jit" ? TVMEngine::Translator : TVMEngine::Interpreter;
    else
      usage = true;
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || usage) {
    std::fprintf(stderr, "usage: %s [--cpu 8086|186] [--engine jit|interp] DIR\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path dir = argv[1];
  std::vector<std::pair<std::string, TCaseFileId>> files;
  std::error_code ec;
  // With ec passed in, a directory that cannot be opened gives an empty range instead of an
  // exception; the check after the loop reports it.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    TCaseFileId id;
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && parseFileName(name, id)) files.emplace_back(name, id);
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "no case files in %s\n", argv[1]);
    return 2;
  }
  // Directory order is unspecified; sorting keeps the output of two runs comparable.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  TFlagMasks masks;
  std::string error;
  if (!masks.loadMetadata((dir / "metadata.json").string(), error)) {
    std::fprintf(stderr, "metadata.json: %s\n", error.c_str());
    return 2;
  }

  // VUVUVE_CONFORMANCE_VERBOSE=1 also lists every skipped case with its reason.
  const char* verboseEnv = std::getenv("VUVUVE_CONFORMANCE_VERBOSE");
  // Unset, empty or starting with '0' means off.
  bool verbose = verboseEnv && *verboseEnv && *verboseEnv != '0';
  TConformanceMachine machine(model, engine);
  long totalPassed = 0, totalFailed = 0, totalSkipped = 0;
  // Indexed by the enum's value, No = 0 to Read = 3, so a new TOneBlock value needs another slot.
  long oneBlock[4] = {};  // by TOneBlock
  for (const auto& [name, id] : files) {
    std::string text;
    TJsonValue cases;
    if (!readGzip((dir / name).string(), text) || !parseJson(text, cases, error)) {
      std::printf("%s: cannot read (%s)\n", name.c_str(), error.c_str());
      // An unreadable file counts as one failure, so the run cannot end with status 0 without
      // having tried it.
      ++totalFailed;
      continue;
    }
    long passed = 0, failed = 0, skipped = 0;
    uint16_t mask = masks.maskFor(id);
    for (const TJsonValue& c : cases.Items) {
      TCaseResult r = machine.run(c, mask);
      const TJsonValue* caseName = c.find("name");
      // Counted whatever the verdict, so skipped and failed cases are included.
      ++oneBlock[static_cast<int>(r.OneBlock)];
      if (verbose && r.OneBlock != TOneBlock::No)
        std::printf("  one block %s \"%s\": the HLT's byte is %s\n", name.c_str(),
                    caseName ? caseName->Text.c_str() : "?",
                    r.OneBlock == TOneBlock::OwnBytes  ? "its own"
                    : r.OneBlock == TOneBlock::Written ? "written"
                                                       : "read");
      switch (r.Verdict) {
        case TCaseVerdict::Passed: ++passed; break;
        case TCaseVerdict::Skipped:
          ++skipped;
          if (verbose) std::printf("  skip %s: %s\n", name.c_str(), r.Detail.c_str());
          break;
        case TCaseVerdict::Failed:
          ++failed;
          // The number comes from test_num, else from idx, else it is -1.
          std::printf("  FAIL %s #%lld \"%s\":%s\n", name.c_str(),
                      static_cast<long long>(c.numberOr("test_num", c.numberOr("idx", -1))),
                      caseName ? caseName->Text.c_str() : "?", r.Detail.c_str());
          break;
      }
    }
    std::printf("%s: %ld passed, %ld failed, %ld skipped\n", name.c_str(), passed, failed, skipped);
    totalPassed += passed, totalFailed += failed, totalSkipped += skipped;
  }
  std::printf("(%ld skipped by design)\n", totalSkipped);
  using B = TOneBlock;
  // Slot 0, the cases that ran through the loop, is left out of the sum below.
  const auto at = [&](B why) { return oneBlock[static_cast<int>(why)]; };
  std::printf(
      "(%ld run one block with stepBlock(1), not the loop: the HLT that ends the loop would sit on "
      "a byte the instruction fetches as its own (%ld), writes (%ld) or reads (%ld))\n",
      at(B::OwnBytes) + at(B::Written) + at(B::Read), at(B::OwnBytes), at(B::Written), at(B::Read));
  std::printf("%ld passed, %ld failed\n", totalPassed, totalFailed);
  return totalFailed == 0 ? 0 : 1;
}
