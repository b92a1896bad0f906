// A capture held in memory is laid out in the input record exactly as the
// same capture read from its files, and is held to the same rules.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "capture_format.h"
#include "simulated_module.h"
#include "stage_input.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace orvo_tool {
namespace {

// Both the simulated capture set and every input record below are built from this one settings
// file, so two compared records can differ only in where their pixels came from.
const std::string kSettings = std::string(ORVO_SOURCE_DIR) + "/config/settings.yaml";

// One simulated module's capture set, written once per test process and
// removed when it ends.
const fs::path& capture_set() {
  // A function-local static: the first call writes the set, later calls reuse it, and the
  // destructor runs at normal process exit. A test that never calls capture_set() writes nothing.
  static const struct Set {
    fs::path path;
    Set() {
      const char* tmp = std::getenv("TMPDIR");
      // The process id keeps test processes that run in parallel out of each other's directory;
      // remove_all then clears what an earlier process with the same id may have left.
      path = fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") / ("orvo-stage-input-test-" + std::to_string(::getpid()));
      fs::remove_all(path);
      fs::create_directories(path);
      write_simulated_capture_set(path.string(), 3, kSettings);
    }
    ~Set() {
      // The error_code overload reports a failed removal instead of throwing; an exception leaving
      // a destructor would terminate the process.
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } set;
  return set.path;
}

// Copying a cv::Mat shares its pixels, so each image is cloned to get a buffer of its own.
std::vector<cv::Mat> copies(const std::vector<cv::Mat>& images) {
  std::vector<cv::Mat> out;
  for (const cv::Mat& m : images) out.push_back(m.clone());
  return out;
}

// Compares two laid-out records: every frame's pixels, then every other byte
// with the frame pointers cleared.
void expect_same_record(Orvo_Calib_InputParams& a, Orvo_Calib_InputParams& b, const std::string& what) {
  // A failed ASSERT in here leaves only the lambda, so the comparisons after the call still run.
  auto compare_slots = [&](Orvo_Calib_Image* sa, Orvo_Calib_Image* sb, int count, size_t bytes_per_pixel) {
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < ORVO_FRAMES_PER_SLOT; ++j) {
        // References to the pointers inside the records, so that clearing them below changes the
        // records themselves.
        void*& pa = sa[i].stFrame[j].pData;
        void*& pb = sb[i].stFrame[j].pData;
        ASSERT_EQ(pa == nullptr, pb == nullptr) << what << " slot " << i << " frame " << j;
        if (pa == nullptr) continue;
        EXPECT_NE(pa, pb);  // the pixels are copies, so the comparison below means something
        // Starting from size_t keeps the product from being computed in a narrower type; a 40 x 30
        // ToF frame gives 40 * 30 * 2 = 2400 bytes.
        const size_t bytes = size_t{sa[i].uiWidth} * sa[i].uiHeight * bytes_per_pixel;
        EXPECT_EQ(std::memcmp(pa, pb, bytes), 0) << what << " slot " << i << " frame " << j;
        // The two buffers have different addresses, which would make the whole-record memcmp fail.
        // Afterwards neither record leads to its pixels any more.
        pa = pb = nullptr;
      }
    }
  };
  compare_slots(a.stStereoImage, b.stStereoImage, ORVO_STEREO_SLOT_NUM, 1);
  compare_slots(a.stTofImage, b.stTofImage, ORVO_TOF_SLOT_NUM, 2);
  // This covers padding bytes too, so both records must start from identical bytes.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << what;
}

TEST(StageInput, PixelsInMemoryAreLaidOutAsTheCaptureFilesAre) {
  for (const char* name : {kStereoManifest, kCrosstalk250Manifest, kCrosstalk500Manifest, kDepthNearManifest,
                           kDepthFarManifest}) {
    const LoadedCapture files = load_capture(read_manifest((capture_set() / name).string()));
    const LoadedCapture memory =
        capture_from_pixels(files.manifest(), copies(files.stereo_images()), copies(files.tof_frames()), {});
    auto a = new_input_record(kSettings, 1);
    auto b = new_input_record(kSettings, 1);
    files.fill_input(*a);
    memory.fill_input(*b);
    // Two records left unfilled would also compare equal; a width above 0 shows that the capture
    // really was laid out.
    EXPECT_GT(a->uiWidth, 0u) << name;
    expect_same_record(*a, *b, name);
  }
}

// What only a program that builds its own capture can get wrong; the slot
// rules are the manifest's (capture_reader_test) and are met through Python
// (python/tests/test_errors.py).
TEST(StageInput, PixelsOfTheWrongKindAreRefusedNamingTheArray) {
  const LoadedCapture depth = load_capture(read_manifest((capture_set() / kDepthNearManifest).string()));
  const LoadedCapture stereo = load_capture(read_manifest((capture_set() / kStereoManifest).string()));
  const cv::Mat frame = depth.tof_frames()[0];
  struct Case {
    const char* what;
    std::function<void(CaptureManifest&, std::vector<cv::Mat>&, std::vector<cv::Mat>&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"an 8-bit frame", [&](auto&, auto&, auto& tof) { tof[1] = cv::Mat(frame.rows, frame.cols, CV_8UC1); },
       "frames[1]: expected a 16-bit single-channel (grey) image"},
      {"a frame with gaps between its rows",
       [&](auto&, auto&, auto& tof) {
         // The view takes 40 of 48 columns: a row holds 80 bytes but the next one starts 96 bytes
         // on, so the matrix is not continuous.
         static cv::Mat wide(frame.rows, frame.cols + 8, CV_16UC1, cv::Scalar(0));
         tof[2] = wide.colRange(0, frame.cols);
       },
       "frames[2]: the rows are not contiguous in memory"},
      {"a frame of another size", [&](auto&, auto&, auto& tof) { tof[3] = cv::Mat(frame.rows, frame.cols + 1, CV_16UC1); },
       "frames[3] is 41 x 30, the capture's frame size (uiWidth x uiHeight) is 40 x 30"},
      {"a frame missing", [&](auto&, auto&, auto& tof) { tof.pop_back(); }, "frames holds 9 frames, its slots hold 10"},
      {"a frame side of 0", [&](auto& m, auto&, auto&) { m.uiWidth = 0; },
       "frames: the frame size 0 x 30 is outside 1 to 65535 pixels a side"},
  };
  for (const Case& c : cases) {
    // Manifest and frames are copied afresh for each case, so one case's change cannot reach the
    // next.
    CaptureManifest m = depth.manifest();
    std::vector<cv::Mat> none, tof = copies(depth.tof_frames());
    c.change(m, none, tof);
    try {
      capture_from_pixels(m, none, tof, {});
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  std::vector<cv::Mat> images = copies(stereo.stereo_images());
  // Index 3 is the fourth name in the list passed below, so the message must say ir[1] and not a
  // position in the array.
  images[3] = cv::Mat(images[3].rows, images[3].cols, CV_8UC3);
  try {
    capture_from_pixels(stereo.manifest(), images, {}, {{"rgb[0]", "ir[0]", "rgb[1]", "ir[1]"}});
    ADD_FAILURE() << "a colour image: accepted";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "ir[1]: expected an 8-bit single-channel (grey) image");
  }
}

}  // namespace
}  // namespace orvo_tool
