// TVMVGACard: the text-mode video adapter. Serves INT 10h and owns the 8 display pages at
// B800:0000; the screen renderer reads the active page through getCharAt/getAttributeAt.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "VMClassDevice.h"

class TVMScreen;

struct TVMCursor {
  int32_t Column = 0;
  int32_t Row = 0;
  int32_t StartLine = 0;  // first scan line of the cursor block, 0 to 15
  int32_t EndLine = 0;    // last scan line
};

constexpr int32_t VGAPageCount = 8;
constexpr int32_t VGACellWidth = 10;   // pixels
constexpr int32_t VGACellHeight = 16;  // pixels
constexpr uint32_t VGAVideoMemory = 0xB8000;
constexpr int32_t VGACursorTypeAddr = 0x460;
constexpr int32_t VGACursorPosAddr = 0x450;  // + 2 × page

class TVMVGACard : public TVMDevice {
 public:
  TVMVGACard();

  // Links card and screen both ways; called before the card is attached to the board.
  void setScreen(TVMScreen* screen);

  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;

  // Cells of the active page, read by the screen on the UI thread; 0 outside the page.
  uint8_t getCharAt(int32_t column, int32_t row) const;
  uint8_t getAttributeAt(int32_t column, int32_t row) const;
  // The cursor of a page (0 to 7), read whole; safe from the UI thread. A page of 8 or
  // more reads as an all-zero cursor.
  TVMCursor getCursor(uint8_t page) const;

  // Fields the screen reads from the UI thread while the processor thread changes them.
  std::atomic<uint8_t> FDisplayMode{0};
  std::atomic<bool> FReady{false};
  uint8_t* FVideoMemory = nullptr;
  std::atomic<uint8_t> FActivePage{0};
  std::atomic<int32_t> FColumns{80};
  std::atomic<int32_t> FRows{25};
  std::atomic<uint32_t> FServiceCount{0};
  TVMScreen* FVMScreen = nullptr;

 private:
  // One atomic word per cursor field, so a repaint never reads a torn value.
  struct TAtomicCursor {
    std::atomic<int32_t> Column{0}, Row{0}, StartLine{0}, EndLine{0};
  };

  // Returns false (the failure: reported, processor halted) for a mode not in the table.
  bool setDispalyMode(uint8_t mode);
  void clearPage();
  void writeString(const std::string& text, uint8_t attribute, int32_t column, int32_t row,
                   uint8_t page);
  void scrollPageUp();
  void scrollWindow(bool up);

  // Video memory is read by the screen on the UI thread: every access of the card goes
  // through these byte-wide atomic views (offsets from B800:0000).
  uint8_t videoByte(int32_t offset) const;
  uint8_t activeCellByte(int32_t column, int32_t row, int32_t which) const;
  void setVideoByte(int32_t offset, uint8_t value);
  int32_t cellOffset(int32_t page, int32_t column, int32_t row) const;

  std::array<TAtomicCursor, VGAPageCount> FCursors;
};
