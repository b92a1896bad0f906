#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <filesystem>
#include <iostream>
#include <memory>

#include "capture_format.h"
#include "exports.h"
#include "html_report.h"
#include "interrupt.h"
#include "names.h"
#include "orvo/settings.h"
#include "orvo_calib.h"
#include "otp_image.h"
#include "output_folder.h"
#include "output_names.h"
#include "report.h"
#include "session.h"
#include "station_csv.h"
#include "step_pictures.h"
#include "tool_error.h"
#include "tool_log.h"
#include "trace.h"
#include "truth.h"
#include "verdict.h"

#ifndef ORVO_DEFAULT_SETTINGS_RELPATH
#define ORVO_DEFAULT_SETTINGS_RELPATH "../share/orvocalib/settings.yaml"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

std::string absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Identifiers end up in report.json and in CSV cells, paths in file names,
// messages and the report: valid UTF-8, one line, no bidirectional controls.
void check_identifiers(const Identifiers& ids) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"--module-id", &ids.module_id}, {"--station-id", &ids.station_id}, {"--operator", &ids.operator_name}};
  for (const auto& [option, value] : fields) check_text(option, *value, true);
}

struct PlannedStep {
  std::string name;
  std::string prefix;  // picture file prefix
  std::string role;    // station role, when the plan knows it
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

// The depth role of a work distance that the library did not identify: the
// configured distance nearest to it.
std::string depth_role(const Settings& s, uint32_t work_distance) {
  size_t best = 0;
  for (size_t i = 1; i < s.m_vecDepthCheckDistance.size() && i < 2; ++i) {
    if (std::fabs(s.m_vecDepthCheckDistance[i] - static_cast<float>(work_distance)) <
        std::fabs(s.m_vecDepthCheckDistance[best] - static_cast<float>(work_distance))) {
      best = i;
    }
  }
  return best == 0 ? "depth_near" : "depth_far";
}

// Everything a run reads, loaded and checked before its output folder is made.
struct RunInputs {
  std::string command;        // "run" or "station"
  std::string capture_label;  // the manifest or the capture folder
  std::string settings;
  std::vector<PlannedStep> plan;
  std::vector<uint8_t> dual_in;  // read-back dual image handed to Create
  std::vector<ReadBackImage> read_back;
  bool station = false;       // a station run: both OTP images must be written and verify
  std::string truth_path;     // simulated truth to compare with, "" none
  std::vector<uint8_t> settings_bytes;  // the settings file as read once: hashed, handed over, copied
};

std::string settings_copy_name(const std::string& settings) {
  const std::string ext = fs::path(settings).extension().string();
  return std::string("settings") + (ext.empty() ? ".yaml" : ext);
}

// The report's opening: what the run reads and when it started.
RunReport open_report(const RunInputs& in, const OutputFolder& folder, const RunOptions& o) {
  RunReport report;
  report.command = in.command;
  report.capture = in.capture_label;
  // One settings file per run: the bytes read once are hashed, copied into the
  // outputs and handed to the library from that copy, so that a file changed
  // meanwhile cannot give a report of one and a result of the other.
  report.settings = {absolute(in.settings), sha256_hex(in.settings_bytes)};
  report.settings_copy = settings_copy_name(in.settings);
  report.out_dir = folder.target();
  report.ids = o.ids;
  report.read_back = in.read_back;
  report.started_utc = utc_now();
  for (const PlannedStep& p : in.plan) {
    report.manifests.push_back({p.capture->manifest().path, sha256_of_file(p.capture->manifest().path)});
  }
  return report;
}

// A descriptor closed when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Writes the copy of the settings into the outputs and gives the path the
// library reads them from: the copy itself (by its descriptor, held in fd,
// when its path is too long for the input record). Throws OutputError.
std::string write_settings_copy(const RunInputs& in, OutputFolder& folder, const RunReport& report,
                                Descriptor& fd) {
  folder.write(report.settings_copy, in.settings_bytes);
  const std::string copy = folder.work_path(report.settings_copy);
  if (copy.size() < sizeof(Orvo_Calib_InputParams::szSettingFile)) return copy;
  fd.fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd.fd < 0) throw OutputError(folder.failure(report.settings_copy, errno));
  return "/proc/self/fd/" + std::to_string(fd.fd);
}

