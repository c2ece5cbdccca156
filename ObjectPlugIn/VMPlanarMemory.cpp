// The 16-colour planes as the processor meets them through the graphics controller (latches,
// read modes 0-1, write modes 0-3) and the sequencer's map mask, and the register ports of the
// sequencer, graphics controller, attribute controller and CRTC that steer them.
#include "ObjectPlugIn/VMPlanarMemory.h"

#include <bit>
#include <cstring>

#include "ObjectPlugIn/VMGraphicsModes.h"

// Only what the 16-colour modes use is modelled. The window is always A000:0000-FFFF, as with
// GC 06h memory map 01, whatever GC 06h holds; odd/even addressing and chain-4 (sequencer 04h,
// GC 05h bit 4, GC 06h bit 1) are kept as register values but change no address, and the CRTC
// write protection of 11h bit 7 is not applied.

namespace {
static_assert(std::has_single_bit(PlaneBytes), "offsets wrap with a mask");
constexpr uint32_t OffsetMask = PlaneBytes - 1;
constexpr uint32_t PlaneWords = PlaneBytes / sizeof(uint64_t);

constexpr uint8_t ReadModeCompare = 0x08;     // GC 05h bit 3: read mode 1
constexpr uint8_t AttributeIndexBits = 0x3F;  // register (bits 0-4), palette address source
constexpr uint8_t AttributeRegisterBits = 0x1F;
constexpr uint8_t PaletteAddressSource = 0x20;
constexpr uint8_t PaletteBits = 0x3F;         // a palette register holds 6 bits
constexpr uint8_t OverscanPaletteIndex = 16;  // where TVMVideoPalette keeps the border
constexpr uint8_t AttributeCount = AcColourSelect + 1;

// Bit `plane` of a per-plane register (set/reset, colour compare, write mode 2's value) as a
// whole byte: FFh when set, 00h when clear.
uint8_t planeBit(uint8_t bits, int32_t plane) {
  return (bits >> plane) & 1 ? 0xFF : 0x00;
}

// The logical function of GC 03h bits 3-4 between the data and a latch.
uint8_t applyFunction(uint8_t function, uint8_t data, uint8_t latch) {
  switch (function & 3) {
    case 1: return data & latch;
    case 2: return data | latch;
    case 3: return data ^ latch;
    default: return data;  // replace
  }
}
}  // namespace

TVMPlanarMemory::TVMPlanarMemory(TVMVideoPalette* palette)
    : FPalette(palette), FPlanes(std::make_unique<uint64_t[]>(PlaneCount * PlaneWords)) {
  reset(TVMPlanarView{}.LineBytes);
}

void TVMPlanarMemory::reset(uint32_t lineBytes) {
  FSequencer = {0x03, 0x01, 0x0F, 0x00, 0x06};  // running, 8-dot clock, all planes, odd/even off
  FGraphics = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF};
  for (std::atomic<uint8_t>& value : FCrtc) value.store(0, std::memory_order_relaxed);
  // Line compare 3FFh: 18h with the overflow bits 07h bit 4 and 09h bit 6.
  FCrtc[CrtcLineCompare].store(0xFF, std::memory_order_relaxed);
  FCrtc[CrtcOverflow].store(0x10, std::memory_order_relaxed);
  FCrtc[CrtcMaxScanLine].store(0x40, std::memory_order_relaxed);
  FCrtc[CrtcOffset].store(static_cast<uint8_t>(lineBytes / 2), std::memory_order_relaxed);
  // 10h graphics, 12h all planes, 13h no panning, 14h colour select 0.
  constexpr std::array<uint8_t, AttributeCount - AcModeControl> Attributes = {0x01, 0x00, 0x0F,
                                                                              0x00, 0x00};
  for (size_t i = 0; i < Attributes.size(); ++i)
    FAttribute[i].store(Attributes[i], std::memory_order_relaxed);
  FSequencerIndex = FGraphicsIndex = FCrtcIndex = 0;
  // A mode set leaves the palette address source set, so that the picture is on.
  FAttributeIndex = PaletteAddressSource;
  FAttributeData = false;
  FLatch = {};
  changed();
}

void TVMPlanarMemory::clearPlanes() {
  for (uint32_t word = 0; word < PlaneCount * PlaneWords; ++word)
    std::atomic_ref<uint64_t>(FPlanes[word]).store(0, std::memory_order_relaxed);
  changed();
}

