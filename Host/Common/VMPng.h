// A minimal PNG writer (8-bit RGB, one zlib-compressed IDAT chunk) for screenshots of the
// guest screen; shared by every front end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes width x height pixels given as 0x00RRGGBB values, rows top to bottom, `stride`
// pixels apart. Returns an empty vector when the size is not positive or zlib fails.
std::vector<uint8_t> vmEncodePng(const uint32_t* pixels, int32_t width, int32_t height,
                                 int32_t stride);

// True when `path` names a regular file or nothing yet (a file to be made); false, with the
// reason in `error`, for anything else (a directory, a FIFO, a device).
bool vmIsFileToWrite(const std::string& path, std::string& error);

// Encodes and writes the file; false (with a reason in `error`) on failure. The file is
// opened without waiting (a FIFO without a reader never holds the program) and only a
// regular file is written.
bool vmWritePng(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height,
                int32_t stride, std::string* error = nullptr);
