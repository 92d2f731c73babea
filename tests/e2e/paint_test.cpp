// Renders the gradient controls into memory DCs and checks their pixels: the
// gradient rows, borders, cut corners, the cross-fade blend and the progress
// bar. Run under Wine by run.sh; prints "ok: ..." / "FAIL: ..." and exits 1 on
// a failure.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/gradient_paint.h"

namespace {

using ztrx::app::ButtonState;
using ztrx::app::ButtonVisual;
using ztrx::app::GradientImage;
using ztrx::app::GradientStyle;

// Counts failed checks across all groups; main turns any nonzero count into exit code 1.
int failures = 0;

// Values print as COLORREF hex, so blue is the top pair of digits and red the bottom.
void Check(bool passed, const char* what, unsigned got, unsigned expected) {
  std::printf("%s: %s: %06X (expected %06X)\n", passed ? "ok" : "FAIL", what, got, expected);
  if (!passed) ++failures;
}

// A 32-bit canvas filled with `background`; pixels read back as COLORREF.
class Canvas {
 public:
  // The negative biHeight makes the DIB top-down, so row y starts at bits_[y * width_]; at 32 bits
  // a row has no padding. The old selection is kept so the destructor can put it back.
  Canvas(int width, int height, COLORREF background) : width_(width) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // The previous object is reselected first, so the bitmap is no longer selected in the DC when it
  // and then the DC are deleted.
  ~Canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // GdiFlush makes queued GDI drawing reach the DIB memory before it is read. The DIB stores
  // 0x00RRGGBB, so red and blue are swapped into a COLORREF: stored 0x563412 reads back as
  // 0x123456.
  COLORREF At(int x, int y) const {
    GdiFlush();
    unsigned rgb = bits_[y * width_ + x] & 0xFFFFFF;
    return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
  }

 private:
  int width_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
  // Points into the DIB section's memory, which lives as long as bitmap_.
  unsigned* bits_ = nullptr;
};

void ExpectPixel(const Canvas& canvas, int x, int y, COLORREF expected, const char* what) {
  COLORREF got = canvas.At(x, y);
  Check(got == expected, what, got, expected);
}

// Mixes each of the three channels linearly over 64 steps, truncating: step 0 gives from, 64 gives
// to. Red 0xB4 to 0x9A at step 22 gives (180*42 + 154*22)/64 = 171, or 0xAB.
COLORREF Blend(COLORREF from, COLORREF to, int step) {
  COLORREF mixed = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    unsigned a = from >> shift & 0xFF, b = to >> shift & 0xFF;
    mixed |= ((a * (64 - step) + b * step) / 64) << shift;
  }
  return mixed;
}

// A colour no image uses, so any pixel left unpainted shows up as exactly this value.
constexpr COLORREF kCanvas = 0x123456;

// The command buttons' images, as the main window sets them.
constexpr GradientImage kImages[ztrx::app::kButtonStateCount] = {
    {0xFFFFFF, 0xE9B9B4, GradientStyle::VerticalMirrored, 0, 0, 1, 0xA4A0A0, 0, 0xFFFFFF, 1},
    {0xFEFDFC, 0xD69A9A, GradientStyle::VerticalMirrored, 0, 0, 1, 0xA4A0A0, 0, 0xFFFFFF, 1},
    {0xFFFFFF, 0xD6C7C7, GradientStyle::VerticalMirrored, 0, 0, 1, 0x808080, 0, 0xFFFFFF, 1},
    {0xFFFFFF, 0xBEC7CB, GradientStyle::VerticalMirrored, 1, 1, 1, 0x808080, 0, 0x808080, 0},
};

// Vertical runs from the first colour on row 0 to the second on the last row. VerticalMirrored has
// the second colour on the middle row 12 of 25 and the first on both edges, and rows 6 and 18 must
// match.
void GradientRows() {
  using ztrx::app::GradientRowColor;
  Check(GradientRowColor(0xFFFFFF, 0xD1BEAF, GradientStyle::Vertical, 0, 231) == 0xFFFFFF, "style 1 top row",
        GradientRowColor(0xFFFFFF, 0xD1BEAF, GradientStyle::Vertical, 0, 231), 0xFFFFFF);
  Check(GradientRowColor(0xFFFFFF, 0xD1BEAF, GradientStyle::Vertical, 230, 231) == 0xD1BEAF, "style 1 bottom row",
        GradientRowColor(0xFFFFFF, 0xD1BEAF, GradientStyle::Vertical, 230, 231), 0xD1BEAF);
  struct Row {
    int row, height;
    COLORREF expected;
  } rows[] = {{0, 25, 0xFFFFFF}, {24, 25, 0xFFFFFF}, {12, 25, 0xE9B9B4}, {6, 25, 0xF4DCDA}, {18, 25, 0xF4DCDA}};
  for (const Row& row : rows) {
    COLORREF got = GradientRowColor(0xFFFFFF, 0xE9B9B4, GradientStyle::VerticalMirrored, row.row, row.height);
    Check(got == row.expected, "style 3 row", got, row.expected);
  }
}

