// TVMWavFile: a 16-bit mono PCM WAV file written as samples come (a recording of the
// speaker). The RIFF header is written first with sizes of 0 and put right by close().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class TVMWavFile {
 public:
  explicit TVMWavFile(int sampleRate = 44100) : FRate(sampleRate) {}
  TVMWavFile(const TVMWavFile&) = delete;
  TVMWavFile& operator=(const TVMWavFile&) = delete;
  ~TVMWavFile() { close(); }

  // Creates (or empties) the file and writes the header; false with `error` saying why.
  bool open(const std::string& path, std::string& error);
  bool isOpen() const { return FFile != nullptr; }
  // Appends samples; false once a write has failed (the rest is not written).
  bool write(const int16_t* samples, size_t count);
  // Puts the sizes in the header and closes; false if a write or the close failed, with
  // `error` (when given) saying why. Nothing to do when not open.
  bool close(std::string* error = nullptr);
  uint64_t samplesWritten() const { return FSamples; }

 private:
  bool writeHeader();

  const int FRate;
  std::FILE* FFile = nullptr;
  std::string FPath;
  uint64_t FSamples = 0;
  bool FFailed = false;
};
