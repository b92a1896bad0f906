#include "commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>

#include "capture_format.h"
#include "exports.h"
#include "orvo_calib.h"
#include "otp_image.h"
#include "report.h"
#include "session.h"
#include "tool_error.h"
#include "tool_log.h"
#include "truth.h"

#ifndef ORVO_DEFAULT_SETTINGS
#define ORVO_DEFAULT_SETTINGS "config/settings.yaml"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

constexpr const char* kDualFile = "dual_otp.bin";
constexpr const char* kDualTextFile = "dual_otp.txt";
constexpr const char* kOffsetFile = "offset_otp.bin";
constexpr const char* kReportFile = "report.json";
constexpr const char* kLogFile = "calib.log";
constexpr const char* kPicturesDir = "pictures";

void print_error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "orvo-calib: error: %s\n", message.c_str());
}

std::string now_iso() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

std::string absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Creates the output folder and removes what an earlier run left there, so
// that no stale OTP image or picture can pass for this run's.
void prepare_output_dir(const std::string& out_dir) {
  std::error_code ec;
  fs::create_directories(fs::path(out_dir) / kPicturesDir, ec);
  if (ec || !fs::is_directory(fs::path(out_dir) / kPicturesDir)) {
    throw InputError(out_dir + ": cannot create the output folder (" + ec.message() + ")");
  }
  for (const char* f : {kDualFile, kDualTextFile, kOffsetFile, kReportFile, kCamerasFile, "offsets_250.csv",
                        "offsets_500.csv"}) {
    fs::remove(fs::path(out_dir) / f, ec);
  }
  // Pictures are named <stage>_..._<what>.png.
  auto ours = [](const std::string& name) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
    for (const char* stage : {"stereo_", "crosstalk_", "depth_"}) {
      if (name.rfind(stage, 0) == 0) return true;
    }
    return false;
  };
  for (const auto& entry : fs::directory_iterator(fs::path(out_dir) / kPicturesDir, ec)) {
    if (entry.is_regular_file() && ours(entry.path().filename().string())) fs::remove(entry.path(), ec);
  }
}

struct PlannedStep {
  std::string name;
  std::string prefix;  // picture file prefix
  std::unique_ptr<LoadedCapture> capture;
};

std::unique_ptr<LoadedCapture> load(const std::string& manifest_path) {
  const CaptureManifest manifest = read_manifest(manifest_path);
  return std::make_unique<LoadedCapture>(load_capture(manifest));
}

std::string step_name(const CaptureManifest& m) {
  switch (m.stage()) {
    case Stage::kStereo: return "stereo";
    case Stage::kCrosstalk: return "crosstalk " + std::to_string(m.binSize) + " ps";
    case Stage::kDepth: return "depth " + std::to_string(m.work_distance) + " cm";
  }
  return "?";
}

std::string step_prefix(const CaptureManifest& m) {
  switch (m.stage()) {
    case Stage::kStereo: return "stereo";
    case Stage::kCrosstalk: return "crosstalk_" + std::to_string(m.binSize);
    case Stage::kDepth: return "depth_" + std::to_string(m.work_distance) + "cm";
  }
  return "step";
}

// Checks that a manifest of a capture set holds the capture its name promises.
void expect_role(const LoadedCapture& c, Stage stage, uint32_t bin_size) {
  const CaptureManifest& m = c.manifest();
  if (m.stage() != stage) {
    throw InputError(m.path + ": the station expects a " + stage_name(stage) + " capture here, the manifest holds a " +
                     stage_name(m.stage()) + " capture (uiCalibMode " + std::to_string(m.uiCalibMode) + ")");
  }
  if (stage == Stage::kCrosstalk && m.binSize != bin_size) {
    throw InputError(m.path + ": the station expects binSize " + std::to_string(bin_size) +
                     " here, the manifest holds binSize " + std::to_string(m.binSize));
  }
}