uint8_t TVMPlanarMemory::read(uint32_t offset) {
  offset &= OffsetMask;
  for (int32_t plane = 0; plane < PlaneCount; ++plane)
    FLatch[plane] = planeAt(plane, offset).load(std::memory_order_relaxed);
  if (!(FGraphics[GcMode] & ReadModeCompare)) return FLatch[FGraphics[GcReadMap] & 3];
  // Read mode 1: a bit is set where the pixel's colour, in the planes that count, is the
  // colour compare.
  const uint8_t compare = FGraphics[GcColourCompare];
  const uint8_t counted = FGraphics[GcColourDontCare];
  uint8_t match = 0xFF;
  for (int32_t plane = 0; plane < PlaneCount; ++plane)
    if ((counted >> plane) & 1) match &= ~(FLatch[plane] ^ planeBit(compare, plane));
  return match;
}

void TVMPlanarMemory::write(uint32_t offset, uint8_t value) {
  offset &= OffsetMask;
  const uint8_t writeMode = FGraphics[GcMode] & 3;
  const uint8_t rotate = FGraphics[GcDataRotate];
  const uint8_t function = (rotate >> 3) & 3;
  const uint8_t rotated = std::rotr(value, rotate & 7);
  const uint8_t setReset = FGraphics[GcSetReset];
  const uint8_t enableSetReset = FGraphics[GcEnableSetReset];
  // Write mode 3 masks with the rotated value as well as with the bit mask.
  const uint8_t mask = writeMode == 3 ? rotated & FGraphics[GcBitMask] : FGraphics[GcBitMask];
  const uint8_t mapMask = FSequencer[SeqMapMask];
  bool moved = false;
  for (int32_t plane = 0; plane < PlaneCount; ++plane) {
    if (!((mapMask >> plane) & 1)) continue;
    const uint8_t latch = FLatch[plane];
    uint8_t result = latch;  // write mode 1: the latches, past function and bit mask
    if (writeMode != 1) {
      uint8_t data;
      switch (writeMode) {
        case 0: data = (enableSetReset >> plane) & 1 ? planeBit(setReset, plane) : rotated; break;
        case 2: data = planeBit(value, plane); break;
        default: data = planeBit(setReset, plane); break;
      }
      result = (applyFunction(function, data, latch) & mask) | (latch & ~mask);
    }
    moved |= planeStore(plane, offset, result);
  }
  if (moved) changed();
}

bool TVMPlanarMemory::readPort(uint16_t port, uint8_t& value) {
  switch (port) {
    case VGAAttributePort: value = FAttributeIndex; return true;
    case VGAAttributeReadPort:
      value = attribute(FAttributeIndex & AttributeRegisterBits);
      return true;
    case VGASequencerIndexPort: value = FSequencerIndex; return true;
    case VGASequencerDataPort: value = sequencer(FSequencerIndex); return true;
    case VGAMiscReadPort: value = FMisc; return true;
    case VGAGraphicsIndexPort: value = FGraphicsIndex; return true;
    case VGAGraphicsDataPort: value = graphics(FGraphicsIndex); return true;
    case VGACrtcIndexPort: value = FCrtcIndex; return true;
    case VGACrtcDataPort: value = crtc(FCrtcIndex); return true;
    default: return false;
  }
}

void TVMPlanarMemory::writePort(uint16_t port, uint8_t value) {
  switch (port) {
    case VGAAttributePort:
      if (FAttributeData)
        setAttribute(FAttributeIndex & AttributeRegisterBits, value);
      else
        FAttributeIndex = value & AttributeIndexBits;
      FAttributeData = !FAttributeData;
      break;
    case VGAMiscWritePort: FMisc = value; break;
    case VGASequencerIndexPort: FSequencerIndex = value; break;
    case VGASequencerDataPort: setSequencer(FSequencerIndex, value); break;
    case VGAGraphicsIndexPort: FGraphicsIndex = value; break;
    case VGAGraphicsDataPort: setGraphics(FGraphicsIndex, value); break;
    case VGACrtcIndexPort: FCrtcIndex = value; break;
    case VGACrtcDataPort: setCrtc(FCrtcIndex, value); break;
    default: break;
  }
}

uint8_t TVMPlanarMemory::sequencer(uint8_t index) const {
  return index < FSequencer.size() ? FSequencer[index] : 0;
}

uint8_t TVMPlanarMemory::graphics(uint8_t index) const {
  return index < FGraphics.size() ? FGraphics[index] : 0;
}

uint8_t TVMPlanarMemory::crtc(uint8_t index) const {
  return index < FCrtc.size() ? FCrtc[index].load(std::memory_order_relaxed) : 0;
}

uint8_t TVMPlanarMemory::attribute(uint8_t index) const {
  if (index < OverscanPaletteIndex || index == AcOverscan) {
    const uint8_t entry = index == AcOverscan ? OverscanPaletteIndex : index;
    return FPalette ? FPalette->paletteRegister(entry) : 0;
  }
  if (index >= AttributeCount) return 0;
  return FAttribute[index - AcModeControl].load(std::memory_order_relaxed);
}

