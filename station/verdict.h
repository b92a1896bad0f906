// The station's verdict on a module: whether the run passed, and whether its
// OTP images go under the names a burn step reads ("burnable") or under
// rejected/. It is the station's most important rule, so it is one pure
// function of what the run produced (steps, images written, images read
// back): no file, no handle, no log, testable without running anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report.h"

namespace orvo_tool {

struct Verdict {
  // Every step passed; at a station, also both OTP images were produced and
  // verify.
  bool pass = false;
  // No reason below, and at least one image to burn.
  bool burnable = false;
  // Why the images are not burnable, in the order of the report: failed or
  // skipped steps, images that do not verify, a read-back image taken over
  // unverified, images a station run did not produce.
  std::vector<std::string> reasons;

  // The reasons joined by "; " (report.json's "not_burnable").
  std::string not_burnable() const;
};

// Limits of the station's own on top of the library's checks; absent ones
// hold nothing.
struct StationLimits {
  // Largest registration 1 sigma (RGB px) allowed at either depth-check
  // distance: a stereo step whose registration map's maximum is above it, or
  // that reports none, keeps the module from the burn step. It is compared
  // with the maxima as the report gives them (registration_sigma/max_px).
  std::optional<double> max_registration_sigma;
};

// The check of a stereo step's registration uncertainty against the limit,
// for the report and the pictures: the maxima the step reports at its
// depth-check distances (none when it reports none; then the check fails).
Check registration_check(const StepResult& stereo, double limit);

// station: a station run, which must produce and verify both images.
Verdict judge(const std::vector<StepResult>& steps, const std::vector<OutputImage>& images,
              const std::vector<ReadBackImage>& read_back, bool station, const StationLimits& limits = {});

}  // namespace orvo_tool
