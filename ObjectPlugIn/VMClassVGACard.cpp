// The video card's INT 10h services: text and graphics modes, cursors, pages, teletype and string
// output and window scrolling, pixels, palettes and the DAC, by editing guest memory or, in the
// 16-colour modes, the planes; and the card's ports. Every cell or pixel a service reads or writes
// lies on the screen, whatever cursor, window or count the guest passes.
#include "ObjectPlugIn/VMClassVGACard.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMMem.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "VMClassMainBoard.h"

namespace {
constexpr uint8_t BlankChar = 0x20;
constexpr uint8_t PlainAttribute = 0x0F;  // service 0Ah: bright white on black
constexpr const char* UnhandledModeText = "setDispalyMode Unhandle the Display mode";

constexpr uint8_t KeepMemoryBit = 0x80;    // AL bit 7 of service 00h
constexpr int32_t PaletteBlockBytes = 17;  // services 1002h/1009h: 16 palette registers, border
constexpr uint8_t OverscanIndex = 16;      // the border colour among FPalette's registers

// Data-area bytes a VGA keeps: 256 KB and the BIOS active (with bit 7 from the last mode set),
// and the switches and feature bits service 1210h reports.
constexpr uint8_t ModeInfo = 0x60;
constexpr uint8_t Switches = 0x09;

// Attribute mode control: bit 0 graphics, 1 monochrome, 2 line graphics, 3 blink, 6 256-colour
// pixels, 7 palette bits 4-5 from the colour select.
constexpr uint8_t AcBlink = 0x08, AcColourPages = 0x80;

// Palette registers as a VGA BIOS loads them for the 16-colour modes: the 200-line modes send
// the 16 colours to the CGA entries (intensity in bit 4), the 350- and 480-line ones to the EGA's
// rgbRGB entries; mode 0Fh shows black, video (08h) and intensified video (18h), mode 11h black
// and white.
constexpr uint8_t CgaPaletteRegisters[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
constexpr uint8_t EgaPaletteRegisters[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
constexpr uint8_t MonoPaletteRegisters[16] = {0x00, 0x08, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00,
                                              0x00, 0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00};
constexpr uint8_t TwoColourPaletteRegisters[16] = {0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
                                                   0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};
}  // namespace

TVMVGACard::TVMVGACard() {
  FName = "VMVGACard";
}

void TVMVGACard::setScreen(TVMScreen* screen) {
  FVMScreen = screen;
  if (screen != nullptr) screen->FVMVGACard = this;
}

void TVMVGACard::initDevice() {
  FActivePage.store(0);
  FVideoMemory = FVMMemory + VGAVideoMemory;
  for (TAtomicCursor& cursor : FCursors) {
    cursor.Column.store(0);
    cursor.Row.store(0);
    cursor.StartLine.store(0);
    cursor.EndLine.store(0);
  }
  FCursors[0].Row.store(5);
  FCursors[0].StartLine.store(6);
  FCursors[0].EndLine.store(7);
  FMode = findVideoMode(0x03);
  loadAttributes(*FMode);
  storeFonts(FVMMemory);
  FVMMainBoard->claimPorts(
      this, {VGAAttributePort, VGAAttributeReadPort, VGAMiscWritePort, VGASequencerIndexPort,
             VGASequencerDataPort, VGAMiscReadPort, VGAGraphicsIndexPort, VGAGraphicsDataPort,
             VGACrtcIndexPort, VGACrtcDataPort, VGADacReadIndexPort, VGADacWriteIndexPort,
             VGADacDataPort, VGAColourSelectPort, VGAInputStatusPort});
  FVMCPU->setMemoryWindow(nullptr, 0, 0);
  FColumns.store(80);
  FRows.store(25);
  if (FVMScreen != nullptr) FVMScreen->setTextMode(VGACellWidth, VGACellHeight);
  FDisplayMode.store(3);
  FServiceCount.store(0);
  for (int32_t i = 0; i < 4096; ++i) setVideoByte(i, 0);
  writeDataArea();
  FVMMainBoard->writeByte(VGAModeInfoAddr, ModeInfo);
  setCrtcStart(0);
  const TVMCursor cursor = getCursor(0);
  FPlanes.setCrtc(CrtcCursorStart, static_cast<uint8_t>(cursor.StartLine));
  FPlanes.setCrtc(CrtcCursorEnd, static_cast<uint8_t>(cursor.EndLine));
  showCursorInCrtc();
  FReady.store(true, std::memory_order_release);
}

void TVMVGACard::getINTs(TArrINT& list) {
  list = {0x10};
}

void TVMVGACard::serveINT(uint8_t /*vector*/) {
  TVMRegister& r = FVMCPU->FVMRegister;
  switch (r.ah) {
    case 0x00:  // set display mode
      if (!setDispalyMode(r.al)) return;
      break;
    case 0x01:  // set cursor shape
      for (TAtomicCursor& cursor : FCursors) {
        cursor.StartLine.store(r.ch & 0x0F);
        cursor.EndLine.store(r.cl & 0x0F);
      }
      FVMMainBoard->writeWord(VGACursorTypeAddr, r.cx);
      FPlanes.setCrtc(CrtcCursorStart, r.ch & 0x3F);  // bit 5: cursor off
      FPlanes.setCrtc(CrtcCursorEnd, r.cl & 0x1F);
      break;
    case 0x02:  // set cursor position
      if (isPage(r.bh)) setCursorPosition(r.bh, r.dl, r.dh);
      break;
    case 0x03:  // get cursor position and shape
      if (isPage(r.bh)) {
        const TVMCursor cursor = getCursor(r.bh);
        r.ch = static_cast<uint8_t>(cursor.StartLine);
        r.cl = static_cast<uint8_t>(cursor.EndLine);
        r.dh = static_cast<uint8_t>(cursor.Row);
        r.dl = static_cast<uint8_t>(cursor.Column);
      }
      break;
    case 0x05:  // select active page: the CRTC starts the picture at the page
      if (isPage(r.al)) {
        FActivePage.store(r.al);
        if (inPlanar())
          setCrtcStart(static_cast<uint16_t>(pageOffset(*FMode, r.al)));
        else if (!inGraphics())
          setCrtcStart(static_cast<uint16_t>(r.al * FMode->PageBytes / 2));
        showCursorInCrtc();
        writeDataArea();
      }
      break;
    case 0x06:  // scroll window up
      scrollWindow(true);
      break;
    case 0x07:  // scroll window down
      scrollWindow(false);
      break;
    case 0x08:  // read character and attribute at cursor; off the page both read as 0
      // In a graphics mode: the character whose glyph the cell shows, on page BH of a planar
      // mode or on the one page of the others.
      if (inPlanar()) {
        if (isPage(r.bh)) {
          const TVMCursor cursor = getCursor(r.bh);
          r.al = readGlyph(FPlanes, *FMode, r.bh, cursor.Column, cursor.Row);
          r.ah = 0;
        }
      } else if (inGraphics()) {
        const TVMCursor cursor = getCursor(0);
        r.al = readGlyph(FVMMemory, *FMode, cursor.Column, cursor.Row);
        r.ah = 0;
      } else if (isPage(r.bh)) {
        const TVMCursor cursor = getCursor(r.bh);
        const bool on = onPage(cursor.Column, cursor.Row);
        const int32_t offset = on ? cellOffset(r.bh, cursor.Column, cursor.Row) : 0;
        r.al = on ? videoByte(offset) : 0;
        r.ah = on ? videoByte(offset + 1) : 0;
      }
      break;
    case 0x09:  // write character and attribute
    case 0x0A:  // write character (attribute 0Fh)
      // In a graphics mode BL is the colour for both services, bit 7 XORing the glyph in; the
      // planar modes draw on page BH, the others on their one page.
      if (inGraphics() && !inPlanar()) {
        const TVMCursor cursor = getCursor(0);
        writeString(std::string(r.cx, static_cast<char>(r.al)), r.bl, cursor.Column, cursor.Row, 0,
                    TAtLastCell::Stay);
      } else if (isPage(r.bh)) {
        const uint8_t attribute = r.ah == 0x09 || inPlanar() ? r.bl : PlainAttribute;
        const TVMCursor cursor = getCursor(r.bh);
        writeString(std::string(r.cx, static_cast<char>(r.al)), attribute, cursor.Column,
                    cursor.Row, r.bh, TAtLastCell::Stay);
      }
      break;
    case 0x0B:  // set colour palette: BH = 0 background (and intensity), BH = 1 palette
      if (r.bh == 0)
        setColourSelect(static_cast<uint8_t>((FPalette.colourSelect() & 0xE0) | (r.bl & 0x1F)));
      else if (r.bh == 1)
        setColourSelect(
            static_cast<uint8_t>((FPalette.colourSelect() & 0xDF) | ((r.bl & 0x01) << 5)));
      break;
    case 0x0C:  // write pixel: AL colour (CGA, planar: bit 7 XORs), CX column, DX row
      // Planar modes: on page BH.
      if (inPlanar()) {
        if (isPage(r.bh)) writePixel(FPlanes, *FMode, r.bh, r.cx, r.dx, r.al);
      } else if (inGraphics()) {
        writePixel(FVMMemory, *FMode, r.cx, r.dx, r.al);
      }
      break;
    case 0x0D:  // read pixel: CX column, DX row; AL colour. Planar modes: on page BH
      if (inPlanar()) {
        if (isPage(r.bh)) r.al = readPixel(FPlanes, *FMode, r.bh, r.cx, r.dx);
      } else if (inGraphics()) {
        r.al = readPixel(FVMMemory, *FMode, r.cx, r.dx);
      }
      break;
    case 0x0E: {  // teletype output: one character; the guest's CX is not touched
      // A page number past the mode's pages (leftover bits in BH) means the active page; the
      // CGA modes and 13h have only page 0.
      const bool onePage = inGraphics() && !inPlanar();
      const uint8_t page = onePage ? 0 : isPage(r.bh) ? r.bh : FActivePage.load();
      const TVMCursor cursor = getCursor(page);
      writeString(std::string(1, static_cast<char>(r.al)), r.bl, cursor.Column, cursor.Row, page,
                  TAtLastCell::WrapAndScroll);
      break;
    }
    case 0x0F:  // get display mode
      r.ah = static_cast<uint8_t>(FColumns.load());
      r.al = FDisplayMode.load();
      r.bh = FActivePage.load();
      break;
    case 0x10:  // palette registers and DAC
      serveColourRegisters();
      break;
    case 0x11:  // character generator: only AL = 30h, get font information
      if (r.al == 0x30) {
        switch (r.bh) {
          case 0x00:  // the vector of interrupt 1Fh
            r.bp = FVMMainBoard->readWord(0x7C);
            r.es = FVMMainBoard->readWord(0x7E);
            break;
          case 0x01:  // the vector of interrupt 43h
            r.bp = FVMMainBoard->readWord(0x10C);
            r.es = FVMMainBoard->readWord(0x10E);
            break;
          case 0x02:  // the 8x14 font
            r.bp = Font8x14Offset;
            r.es = FontSegment;
            break;
          case 0x03:  // the 8x8 font
            r.bp = Font8x8Offset;
            r.es = FontSegment;
            break;
          case 0x04:  // the upper half of the 8x8 font
            r.bp = Font8x8UpperOffset;
            r.es = FontSegment;
            break;
          case 0x06:  // the 8x16 font
            r.bp = Font8x16Offset;
            r.es = FontSegment;
            break;
          default:  // the 9-dot alternates (BH = 5, 7): none
            break;
        }
        r.cx = static_cast<uint16_t>(glyphHeight(*FMode));  // the height of the font on screen
        r.dl = static_cast<uint8_t>(FRows.load() - 1);
      }
      break;
    case 0x12:  // alternate select: only BL = 10h, get configuration
      // Colour, 256 KB, no feature bits, and the switch settings a VGA reports.
      if (r.bl == 0x10) {
        r.bh = 0;
        r.bl = 3;
        r.cx = 0x0009;
      }
      break;
    case 0x13:  // write string
      if (isPage(r.bh)) {
        std::string text;
        for (uint32_t i = 0; i < r.cl; ++i) {
          // The offset wraps within the segment, as the guest's own ES:BP addressing does.
          const uint8_t ch = FVMMemory[r.es * 16 + static_cast<uint16_t>(r.bp + i)];
          if (ch == 0) break;
          text.push_back(static_cast<char>(ch));
        }
        writeString(text, r.bl, r.dl, r.dh, r.bh, TAtLastCell::WrapAndScroll);
      }
      break;
    case 0x1A:  // display combination: only AL = 0, read
      if (r.al == 0x00) {
        r.al = 0x1A;
        r.bh = 0;
        r.bl = 8;
      }
      break;
    default:  // light pen and other services: accepted, no effect
      break;
  }
  FServiceCount.fetch_add(1, std::memory_order_release);
}

void TVMVGACard::serveColourRegisters() {
  TVMRegister& r = FVMCPU->FVMRegister;
  // Tables at ES:DX: the offset wraps within the segment, as the guest's addressing does.
  auto tableByte = [&](int32_t i) -> uint8_t& {
    return FVMMemory[r.es * 16 + static_cast<uint16_t>(r.dx + i)];
  };
  switch (r.al) {
    case 0x00:  // set one palette register: BL register, BH value
      if (r.bl < 16) FPalette.setPaletteRegister(r.bl, r.bh & 0x3F);
      break;
    case 0x01:  // set the border (overscan) colour: BH
      FPalette.setPaletteRegister(OverscanIndex, r.bh & 0x3F);
      break;
    case 0x02:  // set all palette registers and the border from the 17 bytes at ES:DX
      for (int32_t i = 0; i < PaletteBlockBytes; ++i)
        FPalette.setPaletteRegister(static_cast<uint8_t>(i), tableByte(i) & 0x3F);
      break;
    case 0x03: {  // toggle blink or intensity: BL = 0 bright backgrounds, 1 blinking
      const uint8_t modeControl = FPlanes.attribute(AcModeControl);
      if (r.bl == 0)
        FPlanes.setAttribute(AcModeControl, modeControl & ~AcBlink);
      else if (r.bl == 1)
        FPlanes.setAttribute(AcModeControl, modeControl | AcBlink);
      break;
    }
    case 0x07:  // read one palette register: BL register; BH value
      if (r.bl < 16) r.bh = FPalette.paletteRegister(r.bl);
      break;
    case 0x08:  // read the border colour into BH
      r.bh = FPalette.paletteRegister(OverscanIndex);
      break;
    case 0x09:  // read all palette registers and the border into the 17 bytes at ES:DX
      for (int32_t i = 0; i < PaletteBlockBytes; ++i)
        tableByte(i) = FPalette.paletteRegister(static_cast<uint8_t>(i));
      break;
    case 0x10:  // set one DAC register: BX index, DH red, CH green, CL blue
      FPalette.setDac(r.bl, {static_cast<uint8_t>(r.dh & 0x3F), static_cast<uint8_t>(r.ch & 0x3F),
                             static_cast<uint8_t>(r.cl & 0x3F)});
      break;
    case 0x12:  // set CX DAC registers from BX on from the R, G, B triples at ES:DX
      for (int32_t i = 0; i < r.cx && r.bx + i < 256; ++i)
        FPalette.setDac(static_cast<uint8_t>(r.bx + i),
                        {static_cast<uint8_t>(tableByte(3 * i) & 0x3F),
                         static_cast<uint8_t>(tableByte(3 * i + 1) & 0x3F),
                         static_cast<uint8_t>(tableByte(3 * i + 2) & 0x3F)});
      break;
    case 0x15: {  // read one DAC register: BX index; DH red, CH green, CL blue
      const TVMDacColour colour = FPalette.dac(r.bl);
      r.dh = colour.Red;
      r.ch = colour.Green;
      r.cl = colour.Blue;
      break;
    }
    case 0x13: {  // select colour page: BL = 0 paging mode BH (0: 4 of 64, 1: 16 of 16), 1 page BH
      const uint8_t modeControl = FPlanes.attribute(AcModeControl);
      if (r.bl == 0)
        FPlanes.setAttribute(
            AcModeControl, r.bh == 0 ? modeControl & ~AcColourPages : modeControl | AcColourPages);
      else if (r.bl == 1)
        FPlanes.setAttribute(AcColourSelect,
                             (modeControl & AcColourPages) != 0 ? r.bh & 0x0F : (r.bh & 0x03) << 2);
      break;
    }
    case 0x17:  // read CX DAC registers from BX on into the triples at ES:DX
      for (int32_t i = 0; i < r.cx && r.bx + i < 256; ++i) {
        const TVMDacColour colour = FPalette.dac(static_cast<uint8_t>(r.bx + i));
        tableByte(3 * i) = colour.Red;
        tableByte(3 * i + 1) = colour.Green;
        tableByte(3 * i + 2) = colour.Blue;
      }
      break;
    case 0x1A: {  // read colour page state: BL paging mode, BH page
      const bool sixteen = (FPlanes.attribute(AcModeControl) & AcColourPages) != 0;
      const uint8_t select = FPlanes.attribute(AcColourSelect);
      r.bl = sixteen ? 1 : 0;
      r.bh = static_cast<uint8_t>(sixteen ? select & 0x0F : (select >> 2) & 0x03);
      break;
    }
    default:  // other palette functions: no effect
      break;
  }
}

void TVMVGACard::setColourSelect(uint8_t value) {
  FPalette.setColourSelect(value);
  FVMMainBoard->writeByte(VGAColourSelectAddr, value);
}

bool TVMVGACard::readPort(uint16_t port, uint8_t& value) {
  switch (port) {
    case VGADacReadIndexPort: value = FPalette.dacState(); return true;
    case VGADacWriteIndexPort: value = FPalette.dacWriteIndex(); return true;
    case VGADacDataPort: value = FPalette.readDacData(); return true;
    case VGAInputStatusPort:  // also sends the next 3C0h write to the attribute index
      FPlanes.resetFlipFlop();
      value = vgaInputStatus(FVMMainBoard->FTime.now());
      return true;
    case VGAColourSelectPort: return false;  // write only
    default: return FPlanes.readPort(port, value);
  }
}

void TVMVGACard::writePort(uint16_t port, uint8_t value) {
  switch (port) {
    case VGADacReadIndexPort: FPalette.writeDacReadIndex(value); break;
    case VGADacWriteIndexPort: FPalette.writeDacWriteIndex(value); break;
    case VGADacDataPort: FPalette.writeDacData(value); break;
    case VGAColourSelectPort: setColourSelect(value); break;
    case VGAInputStatusPort: break;  // takes no output
    case VGACrtcDataPort:
      FPlanes.writePort(port, value);
      followCrtcCursor();
      break;
    default: FPlanes.writePort(port, value); break;
  }
}

void TVMVGACard::setCrtcStart(uint16_t start) {
  FPlanes.setCrtc(CrtcStartHigh, static_cast<uint8_t>(start >> 8));
  FPlanes.setCrtc(CrtcStartLow, static_cast<uint8_t>(start));
}

void TVMVGACard::showCursorInCrtc() {
  if (inGraphics()) return;
  const uint8_t page = FActivePage.load();
  const TVMCursor cursor = getCursor(page);
  const int32_t location =
      page * FMode->PageBytes / 2 + cursor.Row * FColumns.load() + cursor.Column;
  FPlanes.setCrtc(CrtcCursorHigh, static_cast<uint8_t>(location >> 8));
  FPlanes.setCrtc(CrtcCursorLow, static_cast<uint8_t>(location));
}

void TVMVGACard::followCrtcCursor() {
  if (inGraphics()) return;
  uint8_t index = 0;
  if (!FPlanes.readPort(VGACrtcIndexPort, index)) return;
  switch (index) {
    case CrtcCursorStart:
    case CrtcCursorEnd: {  // the shape, of every page's cursor as service 01h sets it
      const uint8_t start = FPlanes.crtc(CrtcCursorStart), end = FPlanes.crtc(CrtcCursorEnd);
      for (TAtomicCursor& cursor : FCursors) {
        cursor.StartLine.store(start & 0x0F);
        cursor.EndLine.store(end & 0x0F);
      }
      FVMMainBoard->writeWord(VGACursorTypeAddr, static_cast<uint16_t>(start << 8 | end));
      break;
    }
    case CrtcCursorHigh:
    case CrtcCursorLow: {  // the location, in cells from the start of video memory
      // A location before the active page (halfway through a two-byte move, say) or past row
      // 255 of it is not one the cursor record can hold; it waits for the next write.
      const uint8_t page = FActivePage.load();
      const int32_t location = FPlanes.crtc(CrtcCursorHigh) << 8 | FPlanes.crtc(CrtcCursorLow);
      const int32_t cell = location - page * FMode->PageBytes / 2;
      const int32_t columns = FColumns.load();
      if (cell >= 0 && cell / columns <= 0xFF)
        setCursorPosition(page, cell % columns, cell / columns);
      break;
    }
    default: break;
  }
}

bool TVMVGACard::setDispalyMode(uint8_t modeByte) {
  const auto number = static_cast<uint8_t>(modeByte & ~KeepMemoryBit);
  if (const TVMVideoMode* mode = findVideoMode(number)) {
    const bool keep = (modeByte & KeepMemoryBit) != 0;
    FMode = mode;
    FColumns.store(mode->Columns);
    FRows.store(mode->Rows);
    if (FVMScreen != nullptr) {
      if (isGraphics(*mode))
        FVMScreen->setGraphicsMode();
      else
        FVMScreen->setTextMode(VGACellWidth, VGACellHeight);
    }
    // Memory is cleared before the screen sees the new mode, and the registers, the DAC, the
    // palette registers and the colour select start afresh, as a video BIOS loads them. The
    // planar modes' memory is the planes, which the processor reaches through a window; every
    // other mode's is plain guest memory.
    if (isPlanar(*mode)) {
      FPlanes.reset(static_cast<uint32_t>(lineBytes(*mode)));
      if (!keep) FPlanes.clearPlanes();
      FVMCPU->setMemoryWindow(&FPlanes, mode->Memory, static_cast<uint32_t>(mode->MemoryBytes));
    } else {
      if (!keep) {
        if (isGraphics(*mode))
          clearVideoMemory(FVMMemory, *mode);
        else
          fillVideo(0, VGAVideoBytes);
      }
      setCrtcStart(0);
      FVMCPU->setMemoryWindow(nullptr, 0, 0);
    }
    loadAttributes(*mode);
    FDisplayMode.store(number);
    // Page 0 becomes active and every cursor goes home; the shapes stay.
    FActivePage.store(0);
    for (uint8_t page = 0; page < VGAPageCount; ++page) setCursorPosition(page, 0, 0);
    writeDataArea();
    FVMMainBoard->writeByte(VGAModeInfoAddr, keep ? ModeInfo | KeepMemoryBit : ModeInfo);
    return true;
  }
  writeLog(LogUnhandled, UnhandledModeText);
  showMessage(UnhandledModeText);
  // The service never returns to the guest: the processor stops before the next instruction.
  FVMCPU->haltOnUnhandled();
  return false;
}

void TVMVGACard::loadAttributes(const TVMVideoMode& mode) {
  FPalette.reset(mode.ColourSelect);
  uint8_t modeControl = 0x01;  // graphics
  uint8_t planeEnable = 0x0F;
  switch (mode.Kind) {
    case TVMVideoKind::Text: modeControl = mode.Mode == 0x07 ? 0x0E : 0x0C; break;
    case TVMVideoKind::Vga256: modeControl = 0x41; break;
    case TVMVideoKind::Planar: {
      const uint8_t* registers = EgaPaletteRegisters;
      std::array<TVMDacColour, 64> dac = egaDacColours();
      if (mode.Height == 200) {
        registers = CgaPaletteRegisters;
        dac = cgaDacColours();
      } else if (mode.Mode == 0x0F) {  // planes 0 (video) and 2 (intensity), blinking
        registers = MonoPaletteRegisters;
        dac = monoDacColours();
        modeControl = 0x0B;
        planeEnable = 0x05;
      } else if (mode.Mode == 0x11) {
        registers = TwoColourPaletteRegisters;
      }
      for (uint8_t i = 0; i < 16; ++i) FPalette.setPaletteRegister(i, registers[i]);
      for (int32_t i = 0; i < 256; ++i)
        FPalette.setDac(static_cast<uint8_t>(i), i < 64 ? dac[i] : TVMDacColour{});
      break;
    }
    case TVMVideoKind::Cga4:
    case TVMVideoKind::Cga2: break;
  }
  FPlanes.setAttribute(AcModeControl, modeControl);
  FPlanes.setAttribute(AcPlaneEnable, planeEnable);
  FPlanes.setAttribute(AcColourSelect, 0);
}

void TVMVGACard::writeDataArea() {
  const int32_t pageBytes = FMode->PageBytes;
  const uint8_t page = FActivePage.load();
  FVMMainBoard->writeByte(VGAModeAddr, FDisplayMode.load());
  FVMMainBoard->writeWord(VGAColumnsAddr, static_cast<uint16_t>(FColumns.load()));
  FVMMainBoard->writeWord(VGAPageSizeAddr, static_cast<uint16_t>(pageBytes));
  FVMMainBoard->writeWord(VGAPageOffsetAddr, static_cast<uint16_t>(page * pageBytes));
  FVMMainBoard->writeByte(VGAActivePageAddr, page);
  FVMMainBoard->writeWord(VGACrtcPortAddr, VGACrtcIndexPort);
  FVMMainBoard->writeByte(VGARowsAddr, static_cast<uint8_t>(FRows.load() - 1));
  FVMMainBoard->writeWord(VGACharHeightAddr, static_cast<uint16_t>(glyphHeight(*FMode)));
  FVMMainBoard->writeByte(VGASwitchesAddr, Switches);
  FVMMainBoard->writeByte(VGAColourSelectAddr, FPalette.colourSelect());
}

void TVMVGACard::setCursorPosition(uint8_t page, int32_t column, int32_t row) {
  FCursors[page].Column.store(column);
  FCursors[page].Row.store(row);
  FVMMainBoard->writeWord(VGACursorPosAddr + 2 * page,
                          static_cast<uint16_t>((row & 0xFF) << 8 | (column & 0xFF)));
  if (page == FActivePage.load()) showCursorInCrtc();
}

bool TVMVGACard::onPage(int32_t column, int32_t row) const {
  return column >= 0 && row >= 0 && column < FColumns.load() && row < FRows.load();
}

void TVMVGACard::clearPage() {
  const int32_t start = cellOffset(FActivePage.load(), 0, 0);
  fillVideo(start, FColumns.load() * FRows.load() * 2);
}

void TVMVGACard::writeString(const std::string& text, uint8_t attribute, int32_t column,
                             int32_t row, uint8_t page, TAtLastCell atLastCell) {
  const int32_t columns = FColumns.load();
  const int32_t rows = FRows.load();
  // Service 02h may put the cursor anywhere up to row and column 255. A character there
  // lies off the page and is not stored; the cursor still moves, and a line feed on or
  // below the last row scrolls and lands on the last row.
  for (const char byte : text) {
    const uint8_t ch = static_cast<uint8_t>(byte);
    if (ch == 0x07) break;  // bell: the rest of the text is dropped
    if (ch == 0x08) {       // backspace: no cell is erased
      if (column > 0) {
        --column;
      } else if (row > 0) {
        column = columns - 1;
        --row;
      }
    } else if (ch == 0x0A) {  // line feed, which also returns the carriage
      column = 0;
      if (row >= rows - 1) {
        scrollPageUp(page);
        row = rows - 1;
      } else {
        ++row;
      }
    } else if (ch == 0x0D) {  // carriage return: ignored
    } else {
      putCharacter(ch, attribute, column, row, page);
      if (column < columns - 1) {
        ++column;
      } else if (row < rows - 1) {
        column = 0;
        ++row;
      } else if (atLastCell == TAtLastCell::WrapAndScroll) {
        column = 0;
        row = rows - 1;
        scrollPageUp(page);
      }  // otherwise the last cell of the page keeps the cursor
    }
  }
  setCursorPosition(page, column, row);
}

void TVMVGACard::putCharacter(uint8_t ch, uint8_t attribute, int32_t column, int32_t row,
                              uint8_t page) {
  if (inPlanar()) {
    drawGlyph(FPlanes, *FMode, page, column, row, ch, attribute);
  } else if (inGraphics()) {
    drawGlyph(FVMMemory, *FMode, column, row, ch, attribute);
  } else if (onPage(column, row)) {
    const int32_t offset = cellOffset(page, column, row);
    setVideoByte(offset, ch);
    setVideoByte(offset + 1, attribute);
  }
}

void TVMVGACard::scrollPageUp(uint8_t page) {
  // Graphics modes: one glyph row of pixel lines, the new one black.
  const int32_t lastColumn = FColumns.load() - 1, lastRow = FRows.load() - 1;
  if (inPlanar()) {
    scrollGraphics(FPlanes, *FMode, page, true, 1, 0, 0, lastColumn, lastRow, 0);
    return;
  }
  if (inGraphics()) {
    scrollGraphics(FVMMemory, *FMode, true, 1, 0, 0, lastColumn, lastRow, 0);
    return;
  }
  const int32_t columns = FColumns.load();
  const int32_t rows = FRows.load();
  const int32_t start = cellOffset(page, 0, 0);
  const int32_t rowBytes = columns * 2;
  copyVideo(start, start + rowBytes, (rows - 1) * rowBytes);
  fillVideo(start + (rows - 1) * rowBytes, rowBytes);
}

void TVMVGACard::scrollWindow(bool up) {
  const TVMRegister& r = FVMCPU->FVMRegister;
  const int32_t lines = r.al;
  // The window is cut to the page: a right column or bottom row past its edge stands for
  // the edge, and a window that starts past it has no cells.
  const int32_t top = r.ch, left = r.cl;
  const int32_t bottom = std::min<int32_t>(r.dh, FRows.load() - 1);
  const int32_t right = std::min<int32_t>(r.dl, FColumns.load() - 1);
  const uint8_t page = FActivePage.load();
  // Graphics modes: pixel rows of the active page; a count of 0 blanks the window, BH is the
  // fill colour.
  if (inPlanar()) {
    scrollGraphics(FPlanes, *FMode, page, up, lines, r.cl, r.ch, r.dl, r.dh, r.bh);
    return;
  }
  if (inGraphics()) {
    scrollGraphics(FVMMemory, *FMode, up, lines, r.cl, r.ch, r.dl, r.dh, r.bh);
    return;
  }
  if (lines == 0) {
    clearPage();
    return;
  }
  if (top > bottom || lines > bottom - top) return;
  auto copyRow = [&](int32_t from, int32_t to) {
    for (int32_t c = left; c <= right; ++c) {
      const int32_t src = cellOffset(page, c, from);
      const int32_t dst = cellOffset(page, c, to);
      setVideoByte(dst, videoByte(src));
      setVideoByte(dst + 1, videoByte(src + 1));
    }
  };
  auto blankRow = [&](int32_t row) {
    for (int32_t c = left; c <= right; ++c) {
      const int32_t cell = cellOffset(page, c, row);
      setVideoByte(cell, BlankChar);
      setVideoByte(cell + 1, r.bh);
    }
  };
  if (up) {
    for (int32_t row = top; row <= bottom - lines; ++row) copyRow(row + lines, row);
    for (int32_t row = bottom - lines + 1; row <= bottom; ++row) blankRow(row);
  } else {
    for (int32_t row = bottom - lines; row >= top; --row) copyRow(row, row + lines);
    for (int32_t row = top; row <= top + lines - 1; ++row) blankRow(row);
  }
}

uint8_t TVMVGACard::getCharAt(int32_t column, int32_t row) const {
  return activeCellByte(column, row, 0);
}

uint8_t TVMVGACard::getAttributeAt(int32_t column, int32_t row) const {
  return activeCellByte(column, row, 1);
}

// Byte 0 (character) or 1 (attribute) of a cell of the active page; 0 outside the screen.
uint8_t TVMVGACard::activeCellByte(int32_t column, int32_t row, int32_t which) const {
  if (FVideoMemory == nullptr || column < 0 || row < 0 || column >= FColumns.load() ||
      row >= FRows.load())
    return 0;
  return videoByte(cellOffset(FActivePage.load(), column, row) + which);
}

TVMCursor TVMVGACard::getCursor(uint8_t page) const {
  if (page >= VGAPageCount) return {};
  const TAtomicCursor& c = FCursors[page];
  return {c.Column.load(), c.Row.load(), c.StartLine.load(), c.EndLine.load()};
}

int32_t TVMVGACard::cellOffset(int32_t page, int32_t column, int32_t row) const {
  return ((page * FRows.load() + row) * FColumns.load() + column) * 2;
}

uint8_t TVMVGACard::videoByte(int32_t offset) const {
  if (offset < 0 || offset >= VGAVideoBytes) return 0;
  return sharedGuest<uint8_t>(FVideoMemory, offset).load(std::memory_order_relaxed);
}

void TVMVGACard::setVideoByte(int32_t offset, uint8_t value) {
  if (offset < 0 || offset >= VGAVideoBytes) return;
  sharedGuest<uint8_t>(FVideoMemory, offset).store(value, std::memory_order_relaxed);
}

void TVMVGACard::copyVideo(int32_t to, int32_t from, int32_t bytes) {
  const bool inside = to >= 0 && from >= 0 && bytes >= 0 && to + bytes <= VGAVideoBytes &&
                      from + bytes <= VGAVideoBytes;
  if (inside && (to | from | bytes) % 8 == 0 && to <= from) {
    for (int32_t i = 0; i < bytes; i += 8)
      sharedGuest<uint64_t>(FVideoMemory, to + i)
          .store(sharedGuest<uint64_t>(FVideoMemory, from + i).load(std::memory_order_relaxed),
                 std::memory_order_relaxed);
    return;
  }
  for (int32_t i = 0; i < bytes; ++i) setVideoByte(to + i, videoByte(from + i));
}

void TVMVGACard::fillVideo(int32_t to, int32_t bytes) {
  if (to >= 0 && bytes >= 0 && to + bytes <= VGAVideoBytes && (to | bytes) % 8 == 0) {
    for (int32_t i = 0; i < bytes; i += 8)
      sharedGuest<uint64_t>(FVideoMemory, to + i).store(0, std::memory_order_relaxed);
    return;
  }
  for (int32_t i = 0; i < bytes; ++i) setVideoByte(to + i, 0);
}
