// The station sequence of one module, as a factory line runs it, on simulated
// captures: create -> stereo -> generate -> crosstalk 250 ps -> generate ->
// crosstalk 500 ps -> generate -> depth check at 5 cm and at 60 cm (each
// followed by generate) -> destroy. The leak and concurrency tests repeat it;
// the bad-input tests start from its captures and input records.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board_sim.h"
#include "depth_sim.h"
#include "histogram_sim.h"
#include "orvo_calib.hpp"

namespace reliability {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// A zeroed record of exactly sizeof(T) bytes from malloc, so that the
// sanitizer build catches any read past it.
template <class T>
MallocPtr<T> make_zeroed() {
  return MallocPtr<T>(static_cast<T*>(std::calloc(1, sizeof(T))));
}

// The captures of one simulated module, each rendered once per process when
// first asked for. The library only reads them, so several threads may share
// them.
const orvo_sim::StereoCapture& stereo_capture();  // default module, symmetric board
const orvo_sim::HistogramCapture& crosstalk_capture(unsigned int bin_size);  // 250 or 500
orvo_sim::DepthSeries& depth_series(uint32_t work_distance_cm);  // 5 or 60: 10 frames

// Input records of the stage calls, pointing into the captures. The depth
// check runs with bin size 500, so that its acceptance check judges.
MallocPtr<Orvo_Calib_InputParams> stereo_input();
MallocPtr<Orvo_Calib_InputParams> crosstalk_input(unsigned int bin_size);
MallocPtr<Orvo_Calib_InputParams> depth_input(uint32_t work_distance_cm);

// The input records of every call of the sequence.
struct StationInputs {
  MallocPtr<Orvo_Calib_InputParams> create;  // default settings, one distance
  MallocPtr<Orvo_Calib_InputParams> stereo;
  MallocPtr<Orvo_Calib_InputParams> xtalk250;
  MallocPtr<Orvo_Calib_InputParams> xtalk500;
  MallocPtr<Orvo_Calib_InputParams> depth5;
  MallocPtr<Orvo_Calib_InputParams> depth60;
};
StationInputs make_inputs();

// An input record for Orvo_Calib_Create with the given settings file.
MallocPtr<Orvo_Calib_InputParams> create_input(const std::string& settings_path,
                                               uint8_t distance_num = 1);

// Caller-owned output buffers with room for both images and an all-zero
// summary record.
struct CallerBuffers {
  std::vector<uint8_t> dual = std::vector<uint8_t>(228, 0);
  std::vector<uint8_t> offset = std::vector<uint8_t>(29069, 0);
  MallocPtr<Orvo_Calib_ParamOutput> summary = make_zeroed<Orvo_Calib_ParamOutput>();
  Orvo_Calib_Output output{};

  CallerBuffers();
  // Restores the capacities before a generate call.
  void reset_sizes();
};

// What one run of the sequence leaves.
struct StationRun {
  std::vector<int> statuses;     // every call's status, in order
  std::vector<uint8_t> dual;     // dual image after the stereo run
  std::vector<uint8_t> offset;   // offset image after both bin sizes
  std::vector<uint8_t> summary;  // summary record after the whole sequence
  std::vector<uint8_t> record;   // result record 0 before destroy
};

// Runs the whole sequence on a new handle. Every status is recorded; the run
// goes on after a failure so that the caller sees all of them.
StationRun run_station(const StationInputs& inputs);

// The statuses of a good run: every call succeeds.
std::vector<int> good_statuses();

template <class T>
std::vector<uint8_t> bytes_of(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof value);
}

// Routes the library's log to nowhere while it lives (the repeated runs would
// flood standard error), counting the error-priority records. An instance
// made while another lives changes nothing (and counts nothing).
class QuietLog {
 public:
  QuietLog();
  ~QuietLog();
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
  int errors() const;

 private:
  static void sink(int priority, const char* tag, const char* text, void* user);
  std::atomic<int> errors_{0};
  bool installed_ = false;
};

}  // namespace reliability
