// Kernel path selection: the processor's best path, or a forced one.

#include "kernels/kernel_path.h"

#include <atomic>

namespace orvo::kernels {
namespace {

constexpr int kNotForced = -1;
// Holds kNotForced or the integer value of a Path; the enumerators start at 0, so -1 cannot
// collide with one. Relaxed access is enough because no other data is published through it.
std::atomic<int> g_forced{kNotForced};

bool detect_fast() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace

bool fast_supported() {
  // Detected once, on the first call; initialization of a local static is thread-safe.
  static const bool supported = detect_fast();
  return supported;
}

Path active() {
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced != kNotForced) return static_cast<Path>(forced);
  return fast_supported() ? Path::kFast : Path::kPortable;
}

bool force(Path path) {
  // Refusing here keeps active() from handing out a path the processor cannot run.
  if (path == Path::kFast && !fast_supported()) return false;
  g_forced.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

void clear_forced() { g_forced.store(kNotForced, std::memory_order_relaxed); }

const char* name(Path path) {
  switch (path) {
    case Path::kReference:
      return "reference";
    case Path::kPortable:
      return "portable";
    case Path::kFast:
      return "fast";
  }
  return "unknown";
}

}  // namespace orvo::kernels
