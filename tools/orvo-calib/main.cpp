// orvo-calib: the station tool. It takes the captures of one module from
// files (or from the simulator), runs any stage or the whole station sequence
// through the library's C interface, writes the OTP images, a text dump,
// report.json, calib.log and pictures, and inspects or verifies OTP images
// read back from modules. Exit status: 0 passed, 1 a check failed, 2 bad usage
// or unreadable input, 3 an output could not be written, 130 / 143 a run ended
// by SIGINT / SIGTERM.

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch.h"
#include "commands.h"
#include "interrupt.h"
#include "print_pdf.h"
#include "report.h"
#include "tool_error.h"

namespace {

// --max-registration-sigma PX, of the commands that judge a module (station,
// run) and of batch, which hands it to every worker.
void add_registration_limit(CLI::App* cmd, double& limit) {
  // Binds the option to the caller's variable by reference, so limit must outlive app.parse. When
  // the option is not given, limit keeps the value its owner set; in RunOptions that is NaN, which
  // means no limit.
  cmd->add_option("--max-registration-sigma", limit,
                  "PX: a module whose registration 1 sigma (largest over the ToF pixels that land on the "
                  "RGB image, at either depth-check distance, RGB pixels) is above PX is not burnable "
                  "(default: no limit)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The parse stops at the first character that is no part of a number, so end shows
            // whether the whole text was used: "1.5" passes, "1.5px" leaves end at the p and is
            // refused. strtod also accepts "nan" and "inf" and turns "1e999" into infinity;
            // isfinite refuses these, so NaN cannot be passed to mean no limit.
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v) || v <= 0) {
              // A non-empty string from a validator is its error text: the parse then throws, and
              // main returns kExitBadInput before a command has started.
              return "expected a positive number of pixels, got " + text;
            }
            return "";
          },
          "PX"));
}

}  // namespace

