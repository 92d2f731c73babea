#pragma once
// Painting of our gradient controls as plain functions of (DC, rectangle,
// state), so that a window paints through them in WM_PAINT and WM_PRINTCLIENT
// and a test can render them into any memory DC.

#include <windows.h>

#include <string_view>

namespace ztrx::app {

enum class GradientStyle { Vertical = 1, VerticalMirrored = 3 };

// One state image of a gradient control.
struct GradientImage {
  COLORREF start_color = 0xFFFFFF;
  COLORREF end_color = 0xFFFFFF;
  GradientStyle style = GradientStyle::Vertical;
  int corner_width = 0;  // rounding of the corners, 0 x 0 is square
  int corner_height = 0;
  int border_width = 1;
  COLORREF border_color = 0;
  COLORREF text_color = 0;
  COLORREF shadow_color = 0;
  int shadow_offset = 0;  // 0 hides the shadow under the text
};

enum class ButtonState { Normal, Hover, Pressed, Disabled };
inline constexpr int kButtonStateCount = 4;

// What a button shows at one moment: `to` blended over `from` by fade_step / 64.
struct ButtonVisual {
  ButtonState from = ButtonState::Normal;
  ButtonState to = ButtonState::Normal;
  int fade_step = 64;  // 0 shows `from`, 64 (or more) shows `to` alone
};

inline constexpr int kFadeSteps = 64;
inline constexpr int kFadeStepPerTick = 22;
inline constexpr UINT kFadeTickMs = 40;

// Fills `rect` with the image's gradient inside its rounded outline and draws
// its border; pixels cut off by the rounding keep what the DC held.
void PaintGradientImage(HDC dc, const RECT& rect, const GradientImage& image);

// Draws `text` with `font` in the image's shadow colour moved by the shadow
// offset, then in its text colour, with DrawTextW `format` in `area`.
void PaintImageText(HDC dc, const RECT& area, const GradientImage& image, std::wstring_view text, HFONT font,
                    UINT format);

// One button frame: the images of `visual`, cross-faded, with centred text.
// Falls back to the target image alone when memory for the blend is short.
void PaintButton(HDC dc, const RECT& rect, const GradientImage (&images)[kButtonStateCount], ButtonVisual visual,
                 std::wstring_view text, HFONT font);

// The progress bar at `percent` (clamped to 0..100): the filled part from the left.
void PaintProgressBar(HDC dc, const RECT& rect, int percent);

// Colour of row `row` of `height` rows for a gradient from `start` to `end`.
COLORREF GradientRowColor(COLORREF start, COLORREF end, GradientStyle style, int row, int height);

}  // namespace ztrx::app