// Runs the planned steps on one handle and writes every output. Depth steps
// are skipped when a stereo stage of this run failed: they would back-project
// with camera parameters that do not exist.
RunReport execute(const std::string& command, const std::string& capture_label,
                  const std::string& settings, const std::string& out_dir,
                  std::vector<PlannedStep>& plan, const std::vector<uint8_t>& dual_in,
                  const GlobalOptions& g) {
  RunReport report;
  report.command = command;
  report.capture = capture_label;
  report.settings = absolute(settings);
  report.out_dir = out_dir;
  report.started = now_iso();
  const auto start = std::chrono::steady_clock::now();

  prepare_output_dir(out_dir);
  const fs::path out(out_dir);
  const std::string pictures = (out / kPicturesDir).string();
  LibraryLog log((out / kLogFile).string(), g.verbose);
  report.outputs.push_back(kLogFile);
  Session session(settings, log, dual_in);
  report.library_banner = log.banner();

  bool stereo_failed = false;
  for (size_t i = 0; i < plan.size(); ++i) {
    PlannedStep& p = plan[i];
    std::printf("[%zu/%zu] %-18s ", i + 1, plan.size(), p.name.c_str());
    std::fflush(stdout);
    StepResult step;
    if (p.capture->manifest().stage() == Stage::kDepth && stereo_failed) {
      step.name = p.name;
      step.manifest = p.capture->manifest().path;
      step.stage = Stage::kDepth;
      step.skipped = "the depth check needs the camera parameters of the stereo step, which failed";
      log.note("---- step: " + p.name + " skipped: " + step.skipped);
    } else {
      step = session.run(*p.capture, p.name, pictures, p.prefix);
    }
    // A failed camera check still leaves calibrated cameras in record 0; only a
    // stage that did not calibrate leaves the depth check without them.
    if (step.stage == Stage::kStereo && (!step.ran || step.process_code != 0)) stereo_failed = true;
    for (const std::string& pic : step.pictures) report.outputs.push_back(std::string(kPicturesDir) + "/" + pic);
    std::printf("%s  %s\n", !step.ran ? "SKIPPED" : step.pass ? "PASS" : "FAIL",
                step.ran ? step.verdict.c_str() : step.skipped.c_str());
    std::fflush(stdout);
    report.steps.push_back(std::move(step));
  }

  report.records = session.records_json();
  if (!session.dual_image().empty()) {
    const std::string path = (out / kDualFile).string();
    write_file(path, session.dual_image());
    report.outputs.push_back(kDualFile);
    report.images.push_back({kDualFile, inspect_dual_image(session.dual_image())});
    const std::string text = (out / kDualTextFile).string();
    int status;
    {
      StdoutToLog redirect(log);
      status = Orvo_Calib_ParseAndPrintCameraParams(session.handle(), path.c_str(), text.c_str());
    }
    if (status == 0) report.outputs.push_back(kDualTextFile);
    if (report.images.back().report.ok()) {
      write_cameras_yaml(session.dual_image(), (out / kCamerasFile).string());
      report.outputs.push_back(kCamerasFile);
    }
  }
  // The per-pixel crosstalk results of every bin size this run calibrated.
  for (const StepResult& step : report.steps) {
    if (step.stage != Stage::kCrosstalk || !step.ran || step.process_code != 0) continue;
    const uint32_t bin_size = step.figures.value("binSize", 0u);
    if (bin_size != 250 && bin_size != 500) continue;
    const std::string file = offsets_file_name(bin_size);
    write_offsets_csv(session.handle()->pstOutputParams[0].stCrosstalk[bin_size == 500 ? 1 : 0],
                      bin_size == 500 ? 75.0 : 37.5, (out / file).string());
    report.outputs.push_back(file);
  }
  if (!session.offset_image().empty()) {
    write_file((out / kOffsetFile).string(), session.offset_image());
    report.outputs.push_back(kOffsetFile);
    report.images.push_back(
        {kOffsetFile, inspect_offset_image(session.offset_image(), session.packed_offset_blocks())});
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

void finish(RunReport& report, bool pass) {
  report.pass = pass;
  report.exit_code = pass ? kExitPass : kExitCheckFailed;
  report.outputs.push_back(kReportFile);
  write_report(report, (fs::path(report.out_dir) / kReportFile).string());
  std::printf("%s", summary_text(report).c_str());
  std::fflush(stdout);
}

bool all_steps_pass(const RunReport& report) {
  for (const StepResult& s : report.steps) {
    if (!s.pass) return false;
  }
  return true;
}

}  // namespace

std::string default_settings_path() {
  std::error_code ec;
  if (fs::is_regular_file(ORVO_DEFAULT_SETTINGS, ec)) return ORVO_DEFAULT_SETTINGS;
  // A build tree moved away from its sources: look beside the executable.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  for (const char* rel : {"../../config/settings.yaml", "../share/orvo-calib/settings.yaml"}) {
    const fs::path candidate = exe.parent_path() / rel;
    if (!ec && fs::is_regular_file(candidate)) return candidate.lexically_normal().string();
  }
  return ORVO_DEFAULT_SETTINGS;
}

