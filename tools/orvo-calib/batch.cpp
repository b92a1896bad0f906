#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "capture_format.h"
#include "html_report.h"
#include "interrupt.h"
#include "names.h"
#include "output_folder.h"
#include "station_csv.h"
#include "tool_error.h"
#include "trace.h"
#include "yield.h"
#include "yield_pictures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

constexpr const char* kBatchCsv = "batch.csv";
constexpr const char* kYieldText = "yield.txt";
constexpr const char* kYieldDir = "yield";
constexpr const char* kModulesDir = "modules";


// A worker's log: what the worker writes to its standard output and error
// reaches modules/NAME.log through a pipe that the batch reads as it comes,
// up to a cap. Past the cap the bytes are read and counted, not kept, so that
// a worker that logs without end neither fills the disk nor stops on a full
// pipe; a note at the end of the log says how much was left out. Every write
// is checked; a log that could not be written is named when the batch ends.
struct WorkerLog {
  std::string path;
  int pipe = -1;  // the reading end, non-blocking
  int file = -1;
  uint64_t kept = 0, dropped = 0;
  int error = 0;  // of the first write that failed
  bool ends_line = true;

  // Reads what the pipe holds (at most a few blocks, so that one worker
  // does not hold up the others); to the end of the pipe when the worker
  // is gone. Closes the pipe at its end.
  void read_from_pipe(uint64_t cap, bool worker_gone) {
    char buffer[65536];
    for (int reads = 0; pipe >= 0 && (worker_gone || reads < 16); ++reads) {
      const ssize_t n = ::read(pipe, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A process the worker started may hold the pipe open after it.
        if (worker_gone) close_pipe();
        return;
      }
      if (n <= 0) {
        close_pipe();
        return;
      }
      const uint64_t room = kept < cap ? cap - kept : 0;
      const size_t keep = static_cast<size_t>(std::min<uint64_t>(room, static_cast<uint64_t>(n)));
      if (keep > 0) append(buffer, keep);
      kept += keep;
      dropped += static_cast<uint64_t>(n) - keep;
    }
  }

  // After the worker: the note on what was cut, then the log is synced and closed.
  void finish(uint64_t cap) {
    close_pipe();
    if (file < 0) return;
    if (dropped > 0) {
      const std::string note = std::string(ends_line ? "" : "\n") + "orvo-calib batch: the log is cut here, at " +
                               std::to_string(cap) + " bytes (--max-log-bytes); " + std::to_string(dropped) +
                               " more bytes of the worker's output were not kept\n";
      append(note.data(), note.size());
    }
    if (fsync(file) != 0 && error == 0) error = errno;
    if (close(file) != 0 && error == 0) error = errno;
    file = -1;
  }

 private:
  void append(const char* data, size_t size) {
    if (error != 0 || size == 0) return;
    if (!write_all(file, data, size)) {
      error = errno;
      return;
    }
    ends_line = data[size - 1] == '\n';
  }
  void close_pipe() {
    if (pipe >= 0) close(pipe);
    pipe = -1;
  }
};

struct Module {
  std::string name;     // its folder under modules/
  std::string capture;  // the capture set
  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
  bool done = false;    // no worker to run or wait for (not judged, or killed)
  std::string outcome;  // "pass", "fail", "bad input", "crashed (signal N)", "timed out after N s"
  int exit_code = -1;
  double seconds = 0.0;
  json report;          // null when the worker left none
  WorkerLog log;
};

// A folder the search could not judge: why.
struct Unjudged {
  fs::path dir;
  std::string why;
};

// Capture sets: a folder holding the stereo manifest is one module; other
// folders are searched, in name order. A folder that cannot be listed, and a
// symbolic link to a folder, are not followed: they are noted in unjudged,
// so that the batch reports them instead of leaving them out unsaid.
void find_sets(const fs::path& dir, std::vector<fs::path>& sets, std::vector<Unjudged>& unjudged, int depth = 0) {
  std::error_code ec;
  if (fs::is_regular_file(dir / kStereoManifest, ec)) {
    sets.push_back(dir);
    return;
  }
  if (depth > 8) return;
  std::vector<fs::path> children;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    unjudged.push_back({dir, "not judged: its folder cannot be read (" + ec.message() + ")"});
    return;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec) && it->is_directory(ec)) {
      unjudged.push_back({it->path(), "not judged: a symbolic link to a folder, not followed"});
    } else if (it->is_directory(ec) && !it->is_symlink(ec)) {
      children.push_back(it->path());
    }
  }
  if (ec) unjudged.push_back({dir, "not judged: its folder cannot be read (" + ec.message() + ")"});
  std::sort(children.begin(), children.end());
  for (const fs::path& c : children) find_sets(c, sets, unjudged, depth + 1);
}