void TVMPlanarMemory::setSequencer(uint8_t index, uint8_t value) {
  if (index < FSequencer.size()) FSequencer[index] = value;
}

void TVMPlanarMemory::setGraphics(uint8_t index, uint8_t value) {
  if (index < FGraphics.size()) FGraphics[index] = value;
}

// The CRTC and the attribute controller move the version only when what view() shows
// changed: the one list of what the picture reads is view() itself.
void TVMPlanarMemory::setCrtc(uint8_t index, uint8_t value) {
  if (index >= FCrtc.size()) return;
  const TVMPlanarView before = view();
  FCrtc[index].store(value, std::memory_order_relaxed);
  if (view() != before) changed();
}

void TVMPlanarMemory::setAttribute(uint8_t index, uint8_t value) {
  // The palette registers and the overscan colour live in the palette, which has its own
  // version.
  if (index < OverscanPaletteIndex) {
    if (FPalette) FPalette->setPaletteRegister(index, value & PaletteBits);
    return;
  }
  if (index == AcOverscan) {
    if (FPalette) FPalette->setPaletteRegister(OverscanPaletteIndex, value);
    return;
  }
  if (index >= AttributeCount) return;
  const TVMPlanarView before = view();
  FAttribute[index - AcModeControl].store(value, std::memory_order_relaxed);
  if (view() != before) changed();
}

uint8_t TVMPlanarMemory::planeByte(int32_t plane, uint32_t offset) const {
  if (plane < 0 || plane >= PlaneCount || offset >= PlaneBytes) return 0;
  return planeAt(plane, offset).load(std::memory_order_relaxed);
}

void TVMPlanarMemory::copyPlanes(uint32_t offset, uint32_t bytes,
                                 uint8_t* const out[PlaneCount]) const {
  for (int32_t plane = 0; plane < PlaneCount; ++plane) {
    uint8_t* to = out[plane];
    uint32_t at = offset & OffsetMask;
    uint32_t left = bytes;
    while (left > 0) {
      // A whole aligned word at a time where one fits; an aligned word never crosses the
      // plane's end. Copied as bytes, so the order in `out` is the planes' own.
      if (at % sizeof(uint64_t) == 0 && left >= sizeof(uint64_t)) {
        const uint64_t word =
            std::atomic_ref<uint64_t>(FPlanes[(plane * PlaneBytes + at) / sizeof(uint64_t)])
                .load(std::memory_order_relaxed);
        std::memcpy(to, &word, sizeof word);
        to += sizeof word;
        at = (at + sizeof word) & OffsetMask;
        left -= sizeof word;
      } else {
        *to++ = planeAt(plane, at).load(std::memory_order_relaxed);
        at = (at + 1) & OffsetMask;
        --left;
      }
    }
  }
}

void TVMPlanarMemory::setPlaneByte(int32_t plane, uint32_t offset, uint8_t value) {
  if (plane < 0 || plane >= PlaneCount || offset >= PlaneBytes) return;
  if (planeStore(plane, offset, value)) changed();
}

TVMPlanarView TVMPlanarMemory::view() const {
  const auto crtcAt = [this](uint8_t index) -> uint32_t {
    return FCrtc[index].load(std::memory_order_relaxed);
  };
  const auto attributeAt = [this](uint8_t index) -> uint8_t {
    return FAttribute[index - AcModeControl].load(std::memory_order_relaxed);
  };
  TVMPlanarView view;
  view.StartAddress = crtcAt(CrtcStartHigh) << 8 | crtcAt(CrtcStartLow);
  view.LineBytes = crtcAt(CrtcOffset) * 2;
  view.LineCompare = crtcAt(CrtcLineCompare) | ((crtcAt(CrtcOverflow) >> 4) & 1) << 8 |
                     ((crtcAt(CrtcMaxScanLine) >> 6) & 1) << 9;
  view.Panning = attributeAt(AcPanning) & 7;
  view.PlaneEnable = attributeAt(AcPlaneEnable) & 0x0F;
  view.PanBelowSplit = !(attributeAt(AcModeControl) & 0x20);
  return view;
}

std::atomic_ref<uint8_t> TVMPlanarMemory::planeAt(int32_t plane, uint32_t offset) const {
  return std::atomic_ref<uint8_t>(reinterpret_cast<uint8_t*>(
      FPlanes.get())[static_cast<uint32_t>(plane) * PlaneBytes + offset]);
}

bool TVMPlanarMemory::planeStore(int32_t plane, uint32_t offset, uint8_t value) {
  const std::atomic_ref<uint8_t> byte = planeAt(plane, offset);
  if (byte.load(std::memory_order_relaxed) == value) return false;
  byte.store(value, std::memory_order_relaxed);
  return true;
}
