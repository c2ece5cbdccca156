// The debug channel: packs a text into a debug record and hands it to a viewer process,
// and writes the text to the developer's debug output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Record layout, packed little-endian: process id, thread id, text length n (each 4
// bytes), then the n text bytes without a terminating zero.
constexpr size_t DebugRecordHeaderSize = 12;

std::vector<uint8_t> buildDebugRecord(uint32_t processId, uint32_t threadId,
                                      const std::string& text);

// Sends one text; returns the viewer's answer, or 0 when no viewer listens.
intptr_t sendDebugText(const std::string& text);
