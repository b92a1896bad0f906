// The station's verdict on a module: whether the run passed, and whether its
// OTP images go under the names a burn step reads ("burnable") or under
// rejected/. It is the station's most important rule, so it is one pure
// function of what the run produced (steps, images written, images read
// back): no file, no handle, no log, testable without running anything.
#pragma once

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

// station: a station run, which must produce and verify both images.
Verdict judge(const std::vector<StepResult>& steps, const std::vector<OutputImage>& images,
              const std::vector<ReadBackImage>& read_back, bool station);

}  // namespace orvo_tool
