// What keeping the window alive costs a long delta: ApplyDelta over one million
// instructions, with a progress hook that does nothing, with the installer's
// throttled dispatch (ProcessWaitingMessagesThrottled), and with a look at the
// queue before every instruction (GetQueueStatus, then PeekMessage). Run under
// Wine by bench/win32/run.sh; prints milliseconds and nanoseconds per instruction.

#include <windows.h>

#include <cstdio>

#include "package/content_reader.h"
#include "package/delta.h"
#include "platform/win32/message_pump.h"

namespace {

constexpr std::uint32_t kPairs = 500000;  // a copy and an insert each: 1,000,000 instructions
// A look at the queue is a round trip to the Wine server: that variant runs on a
// fiftieth of the delta and is scaled up.
constexpr std::uint32_t kSampleDivisor = 50;
constexpr std::uint32_t kCopyLength = 4;

// CopyForward(4, distance 0) then Insert(1 byte), over and over.
bool BuildDelta(ztrx::ByteBuffer& stream) {
  for (std::uint32_t i = 0; i < kPairs; ++i) {
    std::uint8_t pair[4] = {kCopyLength - 1, 0x00, 0x80, static_cast<std::uint8_t>(i)};
    if (!stream.Append(pair, sizeof pair)) return false;
  }
  return true;
}

void LookAtQueueEveryTime(void*, std::size_t) {
  if (HIWORD(GetQueueStatus(QS_ALLINPUT)) != 0) ztrx::win32::ProcessWaitingMessages();
}

void Throttled(void*, std::size_t) { ztrx::win32::ProcessWaitingMessagesThrottled(); }

double Run(const char* label, ztrx::ByteSpan old_version, ztrx::ByteSpan delta, ztrx::ProgressHook hook,
           double scale = 1.0) {
  ztrx::ByteBuffer out;
  ztrx::ContentReader reader(delta);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  ztrx::DeltaOutcome outcome = ztrx::ApplyDelta(old_version, reader, delta.size(), out, hook);
  QueryPerformanceCounter(&end);
  double ms = scale * 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
              static_cast<double>(frequency.QuadPart);
  std::printf("%-34s %9.1f ms  %8.1f ns/instruction  (%s, %u bytes)\n", label, ms, ms * 1e6 / (2.0 * kPairs),
              outcome == ztrx::DeltaOutcome::Ok ? "ok" : "FAILED", static_cast<unsigned>(out.size()));
  return ms;
}

}  // namespace

int main() {
  // A window, so the thread has a queue with something in it now and then.
  HWND window = CreateWindowExA(0, "STATIC", "bench", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  auto old_version = ztrx::ByteBuffer::Allocate(kPairs * kCopyLength);
  ztrx::ByteBuffer delta;
  if (!old_version || !BuildDelta(delta)) return 1;
  for (std::size_t i = 0; i < old_version->size(); ++i) (*old_version)[i] = static_cast<std::uint8_t>(i * 7);
  double best_none = 1e30, best_throttled = 1e30, best_every = 1e30;
  for (int round = 0; round < 3; ++round) {
    double none = Run("no dispatching", old_version->span(), delta.span(), {});
    double throttled = Run("throttled dispatch (installer)", old_version->span(), delta.span(), {Throttled, nullptr});
    double every = Run("queue look before every step", old_version->span(),
                       delta.span().first(delta.size() / kSampleDivisor), {LookAtQueueEveryTime, nullptr},
                       kSampleDivisor);
    if (none < best_none) best_none = none;
    if (throttled < best_throttled) best_throttled = throttled;
    if (every < best_every) best_every = every;
  }
  std::printf("best of 3: throttled / none = %.2f, every step / none = %.2f\n", best_throttled / best_none,
              best_every / best_none);
  DestroyWindow(window);
  return 0;
}
