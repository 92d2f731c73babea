/*
 * Paints gradient images row by row with one-pixel opaque fills, trimming each row by elliptic
 * corners, and draws text over them with an optional shadow. PaintButton cross-fades two state
 * images by rendering each into its own 32-bit DIB, both starting from what the target DC already
 * holds, and mixing them per channel. The progress bar is a bordered white frame with a mirrored
 * gradient fill over its left part. Each function puts back the DC state it changes.
 */
#include "app/gradient_paint.h"

#include <cstdint>

#include "platform/win32/handle.h"

namespace ztrx::app {
namespace {

using win32::BitmapHandle;
using win32::MemoryDc;
using win32::SelectGuard;

// Progress bar: the unfilled part and the outline are ours to choose.
constexpr COLORREF kProgressBackground = 0xFFFFFF;
constexpr COLORREF kProgressBorder = 0xA4A0A0;
constexpr COLORREF kProgressFillEdge = 0xFFFFFF;
constexpr COLORREF kProgressFillMiddle = 0x00FF00;

// ExtTextOutA with ETO_OPAQUE and no text fills `span` with the background colour; a row with
// right <= left draws nothing.
void FillSpan(HDC dc, int left, int right, int y, COLORREF color) {
  if (right <= left) return;
  RECT span{left, y, right, y + 1};
  SetBkColor(dc, color);
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &span, nullptr, 0, nullptr);
}

// Pixels cut from each end of row `y` by an elliptic corner of corner_width x corner_height.
int CornerInset(int y, int height, int corner_width, int corner_height) {
  if (corner_width <= 0 || corner_height <= 0) return 0;
  // Distance from the nearest of the top and bottom rows, so both ends of the image are trimmed
  // the same way.
  int from_edge = y < height - 1 - y ? y : height - 1 - y;
  if (from_edge >= corner_height) return 0;
  long long w = corner_width, h = corner_height, dy = corner_height - from_edge;
  // Returns the smallest cut whose edge point lies inside the ellipse; 64-bit math keeps the
  // fourth powers from overflowing. For a 4 x 4 corner, row 0 (dy 4) is cut by all 4 pixels and
  // row 1 (dy 3) by 2.
  for (int cut = 0; cut < corner_width; ++cut) {
    long long dx = corner_width - cut;
    if (dx * dx * h * h + dy * dy * w * w <= w * w * h * h) return cut;
  }
  return corner_width;
}

// Shifts 0, 8 and 16 give the red, green and blue bytes of a COLORREF.
int Channel(COLORREF color, int shift) { return static_cast<int>((color >> shift) & 0xFF); }

// A 32-bit top-down DIB selected into its own memory DC.
struct DibCanvas {
  MemoryDc dc;
  BitmapHandle bitmap;
  HGDIOBJ previous = nullptr;
  std::uint32_t* pixels = nullptr;

  DibCanvas(HDC compatible_with, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so pixels[i] runs row by row from the top like the
    // DC coordinates.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc.Reset(CreateCompatibleDC(compatible_with));
    bitmap.Reset(CreateDIBSection(compatible_with, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // Any failed step leaves `pixels` null, which ready() reports.
    if (dc && bitmap && bits != nullptr) {
      previous = SelectObject(dc.get(), bitmap.get());
      pixels = static_cast<std::uint32_t*>(bits);
    }
  }
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;
  ~DibCanvas() {
    if (previous != nullptr) SelectObject(dc.get(), previous);  // before the bitmap is deleted
  }
  bool ready() const { return pixels != nullptr; }
};

constexpr UINT kButtonTextFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;

void PaintButtonImage(HDC dc, const RECT& rect, const GradientImage& image, std::wstring_view text, HFONT font) {
  PaintGradientImage(dc, rect, image);
  PaintImageText(dc, rect, image, text, font, kButtonTextFormat);
}

}  // namespace

COLORREF GradientRowColor(COLORREF start, COLORREF end, GradientStyle style, int row, int height) {
  int span = height - 1;
  if (span <= 0) return start;
  // Vertical runs from start at row 0 to end at the last row; VerticalMirrored reaches end in the
  // middle and start at both edges. For height 5 (span 4), rows 0..4 give toward_end 0, 2, 4, 2,
  // 0.
  int toward_end = style == GradientStyle::Vertical ? row : span - (2 * row > span ? 2 * row - span : span - 2 * row);
  COLORREF color = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    // Rounded to nearest: start 0, end 255, vertical row 1 of 5 gives (0*3 + 255*1 + 2) / 4 = 64.
    // The top byte stays 0.
    int value = (Channel(start, shift) * (span - toward_end) + Channel(end, shift) * toward_end + span / 2) / span;
    color |= static_cast<COLORREF>(value) << shift;
  }
  return color;
}

void PaintGradientImage(HDC dc, const RECT& rect, const GradientImage& image) {
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return;
  COLORREF saved_background = GetBkColor(dc);
  // A negative border width counts as none.
  int border = image.border_width > 0 ? image.border_width : 0;
  for (int y = 0; y < height; ++y) {
    int inset = CornerInset(y, height, image.corner_width, image.corner_height);
    int left = rect.left + inset;
    int right = rect.right - inset;
    int row = rect.top + y;
    // The top and bottom `border` rows are solid border colour; the gradient still spans the full
    // height.
    if (y < border || y >= height - border) {
      FillSpan(dc, left, right, row, image.border_color);
      continue;
    }
    FillSpan(dc, left, right, row, GradientRowColor(image.start_color, image.end_color, image.style, y, height));
    if (border > 0) {
      // Both side strips are clamped to [left, right] so that narrow rounded rows are not
      // overdrawn.
      FillSpan(dc, left, left + border < right ? left + border : right, row, image.border_color);
      FillSpan(dc, right - border > left ? right - border : left, right, row, image.border_color);
    }
  }
  SetBkColor(dc, saved_background);
}

void PaintImageText(HDC dc, const RECT& area, const GradientImage& image, std::wstring_view text, HFONT font,
                    UINT format) {
  if (text.empty()) return;
  // SaveDC and RestoreDC undo the background mode, font selection and text colour in one step.
  int saved = SaveDC(dc);
  SetBkMode(dc, TRANSPARENT);
  if (font != nullptr) SelectObject(dc, font);
  RECT shadow = area;
  // The shadow is drawn first so the text lies on top; an offset of 0 puts it exactly under the
  // text.
  OffsetRect(&shadow, image.shadow_offset, image.shadow_offset);
  SetTextColor(dc, image.shadow_color);
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &shadow, format);
  RECT place = area;
  SetTextColor(dc, image.text_color);
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &place, format);
  RestoreDC(dc, saved);
}