// The library's warnings and errors since the log's mark (while the handle
// was made), without their line ends.
std::vector<std::string> creation_messages(const LibraryLog& log) {
  std::vector<std::string> out;
  for (const LibraryLog::Record& r : log.records_since_mark()) {
    if (r.priority < 5) continue;
    out.push_back(trimmed_message(r.message));
  }
  return out;
}

// Runs the planned steps on the session's handle, one progress line each.
// Depth steps are skipped when a stereo stage of this run failed: they would
// back-project with camera parameters that do not exist. Throws Interrupted.
void run_steps(RunInputs& in, Session& session, LibraryLog& log, const std::string& pictures, std::FILE* progress,
               const StationLimits& limits, RunReport& report) {
  bool stereo_failed = false;
  for (size_t i = 0; i < in.plan.size(); ++i) {
    throw_if_interrupted();
    PlannedStep& p = in.plan[i];
    std::fprintf(progress, "[%zu/%zu] %-18s ", i + 1, in.plan.size(), p.name.c_str());
    std::fflush(progress);
    StepResult step;
    if (p.capture->manifest().stage() == Stage::kDepth && stereo_failed) {
      step.name = p.name;
      step.manifest = p.capture->manifest().path;
      step.stage = Stage::kDepth;
      step.skipped = "the depth check needs the camera parameters of the stereo step, which failed";
      log.note("---- step: " + p.name + " skipped: " + step.skipped);
    } else {
      StepDiagnostics diagnostics;
      step = session.run(*p.capture, p.name, &diagnostics);
      if (step.stage == Stage::kStereo && step.pass && limits.max_registration_sigma) {
        step.checks.push_back(registration_check(step, *limits.max_registration_sigma));
      }
      draw_step_pictures(diagnostics, step, pictures, p.prefix);
    }
    if (step.role.empty()) {
      step.role = !p.role.empty() ? p.role
                  : step.stage == Stage::kDepth ? depth_role(session.settings(), p.capture->manifest().work_distance)
                                                : "";
    }
    // A failed camera check still leaves calibrated cameras in record 0; only a
    // stage that did not calibrate leaves the depth check without them.
    if (step.stage == Stage::kStereo && (!step.ran || step.process_code != 0)) stereo_failed = true;
    for (const std::string& pic : step.pictures) report.outputs.push_back(std::string(kPicturesDir) + "/" + pic);
    std::fprintf(progress, "%s  %s\n", !step.ran ? "SKIPPED" : step.pass ? "PASS" : "FAIL",
                 step.ran ? step.verdict.c_str() : step.skipped.c_str());
    std::fflush(progress);
    report.steps.push_back(std::move(step));
  }
}

// The OTP images the last generation produced, each with its inspection.
std::vector<OutputImage> inspect_images(const Session& session) {
  std::vector<OutputImage> images;
  if (!session.dual_image().empty()) images.push_back({kDualFile, "", inspect_dual_image(session.dual_image())});
  if (!session.offset_image().empty()) {
    images.push_back({kOffsetFile, "", inspect_offset_image(session.offset_image())});
  }
  return images;
}

