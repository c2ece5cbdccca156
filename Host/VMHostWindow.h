// IVMHostWindow: the main window as the screen renderer sees it. The renderer draws into its
// own back buffer and hands finished pixels to the window: a text page as it is, a graphics
// frame to be scaled to the client area. The SDL and Win32 windows and the headless screenshot
// writer implement this, and tests record the calls.
#pragma once

#include <cstdint>

// Pixels are 32-bit 0x00RRGGBB values, rows top to bottom, `stride` pixels from one row to the
// next. Rectangles are in client-area pixels, left/top inclusive, right/bottom exclusive; the
// window ignores the parts that lie outside its client area or the pixels given. Every call comes
// from the user-interface thread (the screen's paint, from the repaint timer or an expose), and
// the drawing calls act on what the window shows: a later call draws over an earlier one.
class IVMHostWindow {
 public:
  virtual ~IVMHostWindow() = default;

  // Moves the window to the top-left corner of the host display and sizes it so that its
  // client area is exactly width x height pixels (the screen asks for the picture's size after
  // a mode set); returns once the window has the new size. The window then asks for a repaint
  // itself, as a resized window does.
  virtual void setClientSize(int32_t width, int32_t height) = 0;

  // The client area's current size in pixels.
  virtual void getClientSize(int32_t& width, int32_t& height) = 0;

  // Shows the top-left width x height pixels of the back buffer at (0, 0) of the client area.
  virtual void present(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) = 0;

  // Shows the back buffer's pixels of one rectangle again, at the same place (used to take the
  // cursor block away); `pixels` and `stride` describe the whole back buffer.
  virtual void presentArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top,
                           int32_t right, int32_t bottom) = 0;

  // Fills a rectangle with one colour (the cursor's white block).
  virtual void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                        uint32_t color) = 0;

  // A graphics frame of width x height pixels, of which rows top (included) to bottom
  // (excluded) changed since the last call: the window keeps the frame and shows it scaled to
  // its client area in the frame's shape, black around it (vmFrameRect), until a present
  // shows a text page again. `pixels` and `stride` describe the whole frame; a frame of a new
  // size comes with all its rows.
  virtual void presentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                            int32_t top, int32_t bottom) = 0;
};