void PaintButton(HDC dc, const RECT& rect, const GradientImage (&images)[kButtonStateCount], ButtonVisual visual,
                 std::wstring_view text, HFONT font) {
  const GradientImage& target = images[static_cast<int>(visual.to)];
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  // No blend when the fade is over, both states are the same, or the rectangle is empty.
  if (visual.fade_step >= kFadeSteps || visual.from == visual.to || width <= 0 || height <= 0) {
    PaintButtonImage(dc, rect, target, text, font);
    return;
  }
  DibCanvas from(dc, width, height);
  DibCanvas to(dc, width, height);
  if (!from.ready() || !to.ready()) {
    PaintButtonImage(dc, rect, target, text, font);
    return;
  }
  // Both frames start from what lies under the button, so cut corners blend too.
  BitBlt(from.dc.get(), 0, 0, width, height, dc, rect.left, rect.top, SRCCOPY);
  BitBlt(to.dc.get(), 0, 0, width, height, dc, rect.left, rect.top, SRCCOPY);
  RECT local{0, 0, width, height};
  PaintButtonImage(from.dc.get(), local, images[static_cast<int>(visual.from)], text, font);
  PaintButtonImage(to.dc.get(), local, target, text, font);
  // GDI may batch drawing; the DIB bits are read directly just below, so pending drawing must be
  // finished first.
  GdiFlush();
  int step = visual.fade_step < 0 ? 0 : visual.fade_step;
  std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t a = from.pixels[i], b = to.pixels[i], mixed = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      // At step 22, a channel going from 0 to 255 becomes (0*42 + 255*22) / 64 = 87.
      std::uint32_t value = (((a >> shift) & 0xFF) * (kFadeSteps - step) + ((b >> shift) & 0xFF) * step) / kFadeSteps;
      mixed |= value << shift;
    }
    to.pixels[i] = mixed;
  }
  BitBlt(dc, rect.left, rect.top, width, height, to.dc.get(), 0, 0, SRCCOPY);
}

void PaintProgressBar(HDC dc, const RECT& rect, int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  GradientImage frame;
  frame.start_color = frame.end_color = kProgressBackground;
  frame.border_width = 1;
  frame.border_color = kProgressBorder;
  PaintGradientImage(dc, rect, frame);
  // The fill sits inside the one-pixel outline.
  RECT inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
  int inner_width = inner.right - inner.left;
  if (inner_width <= 0) return;
  RECT filled = inner;
  // Inner width 198 at 50 percent fills 99 pixels; 0 percent gives an empty rectangle, which
  // PaintGradientImage skips.
  filled.right = inner.left + inner_width * percent / 100;
  GradientImage fill;
  fill.start_color = kProgressFillEdge;
  fill.end_color = kProgressFillMiddle;
  // White at the top and bottom edges, green in the middle.
  fill.style = GradientStyle::VerticalMirrored;
  fill.border_width = 0;
  PaintGradientImage(dc, filled, fill);
}

}  // namespace ztrx::app
