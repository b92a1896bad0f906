// orvo-calib report OUT --pdf FILE: the page of an output folder (a run's
// report.html, a batch's yield.html, a population's population.html) printed to PDF for the line's archive by
// headless Chromium, the one renderer that draws the page as the engineer
// sees it. Without Chromium the command says so and writes nothing.
#include "print_pdf.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "commands.h"
#include "html_report.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace orvo_tool {

namespace {

// The message for a print that ran out of time spells out 120 s, so the two have to change
// together.
constexpr double kTimeoutSeconds = 120.0;

// Chromium as given, else as ORVO_CALIB_CHROMIUM names it, else the first of
// its names on PATH; "" when none.
std::string find_chromium(const std::string& given) {
  // Taken as a path, with no search on PATH and no check here; cmd_report tests that it can be
  // executed. The same goes for the environment variable, which counts as unset when empty.
  if (!given.empty()) return given;
  const char* named = std::getenv("ORVO_CALIB_CHROMIUM");
  if (named != nullptr && *named) return named;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  // The name is the outer loop, so a chromium anywhere on PATH wins over a chromium-browser in an
  // earlier folder.
  for (const char* name : {"chromium", "chromium-browser"}) {
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) the parts start at 0 and 9, then start becomes 14 and
    // the loop ends. Empty entries are skipped, not read as the current folder.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string dir = dirs.substr(start, end - start);
      if (!dir.empty()) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
      }
      start = end + 1;
    }
  }
  return "";
}

// The page an output folder holds: a run's report.html, a batch's yield.html
// or a population's population.html.
std::string page_of(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw InputError(folder + ": no such output folder");
  // The order decides when a folder holds more than one page: the run's report comes first.
  for (const char* name : {kReportPage, kYieldPage, kPopulationPage}) {
    const fs::path page = fs::path(folder) / name;
    if (fs::is_regular_file(page, ec)) return fs::absolute(page, ec).lexically_normal().string();
  }
  throw InputError(folder + ": holds no " + kReportPage + " (a run's outputs), " + kYieldPage + " (a batch's) or " +
                   kPopulationPage + " (a population's)");
}

// Owns a temporary folder for the length of a scope, so it is removed on success and on every
// throw alike.
class TempDir {
 public:
  explicit TempDir(const std::string& pattern) {
    // mkdtemp replaces the XXXXXX at the end of the pattern in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw InputError(pattern + ": cannot create a temporary folder");
    path_ = name.data();
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The last lines of a file, for a message.
std::string tail_of(const std::string& path, size_t most) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::string out;
  // The size test avoids an unsigned wrap: with most 5, 12 lines start at 7, and 3 lines start at
  // 0. A log that cannot be read gives an empty string, and the message simply ends earlier.
  for (size_t i = lines.size() > most ? lines.size() - most : 0; i < lines.size(); ++i) out += "\n  " + lines[i];
  return out;
}

}  // namespace

// Everything that can be checked is checked before the fork, so bad arguments cost no Chromium
// start. No out_dir is handed to run_command, as there is no run to roll back.
int cmd_report(const std::string& out_dir, const std::string& pdf, const std::string& chromium_option) {
  return run_command([&] {
    const std::string page = page_of(out_dir);
    const std::string chromium = find_chromium(chromium_option);
    if (chromium.empty()) {
      throw InputError("cannot print " + page + " to PDF: Chromium is not installed here (no chromium or "
                       "chromium-browser on PATH; install Debian's chromium, or name it with --chromium PATH or "
                       "ORVO_CALIB_CHROMIUM). "
                       "Nothing was written; the page itself opens in any browser");
    }
    if (access(chromium.c_str(), X_OK) != 0) {
      throw InputError("cannot print to PDF: " + chromium + " is not an executable (" + std::strerror(errno) + ")");
    }
    std::error_code ec;
    const fs::path target = fs::absolute(pdf, ec).lexically_normal();
    // A path ending in a slash has an empty file name after normalising.
    if (target.filename().empty() || fs::is_directory(target, ec)) throw InputError(pdf + ": is a folder, not a file");
    if (!fs::is_directory(target.parent_path(), ec)) {
      throw InputError(pdf + ": cannot be written: no folder " + target.parent_path().string());
    }
    // Printed beside the target and moved into place only once it is a whole
    // PDF, so that a failed print leaves no file and never an earlier one cut.
    const std::string partial = (target.parent_path() / ("." + target.filename().string() + ".partial")).string();
    const char* tmp = std::getenv("TMPDIR");
    // A profile of its own keeps this print apart from a Chromium the user may have open. It also
    // holds the log, so messages must quote the log before this object goes out of scope.
    TempDir profile(std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/orvo-calib-chromium-XXXXXX");
    const std::string log = profile.path() + "/chromium.log";

    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + profile.path() + "/profile",
                                     "--no-pdf-header-footer", "--print-to-pdf=" + partial};
    if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses its sandbox as root
    args.push_back("file://" + href_of(page));
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so nothing may be added to args from here on.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A leftover from an earlier print could otherwise pass the PDF check below.
    std::remove(partial.c_str());
    const pid_t pid = fork();
    if (pid < 0) throw InputError(std::string("cannot start Chromium (") + std::strerror(errno) + ")");
    if (pid == 0) {
      // Parent and child both set the group, so it exists whichever of them runs first; the kills
      // below address the whole group.
      setpgid(0, 0);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null_in = open("/dev/null", O_RDONLY);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      if (null_in >= 0) dup2(null_in, STDIN_FILENO);
      execv(argv[0], argv.data());
      // Reached only when execv fails. Standard error is the log by now, so the parent can quote
      // this line. _exit then leaves without running destructors, which would remove the parent's
      // temporary folder.
      std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
      _exit(127);
    }
    setpgid(pid, pid);
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kTimeoutSeconds) {
        // The negative pid ends Chromium's helper processes too; the waitpid after it collects the
        // killed child.
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::remove(partial.c_str());
        throw InputError("cannot print to PDF: " + chromium + " did not finish within 120 s" + tail_of(log, 5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);  // helpers Chromium may have left behind
    // Exit status 0 alone is not enough: the file must also begin with the PDF signature. A file
    // that was never made gives a count of 0 and fails the same test.
    char head[5] = {};
    std::ifstream check(partial, std::ios::binary);
    check.read(head, sizeof head);
    const bool whole = check.gcount() == 5 && std::memcmp(head, "%PDF-", 5) == 0;
    check.close();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !whole) {
      std::remove(partial.c_str());
      throw InputError("cannot print to PDF: " + chromium + " " +
                       (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                          : "was ended by signal " + std::to_string(WTERMSIG(status))) +
                       (whole ? "" : " and wrote no PDF") + tail_of(log, 5));
    }
    // Flushed to disk before the rename, so that after a power loss the final name does not stand
    // for content that was never stored. If the flush fails, the rename is not tried and an
    // earlier PDF stays.
    const int fd = open(partial.c_str(), O_RDONLY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced || rename(partial.c_str(), target.c_str()) != 0) {
      // Saved first, because std::remove may overwrite errno.
      const int error = errno;
      std::remove(partial.c_str());
      throw OutputError(pdf + ": cannot be written (" + std::strerror(error) + ")");
    }
    std::printf("%s printed to %s (%ju bytes)\n", page.c_str(), pdf.c_str(),
                static_cast<uintmax_t>(fs::file_size(target, ec)));
    return static_cast<int>(kExitPass);
  });
}

}  // namespace orvo_tool
