// The station sequence and every failing create path, repeated many times,
// leave nothing on the heap. In the sanitizer build LeakSanitizer must find
// no leaked byte; in the normal build the heap in use (glibc's count of
// allocated bytes) must stay exactly where it was after a warm-up cycle, in
// which the dependencies make their one-time allocations.
//
// glibc keeps recently freed blocks in a per-thread cache that its count
// reports as in use, so with the cache on the count creeps up by whatever the
// cache happens to hold (a few hundred bytes a cycle, bounded). The cache is
// turned off by a tunable read at process start: the normal-build test runs
// itself again in a child process with the cache off and counts exactly there.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/emulator.h"
#include "common/settings_fixture.h"
#include "station.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ORVO_TEST_LSAN 1
#else
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
extern char** environ;
#endif

namespace {

using namespace reliability;

constexpr int kCycles = 10;

// One way of calling Orvo_Calib_Create and the status it must give.
struct CreateCall {
  const char* name;
  MallocPtr<Orvo_Calib_InputParams> input;  // null: a null input record
  bool null_handle_address;
  const Orvo_Calib_Output* output;
  int status;
};

// Every path on which Create fails, and the two take-over paths on which it
// succeeds with a caller buffer (destroyed at once). The allocation failures
// are covered where malloc can be interposed (the api tests).
std::vector<CreateCall> create_calls(const Orvo_Calib_Output* short_dual,
                                     const Orvo_Calib_Output* good_dual) {
  const std::string good = ORVO_SOURCE_DIR "/config/settings.yaml";
  std::vector<CreateCall> calls;
  calls.push_back({"null input", nullptr, false, nullptr, -1});
  calls.push_back({"null handle address", create_input(good), true, nullptr, -1});
  calls.push_back({"empty settings path", create_input(""), false, nullptr, -1});
  calls.push_back({"missing settings file", create_input(orvo_test::scratch_dir() + "none.yaml"),
                   false, nullptr, -1});
  calls.push_back({"value not a number",
                   create_input(orvo_test::write_settings(
                       "leak_nan.yaml", {{"FrontAngleThreshold", ".nan"}})),
                   false, nullptr, 11});
  calls.push_back({"list counts disagree",
                   create_input(orvo_test::write_settings(
                       "leak_count.yaml", {{"Board_Distance", "\"{30,60}\""}})),
                   false, nullptr, 11});
  calls.push_back({"not a settings document",
                   create_input(orvo_test::write_text("leak_garbage.yaml", "\x01\x02{[:\n")),
                   false, nullptr, 11});
  calls.push_back({"work buffer size negative",
                   create_input(orvo_test::write_settings(
                       "leak_negative.yaml", {{"OTP_Crosstalk_Buffer_Size", "-1"}})),
                   false, nullptr, 11});
  calls.push_back({"distance count mismatch", create_input(good, 2), false, nullptr, -1});
  calls.push_back({"take-over buffer too short", create_input(good), false, short_dual, 0});
  calls.push_back({"take-over of an image", create_input(good), false, good_dual, 0});
  return calls;
}

// Runs every create call once, destroying what it creates.
void run_create_calls(const std::vector<CreateCall>& calls) {
  for (const CreateCall& call : calls) {
    Orvo_Calib_Handle* handle = nullptr;
    const int status = Orvo_Calib_Create(call.input.get(), call.output,
                                         call.null_handle_address ? nullptr : &handle);
    EXPECT_EQ(status, call.status) << call.name;
    Orvo_Calib_Destory(handle);
  }
}

#ifdef ORVO_TEST_LSAN
// A block that nothing points to any more (its address is kept scrambled):
// LeakSanitizer must report it, or the leak check below proves nothing.
constexpr uintptr_t kScramble = 0x5a5a5a5a5a5a5a5aull;
__attribute__((noinline)) uintptr_t hidden_block() {
  return reinterpret_cast<uintptr_t>(std::malloc(64)) ^ kScramble;
}
#else
constexpr const char* kNoThreadCache = "glibc.malloc.tcache_count=0";

bool thread_cache_off() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, kNoThreadCache) != nullptr;
}

// Runs the current test again in a child process with glibc's per-thread
// cache off; returns its exit status (0 when the test passed there).
int rerun_without_thread_cache() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.emplace_back(*e);
  }
  env.push_back(std::string("GLIBC_TUNABLES=") + kNoThreadCache);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = orvo_test::emulator_words();
  words.push_back(orvo_test::self_executable());
  words.push_back(filter);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Bytes the program holds on the heap: small blocks plus mmapped ones.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}
#endif

TEST(Leaks, RepeatedStationSequencesAndFailedCreatesLeaveNothing) {
#ifdef ORVO_TEST_LSAN
  const uintptr_t unreachable = hidden_block();
  std::fprintf(stderr, "The leak check must see one deliberate 64-byte leak:\n");
  ASSERT_GT(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer is not checking";
  std::free(reinterpret_cast<void*>(unreachable ^ kScramble));
#else
  if (!thread_cache_off()) {
    EXPECT_EQ(rerun_without_thread_cache(), 0) << "the test failed with the thread cache off";
    return;
  }
#endif
  QuietLog log;
  StationInputs inputs = make_inputs();
  std::vector<uint8_t> image = run_station(inputs).dual;  // a valid dual image to take over
  ASSERT_EQ(image.size(), 228u);
  std::vector<uint8_t> short_image(image.begin(), image.end() - 1);
  const Orvo_Calib_Output good_dual{228, {}, image.data(), 0, {}, nullptr};
  const Orvo_Calib_Output short_dual{227, {}, short_image.data(), 0, {}, nullptr};
  const std::vector<CreateCall> calls = create_calls(&short_dual, &good_dual);

  // Warm-up: OpenCV, the C and C++ streams and the log layer allocate what
  // they keep for the life of the process on first use.
  ASSERT_EQ(run_station(inputs).statuses, good_statuses());
  run_create_calls(calls);
#ifndef ORVO_TEST_LSAN
  const size_t baseline = heap_in_use();
#endif

  for (int cycle = 1; cycle < kCycles; ++cycle) {
    ASSERT_EQ(run_station(inputs).statuses, good_statuses()) << "cycle " << cycle;
    run_create_calls(calls);
#ifndef ORVO_TEST_LSAN
    EXPECT_EQ(heap_in_use(), baseline) << "cycle " << cycle;
#endif
  }

#ifdef ORVO_TEST_LSAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
