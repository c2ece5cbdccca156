// The EGA/VGA card's 16-colour side: four 64 KB planes behind A000:0000 and the register files
// that steer the processor's reads and writes of them (sequencer, graphics controller with its
// four latches) and what the picture shows of them (attribute controller, CRTC).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "CPU/VMMemoryWindow.h"

class TVMVideoPalette;

constexpr int32_t PlaneCount = 4;
constexpr uint32_t PlaneBytes = 0x10000;

// Register ports (the CRTC at its colour address).
constexpr uint16_t VGAAttributePort = 0x3C0;      // index, then data, by the flip-flop
constexpr uint16_t VGAAttributeReadPort = 0x3C1;  // data of the indexed register
constexpr uint16_t VGAMiscWritePort = 0x3C2;      // miscellaneous output (write)
constexpr uint16_t VGASequencerIndexPort = 0x3C4;
constexpr uint16_t VGASequencerDataPort = 0x3C5;
constexpr uint16_t VGAMiscReadPort = 0x3CC;  // miscellaneous output (read)
constexpr uint16_t VGAGraphicsIndexPort = 0x3CE;
constexpr uint16_t VGAGraphicsDataPort = 0x3CF;
constexpr uint16_t VGACrtcIndexPort = 0x3D4;
constexpr uint16_t VGACrtcDataPort = 0x3D5;

// Sequencer registers.
constexpr uint8_t SeqReset = 0x00, SeqClocking = 0x01, SeqMapMask = 0x02, SeqCharMap = 0x03,
                  SeqMemoryMode = 0x04;
// Graphics controller registers.
constexpr uint8_t GcSetReset = 0x00, GcEnableSetReset = 0x01, GcColourCompare = 0x02,
                  GcDataRotate = 0x03, GcReadMap = 0x04, GcMode = 0x05, GcMisc = 0x06,
                  GcColourDontCare = 0x07, GcBitMask = 0x08;
// Attribute controller registers after the 16 palette registers.
constexpr uint8_t AcModeControl = 0x10, AcOverscan = 0x11, AcPlaneEnable = 0x12, AcPanning = 0x13,
                  AcColourSelect = 0x14;
// CRTC registers.
constexpr uint8_t CrtcOverflow = 0x07, CrtcMaxScanLine = 0x09, CrtcCursorStart = 0x0A,
                  CrtcCursorEnd = 0x0B, CrtcStartHigh = 0x0C, CrtcStartLow = 0x0D,
                  CrtcCursorHigh = 0x0E, CrtcCursorLow = 0x0F, CrtcOffset = 0x13,
                  CrtcLineCompare = 0x18;

// What the picture needs of the registers, read whole on the UI thread.
struct TVMPlanarView {
  uint32_t StartAddress = 0;     // CRTC 0Ch/0Dh: the plane offset of the top-left pixel's byte
  uint32_t LineBytes = 40;       // CRTC 13h × 2: plane bytes from one line to the next
  uint32_t LineCompare = 0x3FF;  // the scan line after which the picture starts at offset 0
  uint8_t Panning = 0;           // attribute 13h: pixels the picture is shifted left (0-7)
  uint8_t PlaneEnable = 0x0F;    // attribute 12h: planes that reach the palette
  bool PanBelowSplit = true;     // attribute 10h bit 5 clear: the split part pans too
  bool operator==(const TVMPlanarView&) const = default;
};

class TVMPlanarMemory : public TVMMemoryWindow {
 public:
  // `palette` holds the attribute controller's 16 palette registers and the overscan colour
  // (its index 16); not owned, may be null under test.
  explicit TVMPlanarMemory(TVMVideoPalette* palette = nullptr);

  // Every register as after a mode set of a 16-colour mode: map mask 0Fh, memory mode 06h,
  // write mode 0, read mode 0, rotate 0 (replace), bit mask FFh, set/reset and its enable 0,
  // colour don't care 0Fh, misc 05h, plane enable 0Fh, start 0, offset `lineBytes` / 2,
  // line compare 3FFh, panning 0. Planes are left as they are.
  void reset(uint32_t lineBytes);
  // All four planes to 0.
  void clearPlanes();