// Writes the OTP images (with the dual image's text form) and the files for
// other tools beside them: under the names a burn step reads when the module
// is burnable, under rejected/ otherwise. Each image is read back from its
// file and must be the bytes made, verifying as they did. Throws OutputError.
void write_outputs(const Session& session, LibraryLog& log, OutputFolder& folder, RunReport& report) {
  const std::string dir = report.burnable ? "" : std::string(kRejectedDir) + "/";
  for (OutputImage& img : report.images) {
    img.path = dir + img.file;
    const bool dual = img.file == kDualFile;
    const std::vector<uint8_t>& bytes = dual ? session.dual_image() : session.offset_image();
    folder.write(img.path, bytes);
    const std::vector<uint8_t> on_disk = folder.read_back(img.path);
    const ImageReport again = dual ? inspect_dual_image(on_disk) : inspect_offset_image(on_disk);
    if (on_disk != bytes || again.state != img.report.state) {
      throw OutputError(folder.target() + ": " + img.path + " read back from the disk is not the image written (" +
                        std::to_string(on_disk.size()) + " of " + std::to_string(bytes.size()) + " bytes, " +
                        again.state + "); nothing was committed, " + folder.target() + " is as it was");
    }
    report.outputs.push_back(img.path);
    if (dual) {
      // The library writes the text form from the file on the disk into a
      // scratch file; the writer puts it among the outputs.
      const std::string image = folder.work_path(img.path);
      const std::string scratch = folder.work_path(".dual_otp.txt.scratch");
      int status;
      {
        StdoutToLog redirect(log);
        status = Orvo_Calib_ParseAndPrintCameraParams(session.handle(), image.c_str(), scratch.c_str());
      }
      std::vector<uint8_t> text;
      if (status == 0) {
        try {
          text = read_file(scratch);
        } catch (const InputError&) {
          status = -1;
        }
      }
      std::remove(scratch.c_str());
      if (status == 0) {
        folder.write(dir + kDualTextFile, text);
        report.outputs.push_back(dir + kDualTextFile);
      } else if (img.report.ok()) {
        throw OutputError(folder.target() + ": cannot write " + dir + kDualTextFile +
                          " (the library could not write the text form of the image; see calib.log); "
                          "nothing was committed, " + folder.target() + " is as it was");
      }
    }
  }
  for (const OutputImage& img : report.images) {
    if (img.file != kDualFile || !img.report.ok()) continue;
    folder.write(dir + kCamerasFile, cameras_yaml_text(session.dual_image(), dir + kCamerasFile));
    report.outputs.push_back(dir + kCamerasFile);
  }
  for (const StepResult& step : report.steps) {
    if (step.stage != Stage::kCrosstalk || !step.ran || step.process_code != 0) continue;
    const uint32_t bin_size = step.figures.value("binSize", 0u);
    if (bin_size != 250 && bin_size != 500) continue;
    const std::string file = dir + offsets_file_name(bin_size);
    folder.write(file, offsets_csv_text(session.handle()->pstOutputParams[0].stCrosstalk[bin_size == 500 ? 1 : 0],
                                        bin_size));
    report.outputs.push_back(file);
  }
}

// Compares with the simulated truth and writes report.json, the last output,
// once every output it lists has gone through the folder's writer. Throws
// InputError, OutputError.
void finish_report(const RunInputs& in, OutputFolder& folder, std::chrono::steady_clock::time_point start,
                   RunReport& report) {
  report.outputs.push_back(report.settings_copy);
  if (!in.truth_path.empty() && !report.steps.empty()) {
    report.truth = compare_with_truth(read_truth(in.truth_path), report.steps[0].figures);
  }
  report.exit_code = report.pass ? kExitPass : kExitCheckFailed;
  report.outputs.push_back(kReportFile);
  for (const std::string& page : report_page_names(report.outputs)) report.outputs.push_back(page);
  report.ended_utc = utc_now();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  folder.write(kReportFile, report_json(report).dump(2) + "\n");
  write_report_pages(report_json(report), folder);
  // Every output the report lists went through the folder's writer.
  const std::vector<std::string>& written = folder.written();
  for (const std::string& name : report.outputs) {
    if (std::find(written.begin(), written.end(), name) == written.end()) {
      throw OutputError(folder.target() + ": " + name + " is listed among the outputs but was not written; "
                        "nothing was committed");
    }
  }
}

