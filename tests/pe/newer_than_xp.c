/* A program for a newer Windows than XP: it imports GetTickCount64 (Vista on).
   xp_compat.sh builds it to show that its checks still refuse such a program. */
#define _WIN32_WINNT 0x0600
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  return (int)(GetTickCount64() & 1);
}
