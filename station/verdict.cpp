/*
 * Works out two separate answers about a run, pass and burnable, with the reasons behind the
 * second. judge goes through the steps, the written images and the read-back images in that order
 * and appends a reason where it finds a problem, so the order of its loops is the order of the
 * text. registration_check and the reason text both take their numbers from registration_maxima,
 * which keeps the report's check and the verdict on the same values. No state is kept between
 * calls.
 */
#include "verdict.h"

#include <cmath>

#include "output_names.h"
#include "trace.h"

namespace orvo_tool {

namespace {

// The registration map's maximum at each depth-check distance a stereo step
// reports, RGB px, with the distance (mm).
struct Maximum {
  double sigma;
  double distance_mm;
};
std::vector<Maximum> registration_maxima(const StepResult& s) {
  std::vector<Maximum> out;
  const nlohmann::json& f = s.figures;
  const nlohmann::json::json_pointer max_at("/registration_sigma/max_px");
  const nlohmann::json::json_pointer distance_at("/registration_sigma/distance_mm");
  if (!f.is_object() || !f.contains(max_at) || !f[max_at].is_array()) return out;
  const nlohmann::json& max = f[max_at];
  for (size_t k = 0; k < max.size(); ++k) {
    // A skipped entry doesn't shift the rest, because k indexes both arrays: maxima [0.4, null,
    // 0.6] with distances [300, 500, 700] give 0.4 at 300 and 0.6 at 700.
    if (!max[k].is_number()) continue;
    const bool named = f.contains(distance_at) && k < f[distance_at].size() && f[distance_at][k].is_number();
    // NAN marks a maximum without a distance; registration_reason then leaves out the "at ... mm"
    // part.
    out.push_back({max[k].get<double>(), named ? f[distance_at][k].get<double>() : NAN});
  }
  return out;
}

// Why a passed stereo step's registration uncertainty keeps the module from
// the burn step under the limit, or "" when it does not.
std::string registration_reason(const StepResult& s, double limit) {
  const std::vector<Maximum> maxima = registration_maxima(s);
  const std::string ceiling = format(" (--max-registration-sigma %g px)", limit);
  if (maxima.empty()) return "step " + s.name + ": no registration sigma to hold to the limit" + ceiling;
  std::string above;
  for (const Maximum& m : maxima) {
    // A maximum equal to the limit is accepted, as in registration_check.
    if (m.sigma <= limit) continue;
    above += std::string(above.empty() ? "" : ", ") + sigma_string(m.sigma) + " px" +
             (std::isfinite(m.distance_mm) ? format(" at %.0f mm", m.distance_mm) : std::string());
  }
  if (above.empty()) return "";
  return "step " + s.name + ": registration sigma " + above + " above the limit" + ceiling;
}

}  // namespace

Check registration_check(const StepResult& stereo, double limit) {
  Check c;
  c.name = "registration sigma";
  c.unit = "px";
  c.decimals = 3;
  for (const Maximum& m : registration_maxima(stereo)) {
    c.values.push_back(m.sigma);
    c.limits.push_back(limit);
  }
  // Without this start value a step that reports no maxima would pass, since the loop below would
  // have nothing to reject.
  c.pass = !c.values.empty();
  for (double v : c.values) c.pass = c.pass && v <= limit;
  return c;
}

std::string Verdict::not_burnable() const {
  std::string out;
  for (size_t i = 0; i < reasons.size(); ++i) out += (i ? "; " : "") + reasons[i];
  return out;
}

Verdict judge(const std::vector<StepResult>& steps, const std::vector<OutputImage>& images,
              const std::vector<ReadBackImage>& read_back, bool station, const StationLimits& limits) {
  Verdict v;
  bool steps_pass = true;
  for (const StepResult& s : steps) {
    if (s.pass) {
      if (s.ran && s.stage == Stage::kStereo && limits.max_registration_sigma) {
        const std::string why = registration_reason(s, *limits.max_registration_sigma);
        if (!why.empty()) {
          // The step itself passed, but exceeding the limit fails the run too, at a station or
          // not.
          steps_pass = false;
          v.reasons.push_back(why);
        }
      }
      // A depth check of 250 ps bins passes without its figures compared with
      // their thresholds: a module is not burnable on it, nor does a station
      // run pass on it.
      if (s.ran && s.figures.is_object() && !s.figures.value("judged", true)) {
        if (station) steps_pass = false;
        v.reasons.push_back("step " + s.name +
                            " was not judged (a 250 ps depth capture: the library passes it without comparing "
                            "its figures with their thresholds)");
      }
      continue;
    }
    steps_pass = false;
    v.reasons.push_back("step " + s.name + " " + (s.ran ? "failed" : "was skipped"));
  }
  bool images_ok = true;
  for (const OutputImage& img : images) {
    // Outside a station run a bad image only blocks burning: images_ok enters pass only when
    // station is set.
    if (img.report.ok()) continue;
    images_ok = false;
    v.reasons.push_back(img.file + " is " +
                        (img.report.state == "incomplete" ? img.report.incomplete : img.report.state));
  }
  for (const ReadBackImage& b : read_back) {
    // Blocks burning but leaves pass as it is.
    if (b.accepted_unverified) v.reasons.push_back("the read-back image " + b.file.path + " does not verify");
  }
  if (station && images.size() != 2) {
    for (const char* name : {kDualFile, kOffsetFile}) {
      bool written = false;
      for (const OutputImage& img : images) written = written || img.file == name;
      if (!written) v.reasons.push_back(std::string("no ") + name + " was produced");
    }
  }
  v.pass = steps_pass && (!station || (images.size() == 2 && images_ok));
  // An empty reason list isn't enough: a run that wrote no image has nothing to burn.
  v.burnable = v.reasons.empty() && !images.empty();
  return v;
}

}  // namespace orvo_tool