// Runs the planned steps on one handle, judges the module and writes every
// output into the output folder's temporary folder. Throws InputError,
// OutputError, Interrupted.
RunReport execute(RunInputs& in, OutputFolder& folder, const RunOptions& o, const GlobalOptions& g) {
  RunReport report = open_report(in, folder, o);
  const auto start = std::chrono::steady_clock::now();
  std::FILE* progress = o.json ? stderr : stdout;

  Descriptor settings_fd;
  const std::string library_settings = write_settings_copy(in, folder, report, settings_fd);
  if (mkdir(folder.work_path(kPicturesDir).c_str(), 0777) != 0) {
    throw OutputError(folder.failure(std::string(kPicturesDir) + "/", errno));
  }
  {
    // calib.log grows in the temporary folder for a look at a run in
    // progress; the writer puts the whole of it on the disk at the end.
    LibraryLog log(LibraryLog::InMemory{}, g.verbose, folder.work_path(kLogFile));
    report.outputs.push_back(kLogFile);
    log.note("orvo-calib " + in.command + " " + in.capture_label + ", started " + report.started_utc);
    log.mark();
    auto session = std::make_unique<Session>(library_settings, log, in.dual_in, in.settings);
    report.library_banner = log.banner();
    report.creation_messages = creation_messages(log);
    StationLimits limits;
    if (std::isfinite(o.max_registration_sigma)) limits.max_registration_sigma = o.max_registration_sigma;
    report.max_registration_sigma = limits.max_registration_sigma;
    run_steps(in, *session, log, folder.work_path(kPicturesDir), progress, limits, report);
    throw_if_interrupted();
    report.records = session->records_json();
    report.images = inspect_images(*session);
    const Verdict verdict = judge(report.steps, report.images, report.read_back, in.station, limits);
    report.pass = verdict.pass;
    report.burnable = verdict.burnable;
    report.not_burnable = verdict.not_burnable();
    write_outputs(*session, log, folder, report);
    log.note(std::string("outputs: ") + (report.burnable ? "burnable" : "kept under rejected/: " + report.not_burnable));
    session.reset();  // the handle is destroyed and calib.log complete
    folder.write(kLogFile, log.text());
  }
  finish_report(in, folder, start, report);
  return report;
}

// Makes the output folder, runs, moves the outputs into place, prints the
// summary (or the report) and appends the CSV line.
int perform(RunInputs& in, const RunOptions& o, const GlobalOptions& g) {
  check_identifiers(o.ids);
  check_text("the capture (" + std::string(in.station ? "capture folder" : "manifest") + " path)", in.capture_label,
             true);
  check_text("--settings", in.settings, true);
  check_text("--out", o.out_dir, true);
  check_text("--csv", o.csv, true);
  for (const ReadBackImage& b : in.read_back) check_text("--dual-otp", b.file.path, true);
  if (!o.csv.empty()) check_csv(o.csv);
  in.settings_bytes = read_file(in.settings);
  RunReport report;
  {
    OutputFolder folder(o.out_dir, o.force);
    report = execute(in, folder, o, g);
    folder.commit();
  }
  if (o.json) {
    std::printf("%s\n", report_json(report).dump(2).c_str());
  } else {
    std::printf("%s", summary_text(report).c_str());
  }
  std::fflush(stdout);
  if (!o.csv.empty()) {
    try {
      append_csv(o.csv, report_json(report));
    } catch (const std::runtime_error& e) {
      // The result is committed; only its line is missing, and it can be
      // added from the report.
      print_error(std::string(e.what()) + "; the outputs are in " + o.out_dir +
                  ", but their line is not in the CSV: add it with: orvo-calib csv-add " +
                  (fs::path(o.out_dir) / kReportFile).string() + " --csv " + o.csv);
      return kExitOutputFailed;
    }
  }
  return report.exit_code;
}

}  // namespace

void print_error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "orvo-calib: error: %s\n", message.c_str());
}