  // The processor's view, `offset` from A000:0000 (0 to FFFFh):
  // a read loads the four latches from the planes, then returns read mode 0 (the plane of the
  // read map select) or read mode 1 (colour compare against the latches);
  // a write goes through the write mode (0-3) with rotate, function, set/reset, bit mask and
  // the latches, into the planes the map mask enables.
  uint8_t read(uint32_t offset);
  void write(uint32_t offset, uint8_t value);
  uint8_t windowRead(uint32_t offset) override { return read(offset); }
  void windowWrite(uint32_t offset, uint8_t value) override { write(offset, value); }

  // The register ports above. readPort answers 3C0h (the attribute index), 3C1h, 3C4h/3C5h,
  // 3CCh, 3CEh/3CFh and 3D4h/3D5h (false for any other port); writePort takes 3C0h, 3C2h,
  // 3C4h/3C5h, 3CEh/3CFh and 3D4h/3D5h. The attribute flip-flop is reset by resetFlipFlop (a read
  // of 3DAh).
  bool readPort(uint16_t port, uint8_t& value);
  void writePort(uint16_t port, uint8_t value);
  void resetFlipFlop() { FAttributeData = false; }

  // Register files by index, for the BIOS and for tests.
  uint8_t sequencer(uint8_t index) const;
  uint8_t graphics(uint8_t index) const;
  uint8_t crtc(uint8_t index) const;
  uint8_t attribute(uint8_t index) const;  // 10h-14h; 0-0Fh from the palette
  void setSequencer(uint8_t index, uint8_t value);
  void setGraphics(uint8_t index, uint8_t value);
  void setCrtc(uint8_t index, uint8_t value);
  void setAttribute(uint8_t index, uint8_t value);
  uint8_t latch(int32_t plane) const { return FLatch[plane & 3]; }

  // Any thread: one plane byte (0 outside the plane), and `bytes` bytes of every plane from
  // plane offset `offset` on (wrapping at the plane's end) into out[plane]. Relaxed atomic
  // reads: the processor thread may be writing.
  uint8_t planeByte(int32_t plane, uint32_t offset) const;
  void copyPlanes(uint32_t offset, uint32_t bytes, uint8_t* const out[PlaneCount]) const;
  // Direct plane writes for the BIOS (pixels, glyphs, scrolling), past every register.
  void setPlaneByte(int32_t plane, uint32_t offset, uint8_t value);
  // The registers the picture depends on, and a counter that moves whenever one of them or
  // a plane byte changed.
  TVMPlanarView view() const;
  uint32_t version() const { return FVersion.load(std::memory_order_acquire); }

 private:
  // Only the processor thread changes anything, so the counter needs no read-modify-write; the
  // release store publishes the plane bytes and registers stored before it.
  void changed() {
    FVersion.store(FVersion.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  std::atomic_ref<uint8_t> planeAt(int32_t plane, uint32_t offset) const;
  // Stores one plane byte; true when it differed.
  bool planeStore(int32_t plane, uint32_t offset, uint8_t value);

  TVMVideoPalette* FPalette = nullptr;
  // The planes, plane after plane, held in 8-byte words so that copyPlanes can read them a word
  // at a time; every access, byte or word, goes through an atomic view.
  std::unique_ptr<uint64_t[]> FPlanes;
  std::array<uint8_t, PlaneCount> FLatch{};
  // Sequencer and graphics controller: the processor thread alone uses them.
  std::array<uint8_t, 5> FSequencer{};
  std::array<uint8_t, 9> FGraphics{};
  // CRTC and attribute controller 10h-14h: view() reads them on the UI thread.
  std::array<std::atomic<uint8_t>, CrtcLineCompare + 1> FCrtc{};
  std::array<std::atomic<uint8_t>, 5> FAttribute{};  // 11h unused: the overscan is the palette's
  uint8_t FMisc = 0x63;
  uint8_t FSequencerIndex = 0, FGraphicsIndex = 0, FCrtcIndex = 0, FAttributeIndex = 0;
  bool FAttributeData = false;  // the flip-flop: the next 3C0h write is data
  std::atomic<uint32_t> FVersion{0};
};