int cmd_run(const std::string& manifest, const std::string& settings, const std::string& out_dir,
            const std::string& dual_otp_in, const GlobalOptions& g) {
  try {
    std::vector<PlannedStep> plan;
    PlannedStep p;
    p.capture = load(manifest);
    p.name = step_name(p.capture->manifest());
    p.prefix = step_prefix(p.capture->manifest());
    std::vector<uint8_t> dual;
    if (!dual_otp_in.empty()) {
      dual = read_file(dual_otp_in);
      if (dual.size() != kDualImageBytes) {
        throw InputError(dual_otp_in + ": " + std::to_string(dual.size()) + " bytes, a dual OTP image has " +
                         std::to_string(kDualImageBytes));
      }
    } else if (p.capture->manifest().stage() == Stage::kDepth) {
      throw InputError(manifest + ": the depth check back-projects with the module's camera parameters; "
                                  "give the module's dual OTP image with --dual-otp FILE");
    }
    plan.push_back(std::move(p));
    RunReport report = execute("run", manifest, settings, out_dir, plan, dual, g);
    finish(report, all_steps_pass(report));
    return report.exit_code;
  } catch (const InputError& e) {
    print_error(e.what());
    return kExitBadInput;
  }
}

int cmd_station(const std::string& capture_dir, const std::string& settings,
                const std::string& out_dir, const GlobalOptions& g) {
  try {
    std::error_code ec;
    if (!fs::is_directory(capture_dir, ec)) throw InputError(capture_dir + ": no such capture folder");
    const fs::path dir(capture_dir);
    struct Role {
      const char* file;
      Stage stage;
      uint32_t bin_size;
    };
    const Role roles[] = {{kStereoManifest, Stage::kStereo, 0},
                          {kCrosstalk250Manifest, Stage::kCrosstalk, 250},
                          {kCrosstalk500Manifest, Stage::kCrosstalk, 500},
                          {kDepthNearManifest, Stage::kDepth, 0},
                          {kDepthFarManifest, Stage::kDepth, 0}};
    // Every capture is read and checked before the first stage runs.
    std::vector<PlannedStep> plan;
    for (const Role& role : roles) {
      PlannedStep p;
      p.capture = load((dir / role.file).string());
      expect_role(*p.capture, role.stage, role.bin_size);
      p.name = step_name(p.capture->manifest());
      p.prefix = step_prefix(p.capture->manifest());
      plan.push_back(std::move(p));
    }
    RunReport report = execute("station", capture_dir, settings, out_dir, plan, {}, g);
    bool pass = all_steps_pass(report) && report.images.size() == 2;
    for (const OutputImage& img : report.images) pass = pass && img.report.ok();
    const fs::path truth_path = dir / kTruthFile;
    if (fs::is_regular_file(truth_path, ec) && !report.steps.empty()) {
      report.truth = compare_with_truth(read_truth(truth_path.string()), report.steps[0].figures);
    }
    finish(report, pass);
    return report.exit_code;
  } catch (const InputError& e) {
    print_error(e.what());
    return kExitBadInput;
  }
}

int cmd_demo(const std::string& out_dir, const GlobalOptions& g) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/orvo-calib-demo-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    print_error(pattern + ": cannot create a temporary folder");
    return kExitBadInput;
  }
  const std::string capture(name.data());
  std::printf("demo: simulating one module into %s\n", capture.c_str());
  int status = cmd_simulate(capture, 1, default_settings_path(), g);
  if (status == kExitPass) {
    std::printf("demo: running the station sequence with %s\n", default_settings_path().c_str());
    status = cmd_station(capture, default_settings_path(), out_dir, g);
  }
  std::error_code ec;
  fs::remove_all(capture, ec);
  std::printf("demo: removed the temporary capture set (orvo-calib simulate --out DIR keeps one)\n");
  return status;
}

