// TVMVGACard::takePicture: the card as one picture. Text modes: the active page's cells and its
// cursor. Graphics modes: the bytes of every pixel line (CGA and 256-colour memory in guest
// memory, the 16-colour modes' four planes), compared with what the last take read; only the
// lines that differ are converted to colour indexes again. The colours come from the palette.
#include "ObjectPlugIn/VMPicture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMGraphicsModes.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "eight pixels are stored as one word, the leftmost in its lowest byte");

// The eight pixels of one plane byte as eight byte lanes of a word, each lane 0 or 1: lane k
// (the k-th pixel from the left, stored first) holds bit 7 - k.
constexpr std::array<uint64_t, 256> makePlaneSpread() {
  std::array<uint64_t, 256> spread{};
  for (int32_t value = 0; value < 256; ++value)
    for (int32_t k = 0; k < 8; ++k)
      spread[value] |= static_cast<uint64_t>((value >> (7 - k)) & 1) << (8 * k);
  return spread;
}
constexpr std::array<uint64_t, 256> PlaneSpread = makePlaneSpread();

// The 200-line modes are shown with every line doubled, and the 320-pixel ones with every
// pixel doubled too.
int32_t showWidth(const TVMVideoMode& mode) {
  return mode.Width <= GraphicsFrameWidth / 2 ? 2 * mode.Width : mode.Width;
}
int32_t showHeight(const TVMVideoMode& mode) {
  return mode.Height <= GraphicsFrameHeight / 2 ? 2 * mode.Height : mode.Height;
}

// The bytes a line's pixels come from, per plane: one more than the line holds, for the pixels
// that panning shifts in from the right.
int32_t planarPlaneBytes(const TVMVideoMode& mode) {
  return mode.Width / 8 + 1;
}
int32_t sourceBytes(const TVMVideoMode& mode) {
  return mode.Kind == TVMVideoKind::Planar ? PlaneCount * planarPlaneBytes(mode) : lineBytes(mode);
}

// Where line y of a 16-colour mode starts in the planes. The CRTC counts scan lines, two a pixel
// line in the 200-line modes; after the scan line equal to the line compare, the picture goes on
// from offset 0 (a split screen), so the first pixel line whose first scan line lies past it
// starts there. Offsets wrap at the planes' end (copyPlanes).
struct TPlanarLine {
  uint32_t Offset;
  bool BelowSplit;
};
TPlanarLine planarLine(const TVMVideoMode& mode, const TVMPlanarView& view, int32_t y) {
  const uint32_t scanLines = mode.Height <= GraphicsFrameHeight / 2 ? 2 : 1;
  const uint32_t firstBelow = view.LineCompare / scanLines + 1;  // the first line past the split
  const auto line = static_cast<uint32_t>(y);
  if (line < firstBelow) return {view.StartAddress + line * view.LineBytes, false};
  return {(line - firstBelow) * view.LineBytes, true};
}

// One line of a 16-colour mode: the four planes' bytes (planarPlaneBytes each, plane after plane)
// to colour indexes, `panning` pixels shifted left, the planes that `enable` leaves out as 0.
void convertPlanarLine(const uint8_t* source, int32_t width, int32_t panning, uint8_t enable,
                       uint8_t* out) {
  const int32_t planeBytes = width / 8 + 1;
  const uint64_t mask = 0x0101010101010101ULL * (enable & 0x0F);
  for (int32_t i = 0; i < width / 8; ++i) {
    uint64_t pixels = 0;
    for (int32_t plane = 0; plane < PlaneCount; ++plane) {
      const uint8_t* bytes = source + plane * planeBytes + i;
      const auto value = static_cast<uint8_t>(
          panning == 0 ? bytes[0] : bytes[0] << panning | bytes[1] >> (8 - panning));
      pixels |= PlaneSpread[value] << plane;
    }
    pixels &= mask;
    std::memcpy(out + 8 * i, &pixels, sizeof pixels);
  }
}

// One line of a CGA or 256-colour mode: its bytes to colour indexes, the leftmost pixel in a
// byte's highest bits.
void convertPackedLine(const TVMVideoMode& mode, const uint8_t* source, uint8_t* out) {
  const int32_t bytes = lineBytes(mode);
  switch (mode.Kind) {
    case TVMVideoKind::Vga256: std::memcpy(out, source, static_cast<size_t>(bytes)); break;
    case TVMVideoKind::Cga4:
      for (int32_t i = 0; i < bytes; ++i)
        for (int32_t k = 0; k < 4; ++k) out[4 * i + k] = (source[i] >> (6 - 2 * k)) & 3;
      break;
    case TVMVideoKind::Cga2:
      for (int32_t i = 0; i < bytes; ++i)
        for (int32_t k = 0; k < 8; ++k) out[8 * i + k] = (source[i] >> (7 - k)) & 1;
      break;
    case TVMVideoKind::Text:
    case TVMVideoKind::Planar: break;
  }
}

// Sets `field` to `value`, noting whether it differed.
template <typename T, typename V>
void keep(T& field, const V& value, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

}  // namespace

