// The burnable verdict: every reason a module's images do not go under the
// names a burn step reads, and that pass and burnable are not the same thing.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "verdict.h"

namespace orvo_tool {
namespace {

StepResult step(const std::string& name, bool ran, bool pass) {
  StepResult s;
  s.name = name;
  s.ran = ran;
  s.pass = pass;
  return s;
}

OutputImage image(const std::string& file, const std::string& state, const std::string& incomplete = "") {
  OutputImage img;
  img.file = file;
  img.report.state = state;
  img.report.incomplete = incomplete;
  return img;
}

ReadBackImage read_back(const std::string& path, bool accepted_unverified) {
  ReadBackImage b;
  b.file.path = path;
  b.accepted_unverified = accepted_unverified;
  if (accepted_unverified) b.report.state = "corrupt";
  return b;
}

StepResult unjudged_depth_step() {
  StepResult s = step("depth 60 cm", true, true);
  s.figures = {{"judged", false}};
  return s;
}

// A passed stereo step whose registration map's maxima are near and far
// (null: a distance without a value).
StepResult stereo_with_registration(const nlohmann::json& near, const nlohmann::json& far) {
  StepResult s = step("stereo", true, true);
  s.stage = Stage::kStereo;
  s.figures = {{"registration_sigma",
                {{"distance_mm", {50.0, 600.0}}, {"max_px", {near, far}}, {"centre_px", {0.1, 0.05}}}}};
  return s;
}

const std::vector<StepResult> kPassingSteps = {step("stereo", true, true), step("crosstalk 250 ps", true, true)};
const std::vector<OutputImage> kGoodImages = {image("dual_otp.bin", "ok"), image("offset_otp.bin", "ok")};

struct Case {
  const char* what;
  std::vector<StepResult> steps;
  std::vector<OutputImage> images;
  std::vector<ReadBackImage> read_back;
  bool station;
  bool pass;
  bool burnable;
  std::string not_burnable;
  StationLimits limits = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Judge : public ::testing::TestWithParam<Case> {};

TEST_P(Judge, DecidesPassAndBurnable) {
  const Case& c = GetParam();
  const Verdict v = judge(c.steps, c.images, c.read_back, c.station, c.limits);
  EXPECT_EQ(v.pass, c.pass);
  EXPECT_EQ(v.burnable, c.burnable);
  EXPECT_EQ(v.not_burnable(), c.not_burnable);
  // Burnable exactly when there is no reason against it and an image to burn.
  EXPECT_EQ(v.burnable, v.reasons.empty() && !c.images.empty());
}

// A table: one case a line or two.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Reasons, Judge,
    ::testing::Values(
        Case{"station_all_good", kPassingSteps, kGoodImages, {}, true, true, true, ""},
        Case{"run_all_good", kPassingSteps, kGoodImages, {}, false, true, true, ""},
        Case{"failed_step",
             {step("stereo", true, false), step("crosstalk 250 ps", true, true)},
             kGoodImages, {}, true, false, false, "step stereo failed"},
        Case{"skipped_step",
             {step("stereo", true, true), step("depth 60 cm", false, false)},
             kGoodImages, {}, true, false, false, "step depth 60 cm was skipped"},
        Case{"corrupt_image_in_a_station_run", kPassingSteps,
             {image("dual_otp.bin", "corrupt"), image("offset_otp.bin", "ok")}, {}, true, false, false,
             "dual_otp.bin is corrupt"},
        // A single run judges its steps; an image that does not verify keeps
        // the module from the burn step all the same.
        Case{"corrupt_image_in_a_run", kPassingSteps,
             {image("dual_otp.bin", "ok"), image("offset_otp.bin", "corrupt")}, {}, false, true, false,
             "offset_otp.bin is corrupt"},
        Case{"failed_camera_check_image", kPassingSteps,
             {image("dual_otp.bin", "failed"), image("offset_otp.bin", "ok")}, {}, true, false, false,
             "dual_otp.bin is failed"},
        Case{"incomplete_offset_image", kPassingSteps,
             {image("dual_otp.bin", "ok"),
              image("offset_otp.bin", "incomplete", "incomplete: the 500 ps block is missing (pass flag 0)")},
             {}, true, false, false, "offset_otp.bin is incomplete: the 500 ps block is missing (pass flag 0)"},
        Case{"read_back_taken_over_unverified", kPassingSteps, {image("dual_otp.bin", "ok")},
             {read_back("module.bin", true)}, false, true, false,
             "the read-back image module.bin does not verify"},
        Case{"read_back_that_verifies", kPassingSteps, {image("dual_otp.bin", "ok")},
             {read_back("module.bin", false)}, false, true, true, ""},
        Case{"station_without_offset_image", kPassingSteps, {image("dual_otp.bin", "ok")}, {}, true, false, false,
             "no offset_otp.bin was produced"},
        Case{"station_without_images", kPassingSteps, {}, {}, true, false, false,
             "no dual_otp.bin was produced; no offset_otp.bin was produced"},
        // A 250 ps depth capture passes in the library without being judged.
        Case{"station_with_an_unjudged_depth_step",
             {step("stereo", true, true), unjudged_depth_step()}, kGoodImages, {}, true, false, false,
             "step depth 60 cm was not judged (a 250 ps depth capture: the library passes it without comparing "
             "its figures with their thresholds)"},
        // Nothing against it, but nothing to burn either.
        Case{"run_without_images", kPassingSteps, {}, {}, false, true, false, ""},
        // --max-registration-sigma: the largest value at either distance
        // counts; equal to the limit is within it; no value is no pass.
        Case{"registration_within_the_limit",
             {stereo_with_registration(0.8, 0.3)}, kGoodImages, {}, true, true, true, "", {0.8}},
        Case{"registration_above_the_limit_near",
             {stereo_with_registration(1.2, 0.3)}, kGoodImages, {}, true, false, false,
             "step stereo: registration sigma 1.2 px at 50 mm above the limit (--max-registration-sigma 0.8 px)",
             {0.8}},
        Case{"registration_above_the_limit_far_only",
             {stereo_with_registration(0.5, 0.9)}, kGoodImages, {}, false, false, false,
             "step stereo: registration sigma 0.9 px at 600 mm above the limit (--max-registration-sigma 0.8 px)",
             {0.8}},
        Case{"registration_without_a_value",
             {stereo_with_registration(nullptr, nullptr)}, kGoodImages, {}, true, false, false,
             "step stereo: no registration sigma to hold to the limit (--max-registration-sigma 0.8 px)", {0.8}},
        Case{"registration_is_not_judged_without_a_limit",
             {stereo_with_registration(50.0, nullptr)}, kGoodImages, {}, true, true, true, ""},
        // A failed stereo step is its own reason; the limit adds none.
        Case{"registration_of_a_failed_stereo_step",
             {step("stereo", true, false)}, kGoodImages, {}, true, false, false, "step stereo failed", {0.8}},
        Case{"every_reason_in_report_order",
             {step("stereo", true, false), step("depth 60 cm", false, false)},
             {image("dual_otp.bin", "corrupt")},
             {read_back("in.bin", true)}, true, false, false,
             "step stereo failed; step depth 60 cm was skipped; dual_otp.bin is corrupt; "
             "the read-back image in.bin does not verify; no offset_otp.bin was produced"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });
// clang-format on

}  // namespace
}  // namespace orvo_tool
