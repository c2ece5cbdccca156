// Placeholder renderer: keeps the cell size until the real back-buffer renderer lands.
#include "ObjectPlugIn/VMClassScreen.h"

TVMScreen::TVMScreen() { FName = "VMScreen"; }
TVMScreen::~TVMScreen() = default;
void TVMScreen::setTextMode(int32_t cellWidth, int32_t cellHeight) {
  FCellWidth = cellWidth;
  FCellHeight = cellHeight;
}
void TVMScreen::refresh() { paint(); }
void TVMScreen::paint() {}
void TVMScreen::drawCursor() {}
