#include "verdict.h"

#include "output_names.h"

namespace orvo_tool {

std::string Verdict::not_burnable() const {
  std::string out;
  for (size_t i = 0; i < reasons.size(); ++i) out += (i ? "; " : "") + reasons[i];
  return out;
}

Verdict judge(const std::vector<StepResult>& steps, const std::vector<OutputImage>& images,
              const std::vector<ReadBackImage>& read_back, bool station) {
  Verdict v;
  bool steps_pass = true;
  for (const StepResult& s : steps) {
    if (s.pass) {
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
    if (img.report.ok()) continue;
    images_ok = false;
    v.reasons.push_back(img.file + " is " +
                        (img.report.state == "incomplete" ? img.report.incomplete : img.report.state));
  }
  for (const ReadBackImage& b : read_back) {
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
  v.burnable = v.reasons.empty() && !images.empty();
  return v;
}

}  // namespace orvo_tool
