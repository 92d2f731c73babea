/* x86 trap numbers for a fault signal, as a 32-bit Linux kernel puts them in
   the signal frame. Plain C with no headers: the preloaded library below is
   built freestanding, and the unit test includes the same code. */
#ifndef ZTRX_TESTS_WINE32_TRAP_NUMBERS_H
#define ZTRX_TESTS_WINE32_TRAP_NUMBERS_H

enum {
  kSignalIllegal = 4,      /* SIGILL */
  kSignalBus = 7,          /* SIGBUS */
  kSignalFloatingPoint = 8, /* SIGFPE */
  kSignalSegmentation = 11, /* SIGSEGV */

  kCodeSegvAccess = 2,     /* SEGV_ACCERR: the page exists, the access is not allowed */
  kCodeBusAlignment = 1,   /* BUS_ADRALN */
  kCodeIntegerDivide = 1,  /* FPE_INTDIV */
  kCodeIntegerOverflow = 2, /* FPE_INTOVF */
  kCodeKernel = 0x80,      /* SI_KERNEL: raised by the kernel itself, as a protection fault is */

  kTrapDivide = 0,
  kTrapOverflow = 4,
  kTrapInvalidOpcode = 6,
  kTrapProtection = 13,
  kTrapPageFault = 14,
  kTrapFloatingPoint = 16,
  kTrapAlignment = 17,

  kPageFaultPresent = 1,   /* error code bit 0: the page was present */
  kPageFaultUser = 4,      /* error code bit 2: raised in user mode */

  kNoTrapNumber = -1
};

/* The trap number a native kernel reports for SIGNAL raised with SI_CODE, or
   kNoTrapNumber for a signal that is no fault. */
static int TrapNumberOfFault(int signal, int si_code) {
  switch (signal) {
    case kSignalSegmentation:
      return si_code == kCodeKernel ? kTrapProtection : kTrapPageFault;
    case kSignalBus:
      return si_code == kCodeBusAlignment ? kTrapAlignment : kTrapPageFault;
    case kSignalIllegal:
      return kTrapInvalidOpcode;
    case kSignalFloatingPoint:
      if (si_code == kCodeIntegerDivide) return kTrapDivide;
      if (si_code == kCodeIntegerOverflow) return kTrapOverflow;
      return kTrapFloatingPoint;
    default:
      return kNoTrapNumber;
  }
}

/* The page-fault error code a native kernel reports, given the one in the
   frame (whose write bit an emulator may have set) and the SIGSEGV code. */
static int PageFaultErrorCode(int error_code_in_frame, int si_code) {
  int error_code = error_code_in_frame | kPageFaultUser;
  if (si_code == kCodeSegvAccess) error_code |= kPageFaultPresent;
  return error_code;
}

#endif