void TVMVGACard::takePicture(TVMPicture& picture) const {
  bool changed = false;
  const bool wasReady = picture.Ready;
  // A card that was never attached has no memory to show.
  keep(picture.Ready, FReady.load(std::memory_order_acquire) && FVMMemory != nullptr, changed);
  if (!picture.Ready) {
    if (changed) ++picture.Generation;
    return;
  }
  // Read before the planes, so that a write in between is seen again by the next take.
  const uint32_t planesVersion = FPlanes.version();

  const uint8_t number = FDisplayMode.load();
  const TVMVideoMode* mode = findVideoMode(number);
  const bool graphics = mode != nullptr && isGraphics(*mode);
  const TVMPicture::TKind kind = graphics ? TVMPicture::TKind::Pixels : TVMPicture::TKind::Text;
  const bool newMode = !wasReady || picture.Kind != kind || picture.Mode != number;
  keep(picture.Kind, kind, changed);
  keep(picture.Mode, number, changed);
  keep(picture.Columns, FColumns.load(), changed);
  keep(picture.Rows, FRows.load(), changed);
  // Graphics modes have the one page.
  const TVMCursor cursor = getCursor(graphics ? 0 : FActivePage.load());
  keep(picture.CursorColumn, cursor.Column, changed);
  keep(picture.CursorRow, cursor.Row, changed);
  keep(picture.CursorStart, cursor.StartLine, changed);
  keep(picture.CursorEnd, cursor.EndLine, changed);

  std::vector<uint8_t>& source = picture.FSource;
  if (!graphics) {
    const size_t cells = static_cast<size_t>(std::max(picture.Columns * picture.Rows, 0));
    if (picture.Cells.size() != 2 * cells) {
      picture.Cells.assign(2 * cells, 0);
      changed = true;
    }
    for (int32_t row = 0; row < picture.Rows; ++row)
      for (int32_t column = 0; column < picture.Columns; ++column) {
        uint8_t* cell =
            picture.Cells.data() + 2 * (static_cast<size_t>(row) * picture.Columns + column);
        keep(cell[0], getCharAt(column, row), changed);
        keep(cell[1], getAttributeAt(column, row), changed);
      }
    keep(picture.Width, 0, changed);
    keep(picture.Height, 0, changed);
    keep(picture.ShowWidth, 0, changed);
    keep(picture.ShowHeight, 0, changed);
    picture.Pixels.clear();
    source.clear();
    picture.FSourceBytes = 0;
    picture.ChangedTop = picture.ChangedBottom = 0;
    if (changed) ++picture.Generation;
    return;
  }

  if (!picture.Cells.empty()) {
    picture.Cells.clear();
    changed = true;
  }
  keep(picture.Width, mode->Width, changed);
  keep(picture.Height, mode->Height, changed);
  keep(picture.ShowWidth, showWidth(*mode), changed);
  keep(picture.ShowHeight, showHeight(*mode), changed);

  std::array<uint32_t, 256> colours{};
  FPalette.pixelColours(*mode, colours);
  const bool planar = isPlanar(*mode);
  // Lines are converted again when their bytes changed, or all of them when what the bytes mean
  // did; a colour change alone leaves the indexes as they are but changes every line's look.
  bool whole = newMode;
  bool allChanged = false;
  keep(picture.Colours, colours, allChanged);

  const int32_t width = mode->Width, height = mode->Height;
  const int32_t bytes = sourceBytes(*mode);
  const size_t pixels = static_cast<size_t>(width) * height;
  if (picture.FSourceBytes != bytes || source.size() != static_cast<size_t>(bytes) * height ||
      picture.Pixels.size() != pixels) {
    picture.FSourceBytes = bytes;
    source.assign(static_cast<size_t>(bytes) * height, 0);
    picture.Pixels.assign(pixels, 0);
    whole = true;
  }
  TVMPlanarView view;
  if (planar) {
    view = FPlanes.view();
    const TVMPlanarView& last = picture.FView;
    // What moves the picture without changing the bytes each line is read from.
    if (view.Panning != last.Panning || view.PlaneEnable != last.PlaneEnable ||
        view.PanBelowSplit != last.PanBelowSplit || view.LineCompare != last.LineCompare)
      whole = true;
    picture.FView = view;
  }

  int32_t top = height, bottom = 0;
  // Nothing of a 16-colour mode changed while the planes' version stayed.
  const bool planesStill = planar && !whole && planesVersion == picture.FPlanesVersion;
  picture.FPlanesVersion = planesVersion;
  if (!planesStill) {
    std::vector<uint8_t> line(static_cast<size_t>(bytes));
    const int32_t planeBytes = planarPlaneBytes(*mode);
    uint8_t* planes[PlaneCount] = {};
    if (planar)
      for (int32_t plane = 0; plane < PlaneCount; ++plane)
        planes[plane] = line.data() + plane * planeBytes;
    for (int32_t y = 0; y < height; ++y) {
      TPlanarLine at{};
      if (planar) {
        at = planarLine(*mode, view, y);
        FPlanes.copyPlanes(at.Offset, static_cast<uint32_t>(planeBytes), planes);
      } else {
        copyVideoLine(FVMMemory, *mode, y, line.data());
      }
      uint8_t* last = source.data() + static_cast<size_t>(y) * bytes;
      if (!whole && std::memcmp(line.data(), last, static_cast<size_t>(bytes)) == 0) continue;
      std::memcpy(last, line.data(), static_cast<size_t>(bytes));
      uint8_t* out = picture.Pixels.data() + static_cast<size_t>(y) * width;
      if (planar) {
        const bool pans = !at.BelowSplit || view.PanBelowSplit;
        convertPlanarLine(last, width, pans ? view.Panning : 0, view.PlaneEnable, out);
      } else {
        convertPackedLine(*mode, last, out);
      }
      top = std::min(top, y);
      bottom = y + 1;
    }
  }
  if (whole || allChanged) top = 0, bottom = height;
  if (top >= bottom) top = bottom = 0;
  picture.ChangedTop = top;
  picture.ChangedBottom = bottom;
  if (changed || top < bottom) ++picture.Generation;
}
