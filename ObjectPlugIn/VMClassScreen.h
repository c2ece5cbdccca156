// TVMScreen: draws the video card's active page into a back buffer, copies it to the main
// window and draws the blinking block cursor. Not a device: it serves no interrupt.
#pragma once

#include <cstdint>

#include "VMClassHardware.h"

class TVMVGACard;

class TVMScreen : public TVMHardware {
 public:
  TVMScreen();
  ~TVMScreen() override;

  // The card's cell size changed (always 10 x 16); resizes the window to the page.
  void setTextMode(int32_t cellWidth, int32_t cellHeight);
  // Forces a full redraw of the back buffer, then paints.
  void refresh();
  void paint();
  void drawCursor();

  TVMVGACard* FVMVGACard = nullptr;
  int32_t FCellWidth = 10;
  int32_t FCellHeight = 16;
};