int cmd_dump(const std::string& image, const std::string& out_file, const std::string& settings,
             const GlobalOptions& g) {
  try {
    const std::vector<uint8_t> bytes = read_file(image);  // unreadable input: 2
    std::string text_path = out_file;
    // The temporary text file goes away on every path out, a throw included.
    struct TempFile {
      std::string path;
      ~TempFile() {
        if (!path.empty()) std::remove(path.c_str());
      }
    } temp_file;
    std::string temp;
    if (text_path.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/orvo-calib-dump-XXXXXX";
      std::vector<char> name(pattern.begin(), pattern.end());
      name.push_back('\0');
      const int fd = mkstemp(name.data());
      if (fd < 0) throw InputError(pattern + ": cannot create a temporary file");
      close(fd);
      temp = text_path = temp_file.path = name.data();
    }
    LibraryLog log("", g.verbose);
    int status;
    {
      Session session(settings, log);
      status = Orvo_Calib_ParseAndPrintCameraParams(session.handle(), image.c_str(), text_path.c_str());
    }
    if (status != 0) {
      const ImageReport r = inspect_dual_image(bytes);
      print_error(image + ": the library does not read it as a dual OTP image: " +
                  (r.ok() ? std::string("see the library log (--verbose)") : r.summary()));
      return kExitCheckFailed;
    }
    if (!temp.empty()) {
      const std::vector<uint8_t> text = read_file(temp);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::printf("\n");
    } else {
      std::printf("%s: text form written to %s\n", image.c_str(), out_file.c_str());
    }
    return kExitPass;
  } catch (const InputError& e) {
    print_error(e.what());
    return kExitBadInput;
  }
}

int cmd_verify(const std::string& image, const std::string& kind, const GlobalOptions& g) {
  try {
    const std::vector<uint8_t> bytes = read_file(image);
    std::string k = kind;
    if (k == "auto") {
      if (bytes.size() == kDualImageBytes) {
        k = "dual";
      } else if (bytes.size() == kOffsetImageBytes) {
        k = "offset";
      } else {
        std::printf("%s: FAIL: %zu bytes is the size of neither a dual OTP image (%zu) nor an offset "
                    "OTP image (%zu)\n",
                    image.c_str(), bytes.size(), kDualImageBytes, kOffsetImageBytes);
        return kExitCheckFailed;
      }
    }
    LibraryLog log("", g.verbose);
    const ImageReport r = k == "dual" ? inspect_dual_image(bytes) : inspect_offset_image(bytes);
    std::printf("%s: %s OTP image, %zu bytes\n", image.c_str(), k.c_str(), bytes.size());
    const json& d = r.details;
    if (k == "dual" && d.contains("Version")) {
      std::printf("  version %d, distance count %d, pass flag %d, checksum stored 0x%02x computed 0x%02x\n",
                  d["Version"].get<int>(), d["DistanceNum"].get<int>(), d["PassFlag"].get<int>(),
                  d["checksum"]["stored"].get<int>(), d["checksum"]["computed"].get<int>());
      for (const char* cam : {"rgb", "ir"}) {
        if (!d.contains(cam)) continue;
        const json& c = d[cam];
        std::printf("  %-4s fx %.4f  fy %.4f  cx %.4f  cy %.4f  k1..k3 %.5f %.5f %.5f %.5f %.5f\n",
                    std::string(cam) == "rgb" ? "RGB" : "IR", c["fx"].get<double>(), c["fy"].get<double>(),
                    c["cx"].get<double>(), c["cy"].get<double>(), c["distortion"][0].get<double>(),
                    c["distortion"][1].get<double>(), c["distortion"][2].get<double>(),
                    c["distortion"][3].get<double>(), c["distortion"][4].get<double>());
      }
      if (d.contains("translation")) {
        std::printf("  translation %.4f %.4f %.4f\n", d["translation"][0].get<double>(),
                    d["translation"][1].get<double>(), d["translation"][2].get<double>());
      }
    }
    if (k == "offset" && d.contains("blocks")) {
      std::printf("  pass flag %d\n", d["uiPassFlag"].get<int>());
      for (const json& b : d["blocks"]) {
        std::printf("  block %d (%s): checksum 1 stored 0x%02x computed 0x%02x, checksum 2 stored 0x%02x "
                    "computed 0x%02x, mean distance %.1f mm\n",
                    b["index"].get<int>(), b["bin"].get<std::string>().c_str(), b["checksum1"]["stored"].get<int>(),
                    b["checksum1"]["computed"].get<int>(), b["checksum2"]["stored"].get<int>(),
                    b["checksum2"]["computed"].get<int>(), b["cg_raw_tof_avg"]["mean"].get<double>());
      }
    }
    for (const std::string& n : r.notes) std::printf("  note: %s\n", n.c_str());
    for (const std::string& p : r.problems) std::printf("  FAIL: %s\n", p.c_str());
    std::printf("%s\n", r.ok() ? "OK: the image verifies" : "FAIL: the image does not verify");
    return r.ok() ? kExitPass : kExitCheckFailed;
  } catch (const InputError& e) {
    print_error(e.what());
    return kExitBadInput;
  }
}

}  // namespace orvo_tool
