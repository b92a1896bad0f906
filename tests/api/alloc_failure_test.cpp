// Creation when the system allocator refuses a block: each allocation failure
// has its message, returns -1 and leaves nothing allocated.
//
// The test binary interposes malloc so that one request of a chosen size
// fails. Sanitizer builds own malloc themselves, so there these tests are
// skipped.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/settings_fixture.h"
#include "orvo_calib.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_TEST_NO_MALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_TEST_NO_MALLOC_HOOK 1
#endif
#endif

#ifndef ORVO_TEST_NO_MALLOC_HOOK
namespace {
std::atomic<size_t> g_fail_size{0};
}  // namespace

extern "C" void* __libc_malloc(size_t size);

// Fails the first request of exactly g_fail_size bytes after arming, once.
extern "C" void* malloc(size_t size) {
  size_t armed = g_fail_size.load(std::memory_order_relaxed);
  if (armed != 0 && size == armed && g_fail_size.compare_exchange_strong(armed, 0)) return nullptr;
  return __libc_malloc(size);
}
#endif

namespace {

using orvo_test::LogCapture;

#ifndef ORVO_TEST_NO_MALLOC_HOOK
void fail_next_malloc_of(size_t size) { g_fail_size.store(size); }
#endif

constexpr size_t kDualSize = 1012337;
constexpr size_t kCrosstalkSize = 1047559;

struct AllocCase {
  const char* name;
  size_t size;
  const char* message;
};

void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.name; }

class AllocFailureTest : public ::testing::TestWithParam<AllocCase> {};

TEST_P(AllocFailureTest, ReturnsMinusOneWithItsMessage) {
#ifdef ORVO_TEST_NO_MALLOC_HOOK
  GTEST_SKIP() << "malloc cannot be interposed under the sanitizers";
#else
  const std::string path = orvo_test::write_settings(
      "alloc.yaml", {{"OTP_Dual_Buffer_Size", std::to_string(kDualSize)},
                     {"OTP_Crosstalk_Buffer_Size", std::to_string(kCrosstalkSize)}});
  auto input = orvo_test::make_input(path);
  LogCapture log;
  Orvo_Calib_Handle* handle = nullptr;
  fail_next_malloc_of(GetParam().size);
  EXPECT_EQ(Orvo_Calib_Create(input.get(), nullptr, &handle), -1);
  fail_next_malloc_of(0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(log.messages(6), std::vector<std::string>{GetParam().message});
#endif
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, AllocFailureTest,
    ::testing::Values(AllocCase{"dual_buffer", kDualSize, "Orvo_Calib_Create:malloc output buffer error!\n"},
                      AllocCase{"crosstalk_buffer", kCrosstalkSize,
                                "Orvo_Calib_Create:malloc output buffer error!\n"},
                      AllocCase{"result_records", sizeof(Orvo_Calib_OutputParams),
                                "Orvo_Calib_Create:malloc output params buffer error!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The handle is the first block Create asks for; the log goes to standard
// error here so that no sink allocates in between.
TEST(AllocFailure, HandleAllocation) {
#ifdef ORVO_TEST_NO_MALLOC_HOOK
  GTEST_SKIP() << "malloc cannot be interposed under the sanitizers";
#else
  auto input = orvo_test::make_input(orvo_test::default_settings_path());
  Orvo_Calib_Handle* handle = nullptr;
  ::testing::internal::CaptureStderr();
  fail_next_malloc_of(sizeof(Orvo_Calib_Handle));
  const int status = Orvo_Calib_Create(input.get(), nullptr, &handle);
  fail_next_malloc_of(0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(err.find("malloc pHandle address:(nil)!\n"), std::string::npos) << err;
  EXPECT_NE(err.find("E/DTOF_For_Android: [ Orvo_Calib_Create        - "), std::string::npos);
  EXPECT_NE(err.find("Orvo_Calib_Create:malloc calib handle buffer error!\n"), std::string::npos);
#endif
}

}  // namespace