std::string self_executable() {
  // A wrapper (a debugger, a memory checker) may stand in for the tool.
  const char* worker = std::getenv("ORVO_CALIB_WORKER");
  if (worker != nullptr && *worker) return worker;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw InputError("cannot find the tool's own executable to start workers (" + ec.message() + ")");
  return exe.string();
}

// A worker: the tool again, "station" on the module's capture set, its
// standard output and error (with -v the library's log) into a pipe that
// m.log reads into modules/NAME.log.
pid_t start_worker(const std::string& exe, Module& m, const BatchOptions& o, bool verbose, const fs::path& out) {
  const std::string module_out = (out / kModulesDir / m.name).string();
  const std::string log = (out / kModulesDir / (m.name + ".log")).string();
  std::vector<std::string> args = {exe,          "station", m.capture, "--settings", o.settings, "--out",
                                   module_out,   "--module-id", m.name};
  if (std::isfinite(o.max_registration_sigma)) {
    char limit[64];
    std::snprintf(limit, sizeof limit, "%.17g", o.max_registration_sigma);  // the value given, exactly
    args.insert(args.end(), {"--max-registration-sigma", limit});
  }
  if (verbose) args.push_back("--verbose");  // last: a wrapper (ORVO_CALIB_WORKER) sees the same words first
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (file < 0) throw OutputError(log + ": cannot be created (" + std::strerror(errno) + ")");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    close(file);
    throw InputError(std::string("cannot start a worker process (") + std::strerror(error) + ")");
  }
  const int fd = ends[1];
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(file);
    close(ends[0]);
    close(ends[1]);
    throw InputError(std::string("cannot start a worker process (") + std::strerror(error) + ")");
  }
  if (pid == 0) {
    setpgid(0, 0);  // its own group: a timeout kills whatever it started too
    // A worker ends with the batch, also when the batch is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "orvo-calib batch: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  close(fd);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  m.log.path = log;
  m.log.file = file;
  m.log.pipe = ends[0];
  return pid;
}

void finish_module(Module& m, int status, const fs::path& out) {
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m.started).count();
  const fs::path report = out / kModulesDir / m.name / "report.json";
  std::error_code ec;
  if (fs::is_regular_file(report, ec)) {
    try {
      std::ifstream in(report);
      m.report = json::parse(in);
    } catch (const std::exception&) {
      m.report = nullptr;
    }
  }
  if (WIFSIGNALED(status)) {
    m.outcome = "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    m.report = nullptr;  // whatever it left is not a result
    return;
  }
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Only a worker that judged the module leaves a result; what an earlier
  // run left in its folder is not one.
  if (m.exit_code != kExitPass && m.exit_code != kExitCheckFailed) m.report = nullptr;
  if (m.exit_code == kExitPass && m.report.is_object()) {
    m.outcome = "pass";
  } else if (m.exit_code == kExitCheckFailed && m.report.is_object()) {
    m.outcome = "fail";
  } else if (m.exit_code == kExitBadInput) {
    m.outcome = "bad input";
  } else if (m.exit_code == kExitOutputFailed) {
    m.outcome = "outputs not written";
  } else {
    m.outcome = "worker error (exit " + std::to_string(m.exit_code) + ")";
  }
}

