/* Preloaded into the 32-bit Wine loader when 32-bit code runs under
   qemu-user (binfmt_misc), to mend two places where the emulator differs from
   a 32-bit kernel:
   - mmap() with MAP_FIXED_NOREPLACE: qemu takes the address as a hint and maps
     elsewhere. Wine reserves its address space with that flag and, seeing no
     failure, probes on through tens of thousands of mappings: every start then
     takes a minute instead of a second. Here a mapping away from the address
     asked for is undone and fails with EEXIST, as the kernel does.
   - Fault signals: qemu leaves the trap number in the signal frame at -1, and
     Wine's i386 fault handlers tell a page fault from an illegal instruction
     by it. Wine's handlers for SIGSEGV, SIGBUS, SIGILL and SIGFPE are wrapped
     by one that fills the trap number (and the page fault's error code) in
     from the signal first.
   Freestanding (no libc headers, nothing linked at build time) so that
   `gcc -m32 -nostdlib -shared` builds it on a machine without 32-bit
   libraries. Built for x86_64 it is empty: LD_PRELOAD names it through ld.so's
   $LIB, so Wine's 64-bit processes load that empty copy. */
#if defined(__i386__)

#include "trap_numbers.h"

typedef unsigned int SizeType;

extern void* dlsym(void* handle, const char* name);
extern int munmap(void* address, SizeType length);
extern int* __errno_location(void);

#define NEXT_LIBRARY ((void*)-1l) /* RTLD_NEXT */
#define MAPPING_FAILED ((void*)-1)
#define MAP_FIXED_NOREPLACE_FLAG 0x100000
#define ERROR_EXISTS 17 /* EEXIST */

typedef void* (*Mmap64Function)(void*, SizeType, int, int, int, long long);

static Mmap64Function RealMmap64(void) {
  static Mmap64Function real;
  if (!real) real = (Mmap64Function)dlsym(NEXT_LIBRARY, "mmap64");
  return real;
}

void* mmap64(void* address, SizeType length, int protection, int flags, int file, long long offset) {
  void* mapped = RealMmap64()(address, length, protection, flags, file, offset);
  if (mapped != MAPPING_FAILED && (flags & MAP_FIXED_NOREPLACE_FLAG) && address && mapped != address) {
    munmap(mapped, length);
    *__errno_location() = ERROR_EXISTS;
    return MAPPING_FAILED;
  }
  return mapped;
}

void* mmap(void* address, SizeType length, int protection, int flags, int file, long offset) {
  return mmap64(address, length, protection, flags, file, offset);
}

/* glibc's struct sigaction and the signal frame's layout on i386. */
typedef void (*InfoHandler)(int, void*, void*);
struct SignalAction {
  InfoHandler handler;
  unsigned long mask[32];
  int flags;
  void (*restorer)(void);
};
typedef int (*SigactionFunction)(int, const struct SignalAction*, struct SignalAction*);

#define SIGNAL_INFO_FLAG 4 /* SA_SIGINFO */
#define HANDLER_DEFAULT_OR_IGNORE 1u /* SIG_DFL is 0, SIG_IGN is 1 */
#define SIGNAL_COUNT 32
#define INFO_CODE(info) (((int*)(info))[2])                 /* siginfo_t.si_code */
#define FRAME_REGISTER(context, index) (((int*)(context))[5 + (index)]) /* uc_mcontext.gregs */
#define REGISTER_TRAP_NUMBER 12                               /* REG_TRAPNO */
#define REGISTER_ERROR_CODE 13                                /* REG_ERR */

static InfoHandler wine_handlers[SIGNAL_COUNT];

static int IsFaultSignal(int signal) { return TrapNumberOfFault(signal, 0) != kNoTrapNumber; }

static void FillTrapNumberThenCallWine(int signal, void* info, void* context) {
  if (FRAME_REGISTER(context, REGISTER_TRAP_NUMBER) == kNoTrapNumber) {
    int trap = TrapNumberOfFault(signal, INFO_CODE(info));
    FRAME_REGISTER(context, REGISTER_TRAP_NUMBER) = trap;
    if (trap == kTrapPageFault)
      FRAME_REGISTER(context, REGISTER_ERROR_CODE) =
          PageFaultErrorCode(FRAME_REGISTER(context, REGISTER_ERROR_CODE), INFO_CODE(info));
    else if (trap == kTrapProtection)
      FRAME_REGISTER(context, REGISTER_ERROR_CODE) = 0;
  }
  wine_handlers[signal](signal, info, context);
}

int sigaction(int signal, const struct SignalAction* action, struct SignalAction* previous) {
  static SigactionFunction real;
  if (!real) real = (SigactionFunction)dlsym(NEXT_LIBRARY, "sigaction");
  InfoHandler replaced = (signal > 0 && signal < SIGNAL_COUNT) ? wine_handlers[signal] : 0;
  struct SignalAction wrapped;
  if (action && signal > 0 && signal < SIGNAL_COUNT) {
    if (IsFaultSignal(signal) && (action->flags & SIGNAL_INFO_FLAG) &&
        (unsigned long)action->handler > HANDLER_DEFAULT_OR_IGNORE) {
      wrapped = *action;
      wrapped.handler = FillTrapNumberThenCallWine;
      wine_handlers[signal] = action->handler;
      action = &wrapped;
    } else {
      wine_handlers[signal] = 0;
    }
  }
  int result = real(signal, action, previous);
  /* The caller sees its own handler, never the wrapper. */
  if (result == 0 && previous && previous->handler == FillTrapNumberThenCallWine) previous->handler = replaced;
  return result;
}

#endif