// The pixels checked are the outer corners, the middle row and the row below the border, for each
// visual state and for fades between states.
void ButtonFrames() {
  RECT rect{0, 0, 97, 25};
  {
    Canvas canvas(97, 25, kCanvas);
    ztrx::app::PaintButton(canvas.dc(), rect, kImages, ButtonVisual{}, L"", nullptr);
    ExpectPixel(canvas, 0, 0, 0xA4A0A0, "normal: square corner is border");
    ExpectPixel(canvas, 96, 24, 0xA4A0A0, "normal: far corner is border");
    ExpectPixel(canvas, 5, 12, 0xE9B9B4, "normal: middle row");
    ExpectPixel(canvas, 5, 1, ztrx::app::GradientRowColor(0xFFFFFF, 0xE9B9B4, GradientStyle::VerticalMirrored, 1, 25),
                "normal: second row");
  }
  {
    Canvas canvas(97, 25, kCanvas);
    // Step 64 is the end of a fade, so only the Disabled image shows.
    ButtonVisual disabled{ButtonState::Disabled, ButtonState::Disabled, 64};
    ztrx::app::PaintButton(canvas.dc(), rect, kImages, disabled, L"", nullptr);
    // The Disabled image leaves its corner pixel unpainted, so the canvas colour shows through.
    ExpectPixel(canvas, 0, 0, kCanvas, "disabled: 1 x 1 corner shows what lay under it");
    ExpectPixel(canvas, 96, 24, kCanvas, "disabled: far corner shows what lay under it");
    ExpectPixel(canvas, 1, 0, 0x808080, "disabled: top border next to the corner");
    ExpectPixel(canvas, 0, 1, 0x808080, "disabled: left border below the corner");
    ExpectPixel(canvas, 5, 12, 0xBEC7CB, "disabled: middle row");
  }
  // During a Normal to Hover fade, the middle row must equal Blend of the two images' middle
  // colours at the same step.
  for (int step : {0, 22, 44}) {
    Canvas canvas(97, 25, kCanvas);
    ButtonVisual fading{ButtonState::Normal, ButtonState::Hover, step};
    ztrx::app::PaintButton(canvas.dc(), rect, kImages, fading, L"", nullptr);
    ExpectPixel(canvas, 5, 12, Blend(0xE9B9B4, 0xD69A9A, step), "normal to hover: middle row blended");
    ExpectPixel(canvas, 0, 0, 0xA4A0A0, "normal to hover: border stays");
  }
  {
    Canvas canvas(97, 25, kCanvas);
    ButtonVisual fading{ButtonState::Normal, ButtonState::Disabled, 22};
    ztrx::app::PaintButton(canvas.dc(), rect, kImages, fading, L"", nullptr);
    // Normal's corner is border colour and Disabled leaves it unpainted, so the fade mixes the
    // border with the canvas.
    ExpectPixel(canvas, 0, 0, Blend(0xA4A0A0, kCanvas, 22), "normal to disabled: the corner fades out");
  }
}

void ProgressBar() {
  RECT rect{0, 0, 297, 25};
  for (int percent : {0, 50, 100}) {
    Canvas canvas(297, 25, kCanvas);
    ztrx::app::PaintProgressBar(canvas.dc(), rect, percent);
    // The interior spans x = 1 to 295. At 50 percent filled_end is 1 + 147 = 148, so pixel 147 is
    // the last green one. At 0 percent pixel 1 is already empty.
    int filled_end = 1 + 295 * percent / 100;  // inside the 1-pixel outline
    ExpectPixel(canvas, 0, 0, 0xA4A0A0, "progress: outline");
    if (percent > 0) ExpectPixel(canvas, filled_end - 1, 12, 0x00FF00, "progress: last filled pixel, middle row");
    if (percent > 0) ExpectPixel(canvas, 5, 1, 0xFFFFFF, "progress: filled part's top row");
    // Row 6 is the filled part's sixth of 23 rows: white blended toward green, unlike the white unfilled part.
    if (percent > 0) ExpectPixel(canvas, 5, 6, 0x8BFF8B, "progress: filled part's sixth row");
    if (percent < 100) ExpectPixel(canvas, filled_end, 12, 0xFFFFFF, "progress: first empty pixel");
  }
}

}  // namespace

// Runs every group even after failures, then reports the total count.
int main() {
  GradientRows();
  ButtonFrames();
  ProgressBar();
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
