#pragma once
// Control identifiers of the main window (GetDlgCtrlID), also used by the
// end-to-end test driver to find the controls.

namespace ztrx::app {

inline constexpr int kBackgroundPanelId = 100;
inline constexpr int kTitleBarId = 101;
inline constexpr int kCloseButtonId = 102;
inline constexpr int kCancelButtonId = 103;
inline constexpr int kUpdateButtonId = 104;
inline constexpr int kStatusBoxId = 105;
inline constexpr int kProgressBarId = 106;

}  // namespace ztrx::app