std::string clock_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  const long s = std::lround(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

void progress(size_t done, size_t total, double elapsed, bool tty, const Module* last) {
  const double rate = elapsed > 0 ? done / elapsed * 60.0 : 0.0;
  const double left = done > 0 ? elapsed / done * (total - done) : NAN;
  const int width = 30;
  const int filled = total ? static_cast<int>(width * done / total) : width;
  std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
  std::string line = bar + " " + std::to_string(done) + "/" + std::to_string(total) + " modules  " +
                     fixed(rate, 1) + " /min  " + clock_text(left) + " left";
  if (tty) {
    std::fprintf(stderr, "\r%s   ", line.c_str());
    if (done == total) std::fprintf(stderr, "\n");
  } else if (last != nullptr) {
    std::fprintf(stderr, "%s  %s: %s\n", line.c_str(), last->name.c_str(), last->outcome.c_str());
  }
  std::fflush(stderr);
}

// The modules of the capture sets under the given folders, each with a name
// of its own under modules/. Throws InputError.
std::vector<Module> find_modules(const std::vector<std::string>& dirs) {
  std::vector<fs::path> sets;
  std::vector<Unjudged> unjudged;
  for (const std::string& d : dirs) {
    std::error_code ec;
    if (!fs::is_directory(d, ec)) throw InputError(d + ": no such folder");
    find_sets(d, sets, unjudged);
  }
  if (sets.empty() && unjudged.empty()) {
    throw InputError("no capture set (a folder holding " + std::string(kStereoManifest) + ") found");
  }
  std::vector<Module> modules;
  std::set<std::string> names;
  for (const fs::path& s : sets) {
    Module m;
    std::string base = s.filename().string();
    if (base.empty() || base == "." || base == "..") base = "module";
    std::string name = base;
    for (int k = 2; names.count(name); ++k) name = base + "_" + std::to_string(k);
    names.insert(name);
    m.name = name;
    std::error_code ec;
    m.capture = fs::absolute(s, ec).lexically_normal().string();
    // A folder name that is not valid UTF-8 would end up in yield.json and
    // the CSV; the module is not judged, under a name that shows the bytes.
    const std::string problem = text_problem(m.capture, true);
    if (!problem.empty()) {
      m.name = valid_utf8(m.name);
      m.outcome = "not judged: its folder name " + problem;
      m.capture = valid_utf8(m.capture);
    }
    modules.push_back(m);
  }
  for (const Unjudged& u : unjudged) {
    Module m;
    std::error_code ec;
    m.capture = valid_utf8(fs::absolute(u.dir, ec).lexically_normal().string());
    std::string name = valid_utf8(u.dir.filename().string());
    for (int k = 2; names.count(name); ++k) name = valid_utf8(u.dir.filename().string()) + "_" + std::to_string(k);
    names.insert(name);
    m.name = name;
    m.outcome = u.why;
    modules.push_back(m);
  }
  return modules;
}

// Makes the batch's output folder, replacing an earlier batch's results only
// when forced. Throws InputError.
void prepare_output(const BatchOptions& o) {
  const fs::path out(o.out_dir);
  std::error_code ec;
  if (fs::exists(out / kBatchCsv, ec) && !o.force) {
    throw InputError(o.out_dir + ": holds the results of an earlier batch (" + kBatchCsv +
                     "); choose another folder or give --force");
  }
  // A batch that was interrupted or killed leaves modules/ without batch.csv:
  // its reports were judged with whatever settings it had, so they are not
  // taken over into a new batch.
  if (!o.force && fs::is_directory(out / kModulesDir, ec) && !fs::is_empty(out / kModulesDir, ec)) {
    throw InputError(o.out_dir + ": holds the modules of an earlier batch that did not finish (" +
                     kModulesDir + "/ without " + kBatchCsv + "); choose another folder or give --force "
                     "to judge every module again");
  }
  if (o.force) {
    for (const char* f : {kBatchCsv, kYieldText, "yield.json", kYieldPage}) fs::remove(out / f, ec);
    fs::remove_all(out / kYieldDir, ec);
    fs::remove_all(out / kModulesDir, ec);
    // What a batch killed while it wrote its outputs left under temporary names.
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind(".partial-", 0) == 0) fs::remove(it->path(), ec);
    }
  }
  fs::create_directories(out / kModulesDir, ec);
  fs::create_directories(out / kYieldDir, ec);
  if (!fs::is_directory(out / kModulesDir) || !fs::is_directory(out / kYieldDir)) {
    throw InputError(o.out_dir + ": cannot create the output folder (" + ec.message() + ")");
  }
}