int run_command(const std::function<int()>& body, const std::string* out_dir) {
  try {
    return body();
  } catch (const InputError& e) {
    print_error(e.what());
    return kExitBadInput;
  } catch (const OutputError& e) {
    print_error(e.what());
    return kExitOutputFailed;
  } catch (const Interrupted& e) {
    if (out_dir == nullptr) throw;
    std::fflush(stdout);
    std::fprintf(stderr, "\norvo-calib: %s: the run is abandoned; no outputs were written (%s is as it was)\n",
                 e.what(), out_dir->c_str());
    return e.exit_status();
  }
}

std::string default_settings_path() {
  // The build tree and an installed tree both keep the default settings at
  // the same place relative to the executable, wherever the tree now lies.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path(ORVO_DEFAULT_SETTINGS_RELPATH).lexically_normal().string();
  return (exe.parent_path() / ORVO_DEFAULT_SETTINGS_RELPATH).lexically_normal().string();
}

int cmd_run(const std::string& manifest, const std::string& settings, const std::string& dual_otp_in,
            const RunOptions& o, const GlobalOptions& g) {
  return run_command([&]() -> int {
    RunInputs in;
    in.command = "run";
    in.capture_label = manifest;
    in.settings = settings;
    PlannedStep p;
    p.capture = load(manifest);
    p.name = step_name(p.capture->manifest());
    p.prefix = step_prefix(p.capture->manifest());
    if (!dual_otp_in.empty()) {
      ReadBackImage image;
      in.dual_in = read_file(dual_otp_in);
      image.file = {dual_otp_in, sha256_hex(in.dual_in)};
      {
        LibraryLog quiet("", g.verbose);  // the library's checksum messages: the report says it in words
        image.report = inspect_dual_image(in.dual_in);
      }
      if (!image.report.ok()) {
        if (!o.accept_unverified) {
          throw InputError(dual_otp_in + ": the dual OTP image does not verify (" + image.report.state + ": " +
                           image.report.summary() +
                           "); it is not used. --accept-unverified takes it over anyway, for analysis");
        }
        if (in.dual_in.size() != kDualImageBytes) {
          throw InputError(dual_otp_in + ": " + std::to_string(in.dual_in.size()) +
                           " bytes, a dual OTP image has " + std::to_string(kDualImageBytes) +
                           "; not even --accept-unverified takes it over");
        }
        image.accepted_unverified = true;
      }
      in.read_back.push_back(image);
    } else if (p.capture->manifest().stage() == Stage::kDepth) {
      throw InputError(manifest + ": the depth check back-projects with the module's camera parameters; "
                                  "give the module's dual OTP image with --dual-otp FILE");
    }
    in.plan.push_back(std::move(p));
    return perform(in, o, g);
  }, &o.out_dir);
}

int cmd_station(const std::string& capture_dir, const std::string& settings, const RunOptions& o,
                const GlobalOptions& g) {
  return run_command([&]() -> int {
    std::error_code ec;
    if (!fs::exists(capture_dir, ec)) throw InputError(capture_dir + ": no such capture folder");
    if (!fs::is_directory(capture_dir, ec)) {
      throw InputError(capture_dir + ": is a file, not a capture folder; station takes the folder that holds " +
                       kStereoManifest + ", " + kCrosstalk250Manifest + ", " + kCrosstalk500Manifest + ", " +
                       kDepthNearManifest + " and " + kDepthFarManifest + " (run takes one manifest)");
    }
    const fs::path dir(capture_dir);
    struct Role {
      const char* file;
      Stage stage;
      uint32_t bin_size;
      const char* role;
    };
    const Role roles[] = {{kStereoManifest, Stage::kStereo, 0, "stereo"},
                          {kCrosstalk250Manifest, Stage::kCrosstalk, 250, "crosstalk_250"},
                          {kCrosstalk500Manifest, Stage::kCrosstalk, 500, "crosstalk_500"},
                          {kDepthNearManifest, Stage::kDepth, 0, "depth_near"},
                          {kDepthFarManifest, Stage::kDepth, 0, "depth_far"}};
    RunInputs in;
    in.command = "station";
    in.capture_label = capture_dir;
    in.settings = settings;
    in.station = true;
    // Every capture is read and checked before the first stage runs.
    for (const Role& role : roles) {
      PlannedStep p;
      p.capture = load((dir / role.file).string());
      expect_role(*p.capture, role.stage, role.bin_size);
      p.name = step_name(p.capture->manifest());
      p.prefix = step_prefix(p.capture->manifest());
      p.role = role.role;
      in.plan.push_back(std::move(p));
    }
    const fs::path truth_path = dir / kTruthFile;
    if (fs::is_regular_file(truth_path, ec)) in.truth_path = truth_path.string();
    return perform(in, o, g);
  }, &o.out_dir);
}

