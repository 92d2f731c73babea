/* A Windows program that proves which code runs it.
   probe.exe              exits with 32 or 64: the width of its pointers.
   probe.exe fault read   reads from (or, with "write", writes to) an address
   probe.exe fault write  that is never mapped, and exits with what the
                          exception said: 0 when it was the access violation
                          Windows raises, else the sum of 2 (another exception),
                          4 (the wrong kind of access) and 8 (the wrong address);
                          101 when nothing faulted.
   The fault cases are what an emulator that loses the trap number breaks. */
#include <windows.h>

#define UNMAPPED_ADDRESS ((ULONG_PTR)0x10)

/* Volatile, so the compiler cannot see the address it goes to. */
static volatile char* volatile unmapped = (volatile char*)UNMAPPED_ADDRESS;

static ULONG_PTR expected_access; /* 0 read, 1 write: ExceptionInformation[0] */

static LONG CALLBACK ReportFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  UINT problems = 0;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2) {
    problems = 2;
  } else {
    if (record->ExceptionInformation[0] != expected_access) problems |= 4;
    if (record->ExceptionInformation[1] != UNMAPPED_ADDRESS) problems |= 8;
  }
  /* Going on after a real fault is not reliable under an emulator: end here. */
  ExitProcess(problems);
  return EXCEPTION_CONTINUE_SEARCH;
}

int main(int argc, char** argv) {
  if (argc < 2) return (int)(sizeof(void*) * 8);
  if (argc != 3 || lstrcmpA(argv[1], "fault") != 0) return 100;
  expected_access = lstrcmpA(argv[2], "write") == 0;
  AddVectoredExceptionHandler(1, ReportFault);
  if (expected_access)
    *unmapped = 1;
  else
    (void)*unmapped;
  return 101;
}