// Runs every module in a worker process, at most jobs at once, killing those
// past the timeout. Returns 0, or the signal (SIGINT, SIGTERM) that stopped
// the batch; its workers are then killed and reaped. Throws InputError.
int run_workers(std::vector<Module>& modules, const std::string& exe, size_t jobs, const BatchOptions& o,
                bool verbose, const fs::path& out) {
  const bool tty = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  size_t next = 0, running = 0, done = 0;
  std::map<pid_t, size_t> by_pid;
  while (done < modules.size() && interrupt_signal() == 0) {
    while (running < jobs && next < modules.size()) {
      Module& m = modules[next];
      if (!m.outcome.empty()) {  // not judged before it started: nothing to run
        ++next;
        ++done;
        continue;
      }
      m.started = std::chrono::steady_clock::now();
      m.pid = start_worker(exe, m, o, verbose, out);
      by_pid[m.pid] = next;
      ++next;
      ++running;
    }
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0 && by_pid.count(pid)) {
      Module& m = modules[by_pid[pid]];
      by_pid.erase(pid);
      --running;
      ++done;
      m.log.read_from_pipe(o.max_log_bytes, true);
      m.log.finish(o.max_log_bytes);
      if (m.outcome.empty()) finish_module(m, status, out);
      progress(done, modules.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               tty, &m);
      continue;
    }
    // Workers past their time are killed, with whatever they started.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [p, index] : by_pid) {
      Module& m = modules[index];
      if (m.outcome.empty() && std::chrono::duration<double>(now - m.started).count() > o.timeout_seconds) {
        kill(-p, SIGKILL);
        m.outcome = "timed out after " + fixed(o.timeout_seconds, 0) + " s (killed)";
        m.seconds = o.timeout_seconds;
      }
    }
    // The workers' logs, as they come; at most 20 ms without a look at the workers.
    std::vector<pollfd> pipes;
    for (const auto& [p, index] : by_pid) {
      if (modules[index].log.pipe >= 0) pipes.push_back({modules[index].log.pipe, POLLIN, 0});
    }
    if (poll(pipes.data(), pipes.size(), 20) > 0) {
      for (const auto& [p, index] : by_pid) modules[index].log.read_from_pipe(o.max_log_bytes, false);
    }
  }
  const int signal = interrupt_signal();
  if (signal != 0) {
    for (const auto& [p, index] : by_pid) kill(-p, SIGKILL);
    for (const auto& [p, index] : by_pid) {
      waitpid(p, nullptr, 0);
      modules[index].log.read_from_pipe(o.max_log_bytes, true);
      modules[index].log.finish(o.max_log_bytes);
    }
    std::fprintf(stderr, "\norvo-calib batch: stopped by signal %d after %zu of %zu modules; no batch.csv written\n",
                 signal, done, modules.size());
  }
  return signal;
}

// batch.csv: one line per module, its name and what became of its worker,
// then the station CSV line of its report (empty figure cells without a
// report). Written whole or not at all; throws OutputError.
void write_batch_csv(const std::vector<Module>& modules, const fs::path& out) {
  std::ostringstream csv;
  csv << "module,outcome,reason,worker_seconds," << csv_header() << '\n';
  for (const Module& m : modules) {
    json report = m.report;
    if (!report.is_object()) {
      report = {{"command", "station"}, {"capture", m.capture},
                {"exit_code", m.exit_code >= 0 ? json(m.exit_code) : json()}};
    }
    // Why the module is not burnable, from its report; else what became of its worker.
    const std::string reason = m.report.is_object() ? m.report.value("not_burnable", json()).is_string()
                                                          ? m.report["not_burnable"].get<std::string>()
                                                          : std::string()
                                                    : m.outcome;
    csv << csv_field(m.name) << ',' << csv_field(m.outcome) << ',' << csv_field(reason) << ',' << fixed(m.seconds, 2)
        << ',' << csv_row(report) << '\n';
  }
  write_whole((out / kBatchCsv).string(), csv.str());
}