int cmd_demo(const RunOptions& o, const GlobalOptions& g) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/orvo-calib-demo-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    print_error(pattern + ": cannot create a temporary folder");
    return kExitBadInput;
  }
  const std::string capture(name.data());
  std::FILE* progress = o.json ? stderr : stdout;
  std::fprintf(progress, "demo: simulating one module into %s\n", capture.c_str());
  int status = cmd_simulate(capture, 1, default_settings_path(), g);
  if (status == kExitPass) {
    std::fprintf(progress, "demo: running the station sequence with %s\n", default_settings_path().c_str());
    std::fflush(progress);
    status = cmd_station(capture, default_settings_path(), o, g);
  }
  std::error_code ec;
  fs::remove_all(capture, ec);
  std::fprintf(progress, "demo: removed the temporary capture set (orvo-calib simulate --out DIR keeps one)\n");
  return status;
}

namespace {

int dump_image(const std::string& image, const std::string& out_file, const std::string& settings,
               const GlobalOptions& g) {
  const std::vector<uint8_t> bytes = read_file(image);  // unreadable input: 2
  std::string text_path = out_file;
  if (!out_file.empty()) {
    // The text file's folder is checked first, so that a path that cannot
    // be written is not taken for an image the library cannot read.
    std::error_code ec;
    const fs::path parent = fs::absolute(out_file, ec).parent_path();
    if (!fs::exists(parent, ec)) throw InputError(out_file + ": cannot write the text file: no folder " + parent.string());
    if (!fs::is_directory(parent, ec)) {
      throw InputError(out_file + ": cannot write the text file: " + parent.string() + " is not a folder");
    }
    if (fs::is_directory(out_file, ec)) throw InputError(out_file + ": cannot write the text file: it is a folder");
    if (access(parent.c_str(), W_OK) != 0) {
      throw InputError(out_file + ": cannot write the text file in " + parent.string() + " (" +
                       std::strerror(errno) + ")");
    }
  }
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
    if (r.ok() && !out_file.empty()) {
      print_error(out_file + ": the library could not write the text form (see the library log, --verbose)");
      return kExitBadInput;
    }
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
}

}  // namespace

int cmd_dump(const std::string& image, const std::string& out_file, const std::string& settings,
             const GlobalOptions& g) {
  return run_command([&] { return dump_image(image, out_file, settings, g); });
}

