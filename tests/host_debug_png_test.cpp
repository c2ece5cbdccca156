// The debug channel's socket transport (round trip to a listener, no listener, a full queue
// that must not block) and the PNG writer (chunk layout, CRCs, pixel data).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DebugMsgCtrls.h"
#include "Host/Common/VMDebugSocket.h"
#include "Host/Common/VMPng.h"
#include "TestDir.h"

namespace {

// A name of this test process's own, so parallel runs and a real viewer do not interfere.
std::string testSocketName(const char* what) {
  return "vuvuve-test-" + std::to_string(getpid()) + "-" + what;
}

TEST(HostDebugSocket, RecordsReachAListenerWhole) {
  const std::string name = testSocketName("roundtrip");
  TVMDebugListener listener;
  ASSERT_TRUE(listener.bind(name));
  TVMDebugListener second;
  EXPECT_FALSE(second.bind(name));  // one viewer per name

  // An ordinary text, an empty one and one of 100000 bytes: each must arrive as one record,
  // neither lost nor split.
  const std::string texts[] = {"AX=0000 BX=1234", "", std::string(100000, 'x')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    const std::vector<uint8_t> record = buildDebugRecord(4242, 77, text);
    EXPECT_EQ(vmSendDebugRecord(record.data(), record.size(), name), 1);
    auto got = listener.receive(1000);
    // The test must stop here when nothing arrived, since the lines below dereference the
    // optional.
    ASSERT_TRUE(got.has_value());
    // The raw bytes are compared before parsing, so a transport error is told apart from a parser
    // error.
    EXPECT_EQ(*got, record);
    auto parsed = vmParseDebugRecord(got->data(), got->size());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ProcessId, 4242u);
    EXPECT_EQ(parsed->ThreadId, 77u);
    EXPECT_EQ(parsed->Text, text);
  }
  EXPECT_FALSE(listener.receive(10).has_value());  // nothing more waiting
}

TEST(HostDebugSocket, DropsRecordsWithoutBlocking) {
  const std::vector<uint8_t> record = buildDebugRecord(1, 2, "hello");
  EXPECT_EQ(vmSendDebugRecord(record.data(), record.size(), testSocketName("nobody")), 0);

  // A viewer that never reads: once its queue is full, sends fail at once.
  const std::string name = testSocketName("full");
  TVMDebugListener listener;
  ASSERT_TRUE(listener.bind(name));
  // The clock covers the whole loop; a single send that waited for the silent viewer would push it
  // past the limit checked at the end.
  const auto start = std::chrono::steady_clock::now();
  int delivered = 0;
  bool dropped = false;
  // The first refused send ends the loop. The cap of 100000 turns a queue that never fills into a
  // failed check instead of an endless test.
  for (int i = 0; i < 100000 && !dropped; ++i) {
    if (vmSendDebugRecord(record.data(), record.size(), name) != 0)
      ++delivered;
    else
      dropped = true;
  }
  EXPECT_TRUE(dropped);
  // At least one record must have got through, or the refusal would only show that the listener
  // could not be reached.
  EXPECT_GT(delivered, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HostDebugSocket, ParseRejectsBrokenRecords) {
  std::vector<uint8_t> record = buildDebugRecord(1, 2, "abc");
  // The buffer still holds the whole record; only the length passed in makes it short.
  EXPECT_FALSE(vmParseDebugRecord(record.data(), 11).has_value());                 // short header
  EXPECT_FALSE(vmParseDebugRecord(record.data(), record.size() - 1).has_value());  // cut text
  // Growing the vector may move its storage, so data() is asked for again afterwards.
  record.push_back('!');
  EXPECT_FALSE(vmParseDebugRecord(record.data(), record.size()).has_value());  // extra byte
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST(HostPng, EncodesChunksWithValidCrcsAndTheRgbRows) {
  // 3 x 2 pixels taken from a buffer 4 pixels wide: the fourth column must not appear.
  const uint32_t pixels[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00DEAD00,
                             0x00123456, 0x00FFFFFF, 0x00000000, 0x00DEAD00};
  // Width 3, height 2, and 4 pixels from the start of one row to the next.
  const std::vector<uint8_t> png = vmEncodePng(pixels, 3, 2, 4);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GT(png.size(), sizeof signature);
  ASSERT_TRUE(std::equal(signature, signature + 8, png.begin()));

  std::vector<std::string> types;
  std::vector<uint8_t> idat;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = be32(&png[at]);
    // Checked before the body and CRC are read, so a wrong length ends the test instead of reading
    // past the buffer.
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const uint8_t* data = &png[at + 8];
    // A chunk's CRC covers the type and the body but not the length field, so it starts at at + 4
    // and runs for 4 + length bytes: 17 for IHDR.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &png[at + 4], 4 + length);
    EXPECT_EQ(be32(data + length), crc) << type;
    if (type == "IHDR") {
      ASSERT_EQ(length, 13u);
      EXPECT_EQ(be32(data), 3u);
      EXPECT_EQ(be32(data + 4), 2u);
      EXPECT_EQ(data[8], 8);  // bit depth
      EXPECT_EQ(data[9], 2);  // RGB
    }
    if (type == "IDAT") idat.insert(idat.end(), data, data + length);
    types.push_back(type);
    at += 12 + length;
  }
  // The walk must end exactly at the last byte, which rules out trailing data or a partial chunk.
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  // Two rows of one filter byte and nine colour bytes make 20; the spare byte lets a stream that
  // is one too long inflate and then fail the comparison.
  std::vector<uint8_t> raw(2 * (1 + 3 * 3) + 1);
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
  raw.resize(rawSize);
  // Each row opens with filter byte 0 and each pixel follows as red, green, blue: 0x00123456
  // becomes 12 34 56.
  EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0xFF, 0,    0,    0,    0xFF, 0,    0, 0, 0xFF,  //
                                       0, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
}

TEST(HostPng, RefusesEmptyImagesAndReportsWriteErrors) {
  const uint32_t pixel = 0;
  // In turn: no width, a row stride of 0 that is less than the width of 1, and no pixels at all.
  // Each gives an empty result.
  EXPECT_TRUE(vmEncodePng(&pixel, 0, 1, 1).empty());
  EXPECT_TRUE(vmEncodePng(&pixel, 1, 1, 0).empty());
  EXPECT_TRUE(vmEncodePng(nullptr, 1, 1, 1).empty());

  TTempCwd dir;
  std::string error;
  // The folder "missing" is not created, so the file cannot be opened and the writer has to report
  // why.
  EXPECT_FALSE(vmWritePng((dir.Dir / "missing" / "x.png").string(), &pixel, 1, 1, 1, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(vmWritePng((dir.Dir / "x.png").string(), &pixel, 1, 1, 1, &error));
  // A PNG signature alone takes 8 bytes, so a larger file shows that chunks were written after it.
  EXPECT_GT(std::filesystem::file_size(dir.Dir / "x.png"), 8u);
}

}  // namespace
