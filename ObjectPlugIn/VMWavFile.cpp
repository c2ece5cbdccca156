// The WAV file's RIFF header (little-endian whatever the host) and its samples.
#include "ObjectPlugIn/VMWavFile.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t HeaderBytes = 44;
// A RIFF size field is 32 bits: the data stops growing in the header past this.
constexpr uint64_t MaxDataBytes = 0xFFFFFFFFu - (HeaderBytes - 8);

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

bool TVMWavFile::open(const std::string& path, std::string& error) {
  close();
  FFile = std::fopen(path.c_str(), "wb");
  if (FFile == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  FPath = path;
  FSamples = 0;
  FFailed = false;
  if (!writeHeader()) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::fclose(FFile);
    FFile = nullptr;
    return false;
  }
  return true;
}

bool TVMWavFile::writeHeader() {
  const uint64_t bytes = FSamples * 2;
  const uint32_t data = static_cast<uint32_t>(bytes < MaxDataBytes ? bytes : MaxDataBytes);
  uint8_t h[HeaderBytes];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, static_cast<uint32_t>(HeaderBytes - 8) + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);  // the format chunk's size
  put16(h + 20, 1);   // PCM
  put16(h + 22, 1);   // mono
  put32(h + 24, static_cast<uint32_t>(FRate));
  put32(h + 28, static_cast<uint32_t>(FRate) * 2);  // bytes a second
  put16(h + 32, 2);                                 // bytes a frame
  put16(h + 34, 16);                                // bits a sample
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data);
  return std::fwrite(h, 1, sizeof h, FFile) == sizeof h;
}

bool TVMWavFile::write(const int16_t* samples, size_t count) {
  if (FFile == nullptr || FFailed) return false;
  // Little-endian bytes through the FILE's own buffer.
  uint8_t bytes[2048];
  while (count > 0) {
    const size_t n = count < sizeof bytes / 2 ? count : sizeof bytes / 2;
    for (size_t i = 0; i < n; ++i) put16(bytes + 2 * i, static_cast<uint16_t>(samples[i]));
    if (std::fwrite(bytes, 2, n, FFile) != n) {
      FFailed = true;
      return false;
    }
    FSamples += n;
    samples += n;
    count -= n;
  }
  return true;
}

bool TVMWavFile::close(std::string* error) {
  if (FFile == nullptr) return true;
  bool ok = !FFailed && std::fseek(FFile, 0, SEEK_SET) == 0 && writeHeader();
  if (std::fclose(FFile) != 0) ok = false;
  FFile = nullptr;
  if (!ok && error != nullptr) *error = "cannot write " + FPath + ": " + std::strerror(errno);
  return ok;
}