namespace {

int verify_image(const std::string& image, const std::string& kind, const GlobalOptions& g) {
  const std::vector<uint8_t> bytes = read_file(image);
  std::string k = kind;
  // A size that is the other kind's: say so rather than list the checks of
  // the kind that was asked for.
  if ((k == "dual" && bytes.size() == kOffsetImageBytes) || (k == "offset" && bytes.size() == kDualImageBytes)) {
    std::printf("%s: FAIL: %zu bytes is the size of %s OTP image, not of %s one (--kind %s)\n", image.c_str(),
                bytes.size(), k == "dual" ? "an offset" : "a dual", k == "dual" ? "a dual" : "an offset",
                k.c_str());
    return kExitCheckFailed;
  }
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
      std::printf("  %-4s fx %.4f  fy %.4f  cx %.4f  cy %.4f px  k1 %.5f  k2 %.5f  p1 %.5f  p2 %.5f  k3 %.5f\n",
                  std::string(cam) == "rgb" ? "RGB" : "IR", c["fx"].get<double>(), c["fy"].get<double>(),
                  c["cx"].get<double>(), c["cy"].get<double>(), c["distortion"][0].get<double>(),
                  c["distortion"][1].get<double>(), c["distortion"][2].get<double>(),
                  c["distortion"][3].get<double>(), c["distortion"][4].get<double>());
    }
    if (d.contains("translation")) {
      std::printf("  translation %.4f %.4f %.4f mm\n", d["translation"][0].get<double>(),
                  d["translation"][1].get<double>(), d["translation"][2].get<double>());
    }
  }
  if (k == "offset" && d.contains("blocks")) {
    std::printf("  pass flag %d\n", d["uiPassFlag"].get<int>());
    for (const json& b : d["blocks"]) {
      if (!b.value("packed", true)) {
        std::printf("  block %d (%s): not packed (all bytes zero)\n", b["index"].get<int>(),
                    b["bin"].get<std::string>().c_str());
        continue;
      }
      std::printf("  block %d (%s): checksum 1 stored 0x%02x computed 0x%02x, checksum 2 stored 0x%02x "
                  "computed 0x%02x, mean distance %.1f mm\n",
                  b["index"].get<int>(), b["bin"].get<std::string>().c_str(), b["checksum1"]["stored"].get<int>(),
                  b["checksum1"]["computed"].get<int>(), b["checksum2"]["stored"].get<int>(),
                  b["checksum2"]["computed"].get<int>(), b["cg_raw_tof_avg"]["mean"].get<double>());
    }
  }
  for (const std::string& n : r.notes) std::printf("  note: %s\n", n.c_str());
  for (const std::string& p : r.problems) std::printf("  FAIL: %s\n", p.c_str());
  if (r.state == "ok") {
    std::printf("OK: the image verifies\n");
  } else if (r.state == "incomplete") {
    std::printf("%s; the blocks it holds verify, but the image is not one to burn\n", r.incomplete.c_str());
  } else if (r.state == "failed") {
    std::printf("FAIL: the image is intact, but the module did not pass its camera check\n");
  } else {
    std::printf("FAIL: the image does not verify (corrupt)\n");
  }
  return r.ok() ? kExitPass : kExitCheckFailed;
}

}  // namespace

int cmd_verify(const std::string& image, const std::string& kind, const GlobalOptions& g) {
  return run_command([&] { return verify_image(image, kind, g); });
}

int cmd_csv_add(const std::string& report_arg, const std::string& csv) {
  return run_command([&]() -> int {
    std::error_code ec;
    fs::path report_path(report_arg);
    if (fs::is_directory(report_path, ec)) report_path /= kReportFile;
    const std::vector<uint8_t> bytes = read_file(report_path.string());
    const json report = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!report.is_object() || !report.contains("result") || !report.contains("outputs")) {
      throw InputError(report_path.string() + ": not the report.json of a run");
    }
    // Only a committed result: the folder holds every output its report lists.
    const fs::path folder = fs::absolute(report_path, ec).parent_path();
    if (folder.filename().string().find(".partial-") != std::string::npos) {
      throw InputError(report_path.string() + ": lies in the temporary folder of a run that did not finish; "
                                              "it is not a result");
    }
    std::vector<std::string> missing;
    for (const json& name : report["outputs"]) {
      if (name.is_string() && !fs::exists(folder / name.get<std::string>(), ec)) missing.push_back(name);
    }
    if (!missing.empty()) {
      throw InputError(report_path.string() + ": the folder lacks outputs its report lists (" + missing[0] +
                       (missing.size() > 1 ? ", ..." : "") + "); it is not a committed result");
    }
    add_csv_line(csv, report);
    std::printf("%s: added the line of %s\n", csv.c_str(), report_path.string().c_str());
    return kExitPass;
  });
}

}  // namespace orvo_tool
