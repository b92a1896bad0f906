// What a station application's mistakes and a machine out of memory do to
// the entry points: a handle that is zeroed, destroyed or entered by two
// threads at once gets -1 with a logged reason (never a crash, never a quiet
// 0), and an allocation that fails anywhere inside a call, the log's own
// formatting included, never lets an exception out.
//
// This binary replaces the global operator new so that a chosen allocation of
// the calling thread throws std::bad_alloc, or waits until released.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace {

// Allocations of this thread still to go before the one that fails; 0 when
// disarmed.
thread_local long t_fail_countdown = 0;
// Set by the thread whose next allocation must wait until released.
thread_local std::function<void()>* t_on_next_allocation = nullptr;

}  // namespace

void* operator new(size_t size) {
  if (t_fail_countdown > 0 && --t_fail_countdown == 0) throw std::bad_alloc();
  if (t_on_next_allocation != nullptr) {
    std::function<void()>* hook = t_on_next_allocation;
    t_on_next_allocation = nullptr;
    (*hook)();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace reliability;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

// Collects the error records through the application's sink while it lives.
class ErrorRecords {
 public:
  ErrorRecords() { Orvo_Calib_SetLogSink(&ErrorRecords::sink, this, ORVO_LOG_ERROR); }
  ~ErrorRecords() { Orvo_Calib_SetLogSink(nullptr, nullptr, 0); }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  static void sink(int, const char*, const char* text, void* user) {
    auto* self = static_cast<ErrorRecords*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->errors_.push_back(text);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

// Runs call with the n-th allocation of this thread failing, for n = 1, 2, ...
// until a run makes fewer than n allocations. Each run must return one of the
// given statuses and let no exception out (an exception escaping a noexcept
// frame ends the process). Returns the number of allocations of a full run.
long fail_each_allocation(const char* what, const std::function<int()>& call,
                          std::vector<int> allowed) {
  for (long n = 1;; ++n) {
    t_fail_countdown = n;
    int status = 0;
    bool thrown = false;
    try {
      status = call();
    } catch (...) {
      thrown = true;
    }
    const bool failed_one = t_fail_countdown == 0;
    t_fail_countdown = 0;
    EXPECT_FALSE(thrown) << what << ": an exception left the call at allocation " << n;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), status), allowed.end())
        << what << ": status " << status << " at allocation " << n;
    if (!failed_one) return n - 1;
    if (thrown || ::testing::Test::HasFailure()) return n;
  }
}

struct Module {
  StationInputs inputs = make_inputs();
  CallerBuffers buffers;
};

Orvo_Calib_Handle* create(const Module& m) {
  Orvo_Calib_Handle* handle = nullptr;
  EXPECT_EQ(Orvo_Calib_Create(m.inputs.create.get(), nullptr, &handle), 0);
  return handle;
}

TEST(AllocationFailure, NoEntryPointLetsAnExceptionOut) {
  // OpenCV leaks matrix buffers when one of its own allocations throws (in
  // its board detection, its solvers and cv::Mat conversions); the leak check
  // of the sanitizer build would report them at exit, so the test runs in the
  // plain build only.
  if (kLeakChecked) GTEST_SKIP() << "OpenCV is not leak-free when an allocation throws";
  QuietLog quiet;
  Module m;
  // Creation: each failure gives -1 and leaves no handle.
  fail_each_allocation("Orvo_Calib_Create", [&] {
    Orvo_Calib_Handle* handle = nullptr;
    const int status = Orvo_Calib_Create(m.inputs.create.get(), nullptr, &handle);
    EXPECT_EQ(status == 0, handle != nullptr);
    Orvo_Calib_Destory(handle);
    return status;
  }, {0, -1});

  // Every stage and every generation, each on a handle that ran the stages
  // before it, as the station sequence does.
  const Orvo_Calib_InputParams* stages[] = {m.inputs.stereo.get(), m.inputs.xtalk250.get(),
                                            m.inputs.xtalk500.get(), m.inputs.depth60.get()};
  const char* names[] = {"stereo", "crosstalk 250 ps", "crosstalk 500 ps", "depth check"};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(names[k]);
    Orvo_Calib_Handle* handle = create(m);
    ASSERT_NE(handle, nullptr);
    for (size_t j = 0; j < k; ++j) {
      Orvo_Calib_Process(handle, stages[j]);
      m.buffers.reset_sizes();
      Orvo_Calib_GenerateOTPBuffer(handle, m.buffers.summary.get(), &m.buffers.output);
    }
    // A stereo run makes about 42000 allocations, nearly all inside OpenCV's
    // board detection and solvers: each of the first 400 fails in turn (the
    // library's own before and around them), then every 499th.
    const std::function<int()> process = [&] { return Orvo_Calib_Process(handle, stages[k]); };
    if (k == 0) {
      for (long n = 1;; n += (n < 400 ? 1 : 499)) {
        t_fail_countdown = n;
        bool thrown = false;
        int status = 0;
        try {
          status = process();
        } catch (...) {
          thrown = true;
        }
        const bool failed_one = t_fail_countdown == 0;
        t_fail_countdown = 0;
        ASSERT_FALSE(thrown) << "allocation " << n;
        ASSERT_TRUE(status == 0 || status == -1) << status << " at allocation " << n;
        if (!failed_one) break;
      }
    } else {
      // The depth check reports a measurement that could not run with its code.
      fail_each_allocation("Orvo_Calib_Process", process, {0, -1, 2, 3, 4, 5, 24, 25, 26});
    }
    ASSERT_EQ(Orvo_Calib_Process(handle, stages[k]), 0) << "the handle stays usable";
    fail_each_allocation("Orvo_Calib_GenerateOTPBuffer", [&] {
      m.buffers.reset_sizes();
      return Orvo_Calib_GenerateOTPBuffer(handle, m.buffers.summary.get(), &m.buffers.output);
    }, {0, -1});
    fail_each_allocation("Orvo_Calib_CheckParams",
                         [&] { return Orvo_Calib_CheckParams(handle, m.buffers.summary.get()); },
                         {0, -1});
    char text[256];
    fail_each_allocation("Orvo_Calib_GetLastError",
                         [&] { return Orvo_Calib_GetLastError(handle, text, sizeof text) >= 0 ? 0 : -1; },
                         {0});
    fail_each_allocation("Orvo_Calib_Destory", [&] { return Orvo_Calib_Destory(handle); }, {0});
  }
}