// yield.html beside yield.json: each module with the checks it failed and a
// link to its report.html, and the histograms. Throws OutputError.
void write_yield_page(const json& yield, const std::vector<Module>& modules, const YieldTally& tally,
                      const fs::path& out) {
  std::vector<YieldModule> shown;
  for (const Module& m : modules) {
    YieldModule y{m.name, m.outcome, m.seconds, false, {}};
    std::error_code ec;
    y.has_page = m.report.is_object() && fs::is_regular_file(out / kModulesDir / m.name / kReportPage, ec);
    for (const ReportFigure& f : report_figures(m.report)) {
      if (f.judged && !f.pass && !f.check.empty() &&
          std::find(y.failed_checks.begin(), y.failed_checks.end(), f.check) == y.failed_checks.end()) {
        y.failed_checks.push_back(f.check);
      }
    }
    shown.push_back(y);
  }
  std::vector<std::pair<std::string, std::string>> histograms;
  for (const std::string& name : tally.figures) histograms.push_back({histogram_file_name(name), name});
  write_whole((out / kYieldPage).string(), yield_page(yield, shown, histograms));
}

// yield.txt, yield.json and yield.html: modules passed, outcomes, pass count per check,
// the modules that were not judged. Returns the text.
std::string write_yield(const std::vector<Module>& modules, const YieldTally& tally, int passed, double elapsed,
                        size_t jobs, const BatchOptions& o, const fs::path& out) {
  std::ostringstream yield;
  yield << "modules " << modules.size() << ", passed " << passed << " ("
        << fixed(modules.empty() ? 0.0 : 100.0 * passed / modules.size(), 1) << " %), " << fixed(elapsed, 1)
        << " s with " << jobs << " workers, " << fixed(elapsed > 0 ? modules.size() / elapsed * 60.0 : 0.0, 1)
        << " modules per minute\n";
  std::map<std::string, int> outcomes;
  for (const Module& m : modules) outcomes[m.outcome.substr(0, m.outcome.find(" ("))]++;
  for (const auto& [outcome, n] : outcomes) yield << "  " << outcome << ": " << n << "\n";
  yield << "pass count per check (of the modules that reached it):\n";
  json yield_json = {{"modules", modules.size()}, {"passed", passed}, {"seconds", elapsed}, {"workers", jobs}};
  // The settings every module was judged with.
  std::error_code ec;
  std::string settings_sha;
  try {
    settings_sha = sha256_of_file(o.settings);
  } catch (const std::exception&) {
    settings_sha = "";
  }
  yield_json["settings"] = {{"path", fs::absolute(o.settings, ec).lexically_normal().string()},
                            {"sha256", settings_sha}};
  // The station's own limit beyond the settings, as each module's report.json records it.
  yield_json["station_limits"] = {{"max_registration_sigma_px", std::isfinite(o.max_registration_sigma)
                                                                    ? json(o.max_registration_sigma)
                                                                    : json()}};
  // Per check the modules that failed it, and the limits of its figures.
  std::map<std::string, std::vector<std::string>> failing;
  for (const Module& m : modules) {
    if (!m.report.is_object()) continue;
    for (const ReportFigure& f : report_figures(m.report)) {
      if (f.check.empty() || !f.judged || f.pass) continue;
      std::vector<std::string>& names = failing[f.check];
      if (std::find(names.begin(), names.end(), m.name) == names.end()) names.push_back(m.name);
    }
  }
  json check_json = json::array();
  for (const std::string& c : tally.checks) {
    const auto it = tally.check_counts.find(c);
    const std::pair<int, int> counts = it == tally.check_counts.end() ? std::make_pair(0, 0) : it->second;
    char line[256];
    std::snprintf(line, sizeof line, "  %-44s %4d of %4d", c.c_str(), counts.first, counts.second);
    yield << line;
    const std::vector<std::string>& names = failing[c];
    for (size_t i = 0; i < names.size() && i < 8; ++i) yield << (i ? ", " : "   failed: ") << names[i];
    if (names.size() > 8) yield << ", ... (" << names.size() << ")";
    yield << "\n";
    json limits = json::array();
    for (const std::string& figure : tally.figures) {
      const ReportFigure& f = tally.limits.at(figure);
      if (f.check != c) continue;
      limits.push_back({{"figure", f.name}, {"unit", f.unit}, {"lo", f.has_lo ? json(f.lo) : json()},
                        {"hi", f.has_hi ? json(f.hi) : json()}});
    }
    check_json.push_back({{"check", c}, {"passed", counts.first}, {"judged", counts.second}, {"failing", names},
                          {"limits", limits}});
  }
  yield_json["checks"] = check_json;
  json problems = json::array();
  for (const Module& m : modules) {
    if (m.outcome != "pass" && m.outcome != "fail") {
      yield << "  " << m.name << ": " << m.outcome << " (see " << kModulesDir << "/" << m.name << ".log)\n";
      problems.push_back({{"module", m.name}, {"outcome", m.outcome}});
    }
  }
  yield_json["not_judged"] = problems;
  // Each written whole or not at all.
  write_yield_page(yield_json, modules, tally, out);
  write_whole((out / kYieldText).string(), yield.str());
  write_whole((out / "yield.json").string(), yield_json.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  return yield.str();
}

// One histogram per figure, its limits drawn in, under yield/, each written
// whole or not at all. Throws OutputError.
void write_histograms(const YieldTally& tally, const fs::path& out) {
  static const std::vector<double> kNone;
  for (const std::string& name : tally.figures) {
    const ReportFigure& f = tally.limits.at(name);
    const auto counts = tally.check_counts.find(f.check);
    const auto values = tally.values.find(name);
    const std::string path = (out / kYieldDir / histogram_file_name(name)).string();
    const cv::Mat picture =
        draw_yield_histogram(name, f.unit, values == tally.values.end() ? kNone : values->second, f,
                             counts == tally.check_counts.end() ? 0 : counts->second.first,
                             counts == tally.check_counts.end() ? 0 : counts->second.second);
    write_whole(path, encode_png(picture, path));
  }
}

}  // namespace