// Works in four steps: register every command with the variables its options fill, check the first
// words by hand, let CLI11 parse, then call the one command that was chosen. The options hold
// references to these locals, so the locals are declared here and not in inner scopes.
int main(int argc, char** argv) {
  using namespace orvo_tool;
  CLI::App app{"orvo-calib: calibration station tool for the ToF/RGB module.\n"
               "Runs the calibration library on capture sets, writes the OTP images, report.json,\n"
               "calib.log and pictures, and inspects OTP images read back from modules.\n"
               "Exit status: 0 passed, 1 a calibration or check failed, 2 bad usage or unreadable input,\n"
               "3 an output could not be written (nothing committed), 130 / 143 a run ended by SIGINT /\n"
               "SIGTERM (it leaves no outputs)."};
  app.set_version_flag("--version", std::string("orvo-calib ") + tool_version());
  // Exactly one command per call. The dispatch at the end relies on this: it tests the commands
  // one after the other and returns at the first match.
  app.require_subcommand(1);
  // Lets the global options stand after the command word too, as in "orvo-calib verify image.bin
  // -v". Subcommands inherit this setting when they are created, so it has to come before the
  // first add_subcommand.
  app.fallthrough();
  GlobalOptions g;
  app.add_flag("-v,--verbose", g.verbose, "Also echo the library's log on standard error");

  // Looked up once and copied into the settings variable of each command that has a --settings
  // option. The copies must be made before the options are registered, because capture_default_str
  // records for the help text what the variable holds at that moment.
  const std::string default_settings = default_settings_path();

  std::string sim_out, sim_settings = default_settings;
  uint64_t seed = 1;
  CLI::App* simulate = app.add_subcommand(
      "simulate", "Write a complete simulated capture set for one module, with its ground truth");
  simulate->add_option("--out", sim_out, "Folder of the capture set")->required();
  simulate->add_option("--seed", seed, "Seed of the simulation (same seed, same captures)")
      ->capture_default_str();
  simulate->add_option("--settings", sim_settings,
                       "Settings the scenes follow (board, depth-check distances, frame counts)")
      ->capture_default_str();

  // The options of the commands that calibrate and write an output folder.
  auto run_options = [](CLI::App* cmd, RunOptions& o, bool traced) {
    // o is bound by reference, so each command passes a RunOptions of its own that lives until
    // main returns. The lambda's own parameters are gone by the time the parse fills the options.
    cmd->add_option("--out", o.out_dir, "Output folder (made beside its final place, moved there when complete)")
        ->capture_default_str();
    cmd->add_flag("--force", o.force, "Replace the outputs of an earlier run in the output folder");
    // demo stops here: it gets --out and --force only. Its other fields keep their defaults, so it
    // prints the summary, appends no CSV line, records empty identifiers and has no registration
    // limit.
    if (!traced) return;
    cmd->add_flag("--json", o.json, "Print report.json on standard output instead of the summary");
    cmd->add_option("--csv", o.csv, "Station CSV: append one line for this run (header written when new)");
    cmd->add_option("--module-id", o.ids.module_id, "Module identifier, recorded in report.json and the CSV");
    cmd->add_option("--station-id", o.ids.station_id, "Station identifier, recorded in report.json and the CSV");
    cmd->add_option("--operator", o.ids.operator_name, "Operator, recorded in report.json and the CSV");
    add_registration_limit(cmd, o.max_registration_sigma);
  };

  std::string run_manifest, run_settings = default_settings, run_dual;
  RunOptions run_opts;
  CLI::App* run = app.add_subcommand("run", "Run one stage on a capture manifest, then OTP generation");
  run->add_option("manifest", run_manifest, "Capture manifest (see docs/capture-format.md)")->required();
  run->add_option("--settings", run_settings, "Settings file")->capture_default_str();
  run_options(run, run_opts, true);
  // The option pointer is kept because --accept-unverified below names it as a requirement.
  CLI::Option* dual_opt = run->add_option(
      "--dual-otp", run_dual,
      "The module's dual OTP image, verified and taken over when the handle is created "
      "(the depth check needs its camera parameters)");
  // needs() makes the flag without --dual-otp a usage error, since there would be no image to take
  // over.
  run->add_flag("--accept-unverified", run_opts.accept_unverified,
                "Take over a --dual-otp image that does not verify, for analysis (recorded in the report; "
                "the run's images are then not burnable)")
      ->needs(dual_opt);

  std::string station_dir, station_settings = default_settings;
  RunOptions station_opts;
  CLI::App* station = app.add_subcommand(
      "station", "Run the station sequence on a capture set: stereo, crosstalk 250 and 500 ps, "
                 "depth check at both work distances");
  station->add_option("dir", station_dir, "Capture set folder")->required();
  station->add_option("--settings", station_settings, "Settings file")->capture_default_str();
  run_options(station, station_opts, true);

  RunOptions demo_opts;
  CLI::App* demo = app.add_subcommand(
      "demo", "Simulate one module into a temporary folder and run the station sequence on it "
              "with the bundled default settings");
  run_options(demo, demo_opts, false);

  std::string dump_image, dump_out, dump_settings = default_settings;
  CLI::App* dump = app.add_subcommand("dump", "Write the text form of a dual OTP image");
  dump->add_option("image", dump_image, "Dual OTP image (228 bytes)")->required();
  dump->add_option("--out", dump_out, "Text file (default: standard output)");
  dump->add_option("--settings", dump_settings, "Settings file for the handle")->capture_default_str();

  std::string verify_image, verify_kind = "auto";
  CLI::App* verify = app.add_subcommand(
      "verify", "Check a dual or an offset OTP image (size, checksums, counts) and say what is wrong");
  verify->add_option("image", verify_image, "OTP image file")->required();
  // IsMember refuses any other word during the parse, so cmd_verify receives one of these three.
  verify->add_option("--kind", verify_kind, "Image kind; auto tells them apart by size")
      ->check(CLI::IsMember({"auto", "dual", "offset"}))
      ->capture_default_str();

  std::string add_report, add_csv;
  CLI::App* csv_add = app.add_subcommand(
      "csv-add", "Append the station CSV line of a committed run from its report.json (a run whose line "
                 "could not be appended); a line the file already holds is refused");
  csv_add->add_option("report", add_report, "The run's report.json, or its output folder")->required();
  csv_add->add_option("--csv", add_csv, "Station CSV")->required();

  BatchOptions batch_options;
  // Set before --settings is registered below, so that the help shows the bundled path as the
  // default.
  batch_options.settings = default_settings;
  CLI::App* batch = app.add_subcommand(
      "batch", "Re-judge archived modules: run the station sequence on every capture set found, one worker "
               "process per module, and write one CSV line per module and a yield summary");
  // A vector target makes this positional take one or more folders.
  batch->add_option("dirs", batch_options.dirs, "Folders holding capture sets (searched for stereo.yaml)")
      ->required();
  batch->add_option("--settings", batch_options.settings, "Settings file")->capture_default_str();
  // Zero passes this check, negative counts do not. The default is told in words here, as no
  // capture_default_str prints the variable's value.
  batch->add_option("--jobs", batch_options.jobs, "Worker processes (default: one per core)")
      ->check(CLI::NonNegativeNumber);
  batch->add_option("--timeout", batch_options.timeout_seconds,
                    "Seconds a module may take before its worker is killed")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // Accepts 1024 bytes up to 2^40 bytes (1 TiB), both ends included. Both bounds are uint64_t
  // because 1 << 40 would overflow an int.
  batch->add_option("--max-log-bytes", batch_options.max_log_bytes,
                    "Bytes of each worker's log that are kept (modules/NAME.log); the rest is counted in a note")
      ->check(CLI::Range(uint64_t{1024}, uint64_t{1} << 40))
      ->capture_default_str();
  add_registration_limit(batch, batch_options.max_registration_sigma);
  batch->add_option("--out", batch_options.out_dir, "Output folder")->required();
  batch->add_flag("--force", batch_options.force, "Replace the results of an earlier batch in that folder");

  std::string report_dir, report_pdf, report_chromium;
  CLI::App* report = app.add_subcommand(
      "report", "Print the page of an output folder (report.html, a batch's yield.html, a population's "
                "population.html) to PDF with "
                "headless Chromium, for the line's archive");
  report->add_option("dir", report_dir, "Output folder of a run or a batch")->required();
  report->add_option("--pdf", report_pdf, "PDF file to write")->required();
  report->add_option("--chromium", report_chromium,
                     "Chromium to print with (default: $ORVO_CALIB_CHROMIUM, else chromium on PATH)");

  // Before the first command word only the global options may stand; say
  // what is wrong with anything else rather than that a command is missing.
  for (int i = 1; i < argc; ++i) {
    // Example: in "-v foo" the -v is skipped, and foo, being no command, is reported with the list
    // of commands. In "-v run m.yaml" the loop stops at run and leaves the rest to the parser.
    // With "-v" alone the loop runs out, and the parser reports the missing command.
    const std::string word = argv[i];
    if (word == "-v" || word == "--verbose" || word == "-h" || word == "--help" || word == "--version") continue;
    std::string commands;
    bool known = false;
    // The filter that accepts everything is needed: without one, get_subcommands returns the
    // commands already parsed, and at this point there are none. Since the names come from the
    // registered commands, a new command appears in the message by itself.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      commands += (commands.empty() ? "" : ", ") + sub->get_name();
      known = known || sub->get_name() == word;
    }
    if (known) break;
    // The empty test keeps an empty argument out of the option case; it is reported as unknown
    // command ''.
    std::fprintf(stderr, "orvo-calib: error: %s '%s'; the commands are %s (orvo-calib --help)\n",
                 !word.empty() && word[0] == '-' ? "unknown option" : "unknown command", word.c_str(),
                 commands.c_str());
    return kExitBadInput;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as a ParseError. exit() prints the text or the error
    // and returns 0 for those two, and a nonzero code of CLI11's own for real errors. Those codes
    // are folded into kExitBadInput to keep to the tool's documented statuses.
    const int code = app.exit(e);
    return code == 0 ? kExitPass : kExitBadInput;
  }

  // An App converts to true when its command was parsed, so exactly one of the tests from here on
  // holds.
  if (*simulate) return cmd_simulate(sim_out, seed, sim_settings, g);
  // A run ends between its steps on SIGINT or SIGTERM and leaves nothing behind.
  if (*run || *station || *demo) install_interrupt_handlers();
  if (*run) return cmd_run(run_manifest, run_settings, run_dual, run_opts, g);
  if (*station) return cmd_station(station_dir, station_settings, station_opts, g);
  if (*demo) return cmd_demo(demo_opts, g);
  if (*dump) return cmd_dump(dump_image, dump_out, dump_settings, g);
  if (*verify) return cmd_verify(verify_image, verify_kind, g);
  if (*batch) return cmd_batch(batch_options, g);
  if (*csv_add) return cmd_csv_add(add_report, add_csv);
  if (*report) return cmd_report(report_dir, report_pdf, report_chromium);
  // Not reached after a successful parse, as require_subcommand(1) has made sure of a command. A
  // command that is registered but not dispatched above would end here.
  return kExitBadInput;
}
