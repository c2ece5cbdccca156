// The text a picture shows, for the front ends that read the screen as text (headless --until
// and --screen): a text mode's cells, or the characters the BIOS drew in a graphics mode,
// recognised from the picture's pixels in the mode's font.
#pragma once

#include <string>
#include <vector>

#include "ObjectPlugIn/VMPicture.h"

// The picture's rows as screen bytes (CP437), Columns a row, character 0 as a space. In a
// graphics mode each glyph cell (8 pixels wide, the mode's glyph height high) reads as the
// lowest character whose glyph sets exactly the cell's non-zero pixels, else as a space. No
// rows before the card is ready.
std::vector<std::string> vmPictureRows(const TVMPicture& picture);
