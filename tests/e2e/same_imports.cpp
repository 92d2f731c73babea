// A program with the installer's imports (kernel32, user32, gdi32, msvcrt) and
// no code of its own beyond touching each: the DLLs it loads from its own
// folder while starting are what Wine itself loads for any such program.
#include <windows.h>

int main() { return GetSystemMetrics(SM_CXSCREEN) < 0 || GetStockObject(WHITE_BRUSH) == nullptr; }
