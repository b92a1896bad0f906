// Two stations on two threads, each with its own handle, at the same time:
// every OTP image, summary and result record must be byte for byte what a
// run on one thread gives. The state to watch is the splitting of settings
// strings (a shared tokenizer would mix the two files' values) and the
// packed-bin-size mask that decides the offset image's pass flag (each handle
// has its own, so the other thread's packings must never show in it).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/settings_fixture.h"
#include "orvo/settings.h"
#include "station.h"

namespace {

using namespace reliability;

constexpr int kRounds = 3;

// Runs body on two threads that start together; returns when both are done.
template <class Body>
void on_two_threads(Body body) {
  std::atomic<int> ready{0};
  const auto start = [&](int which) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    body(which);
  };
  std::thread first(start, 0);
  std::thread second(start, 1);
  first.join();
  second.join();
}

void expect_same_run(const StationRun& run, const StationRun& reference, const char* what) {
  EXPECT_EQ(run.statuses, reference.statuses) << what;
  EXPECT_EQ(run.dual, reference.dual) << what << ": dual image";
  EXPECT_EQ(run.offset, reference.offset) << what << ": offset image after both bin sizes";
  EXPECT_EQ(run.summary, reference.summary) << what << ": summary record";
  EXPECT_EQ(run.record, reference.record) << what << ": result record 0";
}

TEST(Concurrency, TwoStationsAtOnceMatchARunOnOneThread) {
  StationInputs inputs[2] = {make_inputs(), make_inputs()};
  QuietLog log;
  // Each station's offset image must carry pass flag 1 from its own two
  // packings, never from the other thread's.
  std::vector<StationRun> concurrent[2];
  for (int round = 0; round < kRounds; ++round) {
    StationRun runs[2];
    on_two_threads([&](int which) { runs[which] = run_station(inputs[which]); });
    concurrent[0].push_back(runs[0]);
    concurrent[1].push_back(runs[1]);
  }
  const StationRun reference = run_station(inputs[0]);
  ASSERT_EQ(reference.statuses, good_statuses());
  ASSERT_EQ(reference.offset[0], 1) << "both bin sizes packed";
  ASSERT_EQ(reference.dual[2], 1) << "the camera check passed";

  for (int round = 0; round < kRounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      const std::string what =
          "round " + std::to_string(round) + ", thread " + std::to_string(which);
      expect_same_run(concurrent[which][round], reference, what.c_str());
    }
  }
}

// The parsed list values of a handle's settings, as bytes.
std::vector<uint8_t> parsed_lists(const Settings& s) {
  std::vector<uint8_t> out;
  const auto add = [&out](const auto& list) {
    const auto* p = reinterpret_cast<const uint8_t*>(list.data());
    out.insert(out.end(), p, p + list.size() * sizeof(list[0]));
    out.push_back(0xFF);  // separates the lists
  };
  add(s.m_vecCircleBoardInfo);
  add(s.m_vecBoardDistance);
  add(s.m_vecPhotosInOneDistance);
  add(s.m_vecFreqData);
  add(s.m_vecCameraParams);
  add(s.m_vecCameraParamsThreshold);
  add(s.m_vecDepthCheckDistance);
  add(s.m_vecDepthCheckTheshold);
  const auto* params = reinterpret_cast<const uint8_t*>(&s.m_depthCheckParams);
  out.insert(out.end(), params, params + sizeof s.m_depthCheckParams);
  return out;
}

std::vector<uint8_t> parse(const Orvo_Calib_InputParams& input) {
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(&input, nullptr, &handle) != 0) return {};
  std::vector<uint8_t> lists = parsed_lists(*handle->pSetting);
  Orvo_Calib_Destory(handle);
  return lists;
}

TEST(Concurrency, HandlesCreatedAtOnceParseTheirOwnSettings) {
  // Two files whose lists differ in every value, so that tokens mixed between
  // them would show.
  const std::string other = orvo_test::write_settings(
      "concurrency_other.yaml",
      {{"Circle_Board_Info", "\"{4,5,25.0,1,2}\""},
       {"Board_Distance", "\"{45}\""},
       {"Photos_In_One_Distance", "\"{7}\""},
       {"Freq_data", "\"{80.0}\""},
       {"Camera_Params",
        "\"{45, 160.5,121.5,91.5,119.5,89.5,211.5,212.5, 15.5,-22.5,1.5, 0.1,0.2,0.3, 1,2,3}\""},
       {"Camera_Params_Threshold",
        "\"{45, 11.5,5.5,4.5,3.5,2.5,9.5,8.5, 1.5,2.5,3.5, 0.04,0.05,0.06, 4,5,6}\""},
       {"Depth_Check_Distance", "\"{7,70}\""},
       {"Depth_Check_Mode_Num", "3"},
       {"Depth_Check_Threshold", "\"{1,2,3,4,5,6},{7,8,9,10,11,12},{13,14,15,16,17,18}\""},
       {"Depth_Check_parameter", "\"{12,14,0.25,7.5}\""}});
  MallocPtr<Orvo_Calib_InputParams> inputs[2] = {
      create_input(ORVO_SOURCE_DIR "/config/settings.yaml"), create_input(other)};
  QuietLog log;
  const std::vector<uint8_t> expected[2] = {parse(*inputs[0]), parse(*inputs[1])};
  ASSERT_FALSE(expected[0].empty());
  ASSERT_FALSE(expected[1].empty());
  ASSERT_NE(expected[0], expected[1]);

  constexpr int kCreates = 200;
  std::atomic<int> mismatches[2] = {{0}, {0}};
  on_two_threads([&](int which) {
    for (int i = 0; i < kCreates; ++i) {
      if (parse(*inputs[which]) != expected[which]) mismatches[which].fetch_add(1);
    }
  });
  EXPECT_EQ(mismatches[0].load(), 0);
  EXPECT_EQ(mismatches[1].load(), 0);
}

}  // namespace