// Every call on a handle that is not live: -1 and the reason, without the
// handle's memory being read (the sanitizer build checks the destroyed case).
TEST(HandleMisuse, ZeroedOrDestroyedHandleGivesMinusOneFromEveryCall) {
  QuietLog quiet;
  Module m;
  Orvo_Calib_Handle zeroed;
  std::memset(&zeroed, 0, sizeof zeroed);
  Orvo_Calib_Handle* destroyed = create(m);
  ASSERT_EQ(Orvo_Calib_Destory(destroyed), 0);

  auto stereo_diagnostics = std::make_unique<Orvo_Calib_StereoDiagnostics>();
  Orvo_Calib_DepthDiagnostics depth_diagnostics{};
  for (Orvo_Calib_Handle* handle : {&zeroed, destroyed}) {
    const struct {
      const char* name;
      std::function<int()> call;
    } calls[] = {
        {"Orvo_Calib_Process", [&] { return Orvo_Calib_Process(handle, m.inputs.stereo.get()); }},
        {"Orvo_Calib_CheckParams",
         [&] { return Orvo_Calib_CheckParams(handle, m.buffers.summary.get()); }},
        {"Orvo_Calib_GenerateOTPBuffer",
         [&] {
           return Orvo_Calib_GenerateOTPBuffer(handle, m.buffers.summary.get(), &m.buffers.output);
         }},
        {"Orvo_Calib_ParseAndPrintCameraParams",
         [&] { return Orvo_Calib_ParseAndPrintCameraParams(handle, "/nonexistent", "/nonexistent"); }},
        {"Orvo_Calib_GetLastError",
         [&] {
           char text[64];
           return Orvo_Calib_GetLastError(handle, text, sizeof text);
         }},
        {"Orvo_Calib_GetStereoDiagnostics",
         [&] { return Orvo_Calib_GetStereoDiagnostics(handle, stereo_diagnostics.get()); }},
        {"Orvo_Calib_GetDepthDiagnostics",
         [&] { return Orvo_Calib_GetDepthDiagnostics(handle, 0, &depth_diagnostics); }},
        // A second Destory is harmless.
        {"Orvo_Calib_Destory", [&] { return Orvo_Calib_Destory(handle); }},
    };
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(handle));
    for (const auto& c : calls) {
      SCOPED_TRACE(c.name);
      ErrorRecords log;
      EXPECT_EQ(c.call(), -1);
      const std::string expected = std::string(c.name) + ":handle " + address +
                                   " is not a live handle (not created, or destroyed)!\n";
      ASSERT_EQ(log.errors().size(), 1u);
      EXPECT_NE(log.errors()[0].find(expected), std::string::npos) << log.errors()[0];
    }
  }
}

// Two threads in one handle at once: the second call is refused at once with
// -1 and its reason, and the first runs to its normal end. The first thread
// is held inside its call (at its first allocation) until the second is done,
// so that the calls overlap on every round.
TEST(HandleMisuse, SecondThreadInAHandleGetsMinusOneWithoutWaiting) {
  QuietLog quiet;
  Module m;
  Orvo_Calib_Handle* handle = create(m);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(Orvo_Calib_Process(handle, m.inputs.xtalk500.get()), 0);
  const std::vector<uint8_t> reference = bytes_of(handle->pstOutputParams[0]);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(handle));

  ErrorRecords log;
  for (int round = 0; round < 200; ++round) {
    std::mutex mutex;
    std::condition_variable changed;
    bool first_inside = false, second_done = false;
    int first_status = 99, second_status = 99;
    std::function<void()> hold = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      first_inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return second_done; });
    };
    std::thread first([&] {
      t_on_next_allocation = &hold;
      first_status = Orvo_Calib_Process(handle, m.inputs.xtalk500.get());
      t_on_next_allocation = nullptr;
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return first_inside; });
    }
    second_status = Orvo_Calib_Process(handle, m.inputs.xtalk500.get());
    {
      std::lock_guard<std::mutex> lock(mutex);
      second_done = true;
      changed.notify_all();
    }
    first.join();
    ASSERT_EQ(second_status, -1) << "round " << round;
    ASSERT_EQ(first_status, 0) << "round " << round;
    ASSERT_EQ(bytes_of(handle->pstOutputParams[0]), reference) << "round " << round;
  }
  ASSERT_EQ(log.errors().size(), 200u);
  EXPECT_NE(log.errors()[0].find(std::string("Orvo_Calib_Process:handle ") + address +
                                 " is in use by another call, one call at a time on a handle!\n"),
            std::string::npos)
      << log.errors()[0];
  EXPECT_EQ(Orvo_Calib_Destory(handle), 0);
}

}  // namespace
