#pragma once
// ZTRX_UNDER_ASAN is defined when the tests are built with AddressSanitizer,
// whose shadow memory needs a huge address space: tests that limit the
// address space (RLIMIT_AS) skip themselves there.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZTRX_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZTRX_UNDER_ASAN 1
#endif
