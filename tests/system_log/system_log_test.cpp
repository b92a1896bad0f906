// The library built against the real <android/log.h> and the system log
// library, the path the device takes. On a host that library writes each
// record to standard error as "TAG P MM-DD hh:mm:ss pid tid message"; the test
// runs a station sequence with standard error sent to a file and reads every
// record back: the tag, the priority letter, the prefix, the process id.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board_sim.h"
#include "depth_sim.h"
#include "histogram_sim.h"
#include "orvo_calib.h"

namespace {

struct Record {
  char priority;
  long pid;
  std::string message;  // the library's text, prefix included
};

// Runs body with file descriptor 2 on a temporary file; returns what was written.
template <class Body>
std::string capture_stderr(Body&& body) {
  std::fflush(stderr);
  char path[] = "/tmp/orvo_system_log_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  const int saved = dup(2);
  dup2(fd, 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

// Splits the captured text into records. A record starts with the system log's
// header; the lines after it up to the next header belong to its message (the
// log ends each record with a newline of its own, after the library's).
std::vector<Record> parse_records(const std::string& text, std::vector<std::string>* stray) {
  static const std::regex header(
      R"(^DTOF_For_Android ([A-Z]) \d\d-\d\d \d\d:\d\d:\d\d +(\d+) +(\d+) (.*)$)");
  std::vector<Record> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      records.push_back({m[1].str()[0], std::stol(m[2].str()), m[4].str()});
    } else if (!records.empty()) {
      records.back().message += "\n" + line;
    } else if (!line.empty()) {
      stray->push_back(line);
    }
  }
  for (Record& r : records) {
    while (!r.message.empty() && r.message.back() == '\n') r.message.pop_back();
  }
  return records;
}

template <class T>
T* zeroed() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// create -> stereo -> crosstalk 250 and 500 ps -> depth at 5 and 60 cm, each
// stage followed by OTP generation -> a depth call declaring one image and
// passing none (two warnings, then a failure) -> destroy; then a create with
// a settings file that does not exist. Returns every status.
std::vector<int> run_sequence() {
  const orvo_sim::BoardGeometry board = orvo_sim::default_board(BoardPattern::kSymmetric);
  const orvo_sim::StereoCapture stereo = orvo_sim::simulate_stereo(
      orvo_sim::default_module(), board, orvo_sim::default_poses(board), 1);
  std::vector<orvo_sim::HistogramCapture> xtalk;
  for (unsigned bin : {250u, 500u}) {
    orvo_sim::HistogramSimConfig config;
    config.bin_size_ps = bin;
    config.seed = bin;
    xtalk.push_back(orvo_sim::simulate_histograms(config));
  }
  std::vector<orvo_sim::DepthSeries> depth;
  for (double mm : {50.0, 600.0}) {
    orvo_sim::DepthSceneSpec scene;
    scene.distance_mm = mm;
    scene.noise_sigma_mm = 1.0;
    scene.seed = static_cast<uint64_t>(mm / 10);
    depth.push_back(orvo_sim::render_depth_series(scene, 10));
  }

  std::vector<Orvo_Calib_InputParams*> stages;
  auto* in = zeroed<Orvo_Calib_InputParams>();
  in->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  orvo_sim::fill_stereo_slots(stereo, *in);
  stages.push_back(in);
  for (const auto& capture : xtalk) {
    in = zeroed<Orvo_Calib_InputParams>();
    orvo_sim::fill_crosstalk_input(capture, *in);
    stages.push_back(in);
  }
  for (size_t i = 0; i < depth.size(); ++i) {
    in = zeroed<Orvo_Calib_InputParams>();
    orvo_sim::DepthCaptureSpec layout;
    layout.work_distance_cm = i == 0 ? 5 : 60;
    layout.tof_bin_size = 500;
    orvo_sim::fill_depth_capture(*in, depth[i], layout);
    stages.push_back(in);
  }

  std::vector<int> statuses;
  std::vector<uint8_t> dual(ORVO_DUAL_OTP_SIZE), offset(ORVO_OFFSET_OTP_SIZE);
  auto* summary = zeroed<Orvo_Calib_ParamOutput>();
  auto* create = zeroed<Orvo_Calib_InputParams>();
  create->uInputDistanceNum = 1;
  std::snprintf(create->szSettingFile, sizeof create->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  Orvo_Calib_Handle* handle = nullptr;
  statuses.push_back(Orvo_Calib_Create(create, nullptr, &handle));
  if (handle != nullptr) {
    for (Orvo_Calib_InputParams* stage : stages) {
      statuses.push_back(Orvo_Calib_Process(handle, stage));
      Orvo_Calib_Output out{ORVO_DUAL_OTP_SIZE, {}, dual.data(), ORVO_OFFSET_OTP_SIZE, {},
                            offset.data()};
      statuses.push_back(Orvo_Calib_GenerateOTPBuffer(handle, summary, &out));
    }
    auto* empty_depth = zeroed<Orvo_Calib_InputParams>();
    empty_depth->uiCalibMode = ORVO_CALIB_DEPTH_CHECK;
    empty_depth->iImageNum = 1;
    statuses.push_back(Orvo_Calib_Process(handle, empty_depth));
    std::free(empty_depth);
    statuses.push_back(Orvo_Calib_Destory(handle));
  }
  std::snprintf(create->szSettingFile, sizeof create->szSettingFile, "%s",
                "/nonexistent/settings.yaml");
  Orvo_Calib_Handle* none = nullptr;
  statuses.push_back(Orvo_Calib_Create(create, nullptr, &none));
  for (Orvo_Calib_InputParams* stage : stages) std::free(stage);
  std::free(create);
  std::free(summary);
  return statuses;
}

TEST(SystemLog, StationSequenceLogsEveryRecordWithTagPriorityAndPrefix) {
  std::vector<int> statuses;
  const std::string text = capture_stderr([&] { statuses = run_sequence(); });

  // Eleven calls of the good sequence succeed; the empty depth call fails,
  // destroy succeeds, the create of a missing settings file fails.
  const std::vector<int> good(11, 0);
  ASSERT_EQ(statuses.size(), 14u) << text;
  EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 11), good);
  EXPECT_NE(statuses[11], 0);
  EXPECT_EQ(statuses[12], 0);
  EXPECT_NE(statuses[13], 0);

