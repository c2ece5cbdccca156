// PNG encoding with zlib: signature, IHDR, one IDAT with filter type 0 on every row, IEND;
// chunk CRCs from zlib's crc32.
#include "Host/Common/VMPng.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// PNG stores its integers with the most significant byte first.
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers the
// type and the data.
void putChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  putBe32(out, static_cast<uint32_t>(size));
  // Kept as an index because the inserts below may reallocate the vector and would invalidate a
  // pointer.
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  // IEND passes a null pointer with size 0, so there is nothing to copy.
  if (size > 0) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + size));
  putBe32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> vmEncodePng(const uint32_t* pixels, int32_t width, int32_t height,
                                 int32_t stride) {
  // An empty result is the only sign of failure, here and when compression fails. The stride
  // counts pixels, not bytes, and may exceed the width; the extra pixels are skipped.
  if (pixels == nullptr || width <= 0 || height <= 0 || stride < width) return {};
  // One filter byte and three colour bytes per pixel: a width of 4 gives 13 bytes.
  const size_t rowBytes = 1 + static_cast<size_t>(width) * 3;
  std::vector<uint8_t> raw(rowBytes * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + rowBytes * static_cast<size_t>(y);
    row[0] = 0;  // filter: none
    const uint32_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int32_t x = 0; x < width; ++x) {
      // Red is taken from bits 16..23, green from 8..15 and blue from 0..7; the top byte is
      // dropped. 00FF8000h is stored as FFh 80h 00h.
      row[1 + 3 * x] = static_cast<uint8_t>(src[x] >> 16);
      row[2 + 3 * x] = static_cast<uint8_t>(src[x] >> 8);
      row[3 + 3 * x] = static_cast<uint8_t>(src[x]);
    }
  }
  // The worst-case size. compress2 takes it as the buffer's capacity and replaces it with the size
  // actually used, to which the buffer is then cut.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  putBe32(ihdr, static_cast<uint32_t>(width));
  putBe32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit, RGB, deflate, filter 0, no interlace
  putChunk(png, "IHDR", ihdr.data(), ihdr.size());
  putChunk(png, "IDAT", packed.data(), packed.size());
  putChunk(png, "IEND", nullptr, 0);
  return png;
}

bool vmWritePng(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height,
                int32_t stride, std::string* error) {
  // Encoding comes before any file access, so a bad image leaves an existing file untouched.
  const std::vector<uint8_t> png = vmEncodePng(pixels, width, height, stride);
  if (png.empty()) {
    if (error != nullptr) *error = "no image to write";
    return false;
  }
  std::string why;
  if (!vmIsFileToWrite(path, why)) {
    if (error != nullptr) *error = why;
    return false;
  }
#ifdef _WIN32
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  const bool closed = std::fclose(f) == 0;
#else
  // Non-blocking: opening a FIFO for writing would otherwise wait for a reader for ever. The
  // name may have changed since the look above, so the file opened is looked at again.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Checks the open descriptor rather than the path, so the answer is about the very file that
  // will be written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error != nullptr) *error = "not a regular file";
    return false;
  }
  // The open call has no O_TRUNC: old contents are cleared only once the descriptor is known to be
  // a regular file.
  bool written = ::ftruncate(fd, 0) == 0;
  // A write may take only part of the data, so the loop goes on from what is done; an interrupted
  // call is repeated.
  for (size_t done = 0; written && done < png.size();) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      written = false;
    else
      done += static_cast<size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
#endif
  // The result of closing counts too, since buffered or delayed write errors may show up only
  // there.
  if (!(written && closed)) {
    if (error != nullptr) *error = "write failed";
    return false;
  }
  return true;
}

bool vmIsFileToWrite(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // Comes before the test of ec because a missing file may set ec as well, and a new file is
  // allowed. A missing parent directory also passes here and shows up when the file is opened.
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) {
    error = ec.message();
    return false;
  }
  // status follows symbolic links, so a link to a regular file is accepted.
  if (st.type() == fs::file_type::regular) return true;
  error = st.type() == fs::file_type::directory ? "a directory, not a file"
                                                : "not a regular file (a FIFO, a device)";
  return false;
}