int cmd_batch(const BatchOptions& o, const GlobalOptions& g) {
  return run_command([&]() -> int {
    std::vector<Module> modules = find_modules(o.dirs);
    // One batch per folder: the lock is held until the batch ends.
    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    const std::string lock_path = (fs::path(o.out_dir) / ".batch.lock").string();
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0) throw InputError(lock_path + ": cannot be created (" + std::strerror(errno) + ")");
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      throw InputError(o.out_dir + ": another batch is writing into this folder; wait for it to end, or give "
                                   "another folder with --out");
    }
    prepare_output(o);
    const fs::path out(o.out_dir);
    const std::string exe = self_executable();
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t jobs = o.jobs > 0 ? static_cast<size_t>(o.jobs) : std::max(1u, cores);
    std::printf("batch: %zu capture sets, %zu worker processes, timeout %s s per module, results in %s\n",
                modules.size(), jobs, fixed(o.timeout_seconds, 0).c_str(), o.out_dir.c_str());
    std::fflush(stdout);

    // SIGINT and SIGTERM are noted as in a run: the workers are killed, and
    // no batch.csv is written.
    install_interrupt_handlers();
    const auto start = std::chrono::steady_clock::now();
    if (const int signal = run_workers(modules, exe, jobs, o, g.verbose, out); signal != 0) return 128 + signal;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    YieldTally tally;
    int passed = 0;
    for (const Module& m : modules) {
      tally.add(m.report);
      passed += m.outcome == "pass";
    }
    // batch.csv last: a folder that holds it holds a finished batch.
    write_histograms(tally, out);
    const std::string yield = write_yield(modules, tally, passed, elapsed, jobs, o, out);
    write_batch_csv(modules, out);
    std::printf("\n%s\nbatch.csv, yield.txt, yield.json, yield.html and %zu histograms in %s\n", yield.c_str(),
                tally.figures.size(), o.out_dir.c_str());
    // A worker's log that could not be written is an output that is not there.
    bool logs_written = true;
    for (const Module& m : modules) {
      if (m.log.error == 0) continue;
      std::fprintf(stderr, "orvo-calib batch: %s: cannot be written (%s); the worker's log is incomplete\n",
                   m.log.path.c_str(), std::strerror(m.log.error));
      logs_written = false;
    }
    if (!logs_written) return kExitOutputFailed;
    return passed == static_cast<int>(modules.size()) ? kExitPass : kExitCheckFailed;
  });
}

}  // namespace orvo_tool