  std::vector<std::string> stray;
  const std::vector<Record> records = parse_records(text, &stray);
  EXPECT_TRUE(stray.empty()) << "text on standard error outside a log record: " << stray.front();
  ASSERT_GT(records.size(), 50u) << text;

  static const std::regex prefix(R"(^\[ [^\]]{24} - [0-9]+ *\] )");
  int counts[3] = {0, 0, 0};
  std::vector<std::string> warnings;
  for (const Record& r : records) {
    EXPECT_EQ(r.pid, static_cast<long>(getpid())) << r.message;
    EXPECT_TRUE(std::regex_search(r.message, prefix)) << "no prefix: " << r.message;
    switch (r.priority) {
      case 'I': ++counts[0]; break;
      case 'W': ++counts[1]; warnings.push_back(r.message.substr(r.message.find("] ") + 2)); break;
      case 'E': ++counts[2]; break;
      default: ADD_FAILURE() << "priority " << r.priority << ": " << r.message;
    }
  }
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Orvo_depth_check:Orvo depth image input num 0 not right, Why????",
                          "Orvo_depth_check:Orvo image input num 0 != Depth_count, Why????"}));
  EXPECT_GE(counts[2], 2);

  // The first record is the create's own, prefixed with its name.
  EXPECT_EQ(records.front().priority, 'I');
  EXPECT_EQ(records.front().message.rfind("[ Orvo_Calib_Create        - ", 0), 0u)
      << records.front().message;
  // The failed create of the missing file says so at error priority, last.
  EXPECT_EQ(records.back().priority, 'E');
  EXPECT_TRUE(std::regex_match(
      records.back().message,
      std::regex(R"(\[ Orvo_Calib_Create        - [0-9]+ *\] Orvo_Calib_Create:input setting )"
                 R"(file \[/nonexistent/settings\.yaml\] open error!)")))
      << records.back().message;
}

}  // namespace
