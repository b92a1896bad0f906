#include "output_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "interrupt.h"
#include "tool_error.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

bool is_output_name(const std::string& name) {
  const auto& names = OutputFolder::output_names();
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  // The copy of the settings file keeps its extension.
  return name.rfind("settings.", 0) == 0;
}

// The entries of folder; throws InputError when it cannot be listed.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) throw InputError(folder.string() + ": cannot list the folder (" + ec.message() + ")");
  std::sort(names.begin(), names.end());
  return names;
}

std::string listed(const std::vector<std::string>& names, size_t most) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < most; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > most) out += ", ...";
  return out;
}

// Blocks SIGINT and SIGTERM while alive; a signal that arrives meanwhile is
// delivered when it ends.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

}  // namespace

const std::vector<std::string>& OutputFolder::output_names() {
  static const std::vector<std::string> names = {"calib.log", "dual_otp.bin",   "dual_otp.txt",
                                                 "offset_otp.bin", "report.json", "report.html", "pictures",
                                                 "rejected", "cameras.yaml", "offsets_250.csv",
                                                 "offsets_500.csv"};
  return names;
}

std::string OutputFolder::describe_earlier_run(const std::string& folder) {
  const fs::path dir(folder);
  std::error_code ec;
  std::vector<std::string> ours;
  for (const std::string& name : entries_of(dir)) {
    if (is_output_name(name)) ours.push_back(name);
  }
  if (ours.empty()) return "";
  std::ifstream in(dir / "report.json");
  const json report = in ? json::parse(in, nullptr, false) : json();
  if (!report.is_object()) {
    return "outputs of an earlier run without a readable report (" + listed(ours, 6) + ")";
  }
  auto text = [&](const char* key) -> std::string {
    const auto it = report.find(key);
    return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string line = "the outputs of an earlier run: orvo-calib " + text("command");
  if (!text("capture").empty()) line += " " + text("capture");
  const json ids = report.value("identifiers", json::object());
  if (ids.is_object() && ids.value("module_id", json()).is_string()) {
    line += ", module " + ids["module_id"].get<std::string>();
  }
  const std::string started = !text("started_utc").empty() ? text("started_utc") : text("started");
  if (!started.empty()) line += ", started " + started;
  if (report.value("pass", json()).is_boolean()) {
    line += std::string(", RESULT ") + (report["pass"].get<bool>() ? "PASS" : "FAIL");
  }
  return line;
}

OutputFolder::OutputFolder(const std::string& target, bool force) : target_(target) {
  if (target.empty()) throw InputError("the output folder name is empty");
  std::error_code ec;
  fs::path resolved(target);
  if (fs::is_symlink(resolved, ec)) {
    // The outputs go where the link points; the link itself stays.
    resolved = fs::weakly_canonical(resolved, ec);
    if (ec) throw InputError(target + ": cannot follow the symbolic link (" + ec.message() + ")");
  }
  resolved = fs::absolute(resolved, ec).lexically_normal();
  if (resolved.filename().empty()) resolved = resolved.parent_path();  // "out/"
  resolved_ = resolved.string();
  const fs::path parent = resolved.parent_path();

  const fs::file_status status = fs::status(resolved, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) throw InputError(target + ": exists and is not a folder");
    if (access(resolved_.c_str(), W_OK | X_OK) != 0) {
      throw InputError(target + ": the folder exists but is not writable (" + errno_text(errno) + ")");
    }
    std::vector<std::string> foreign;
    bool outputs = false;
    for (const std::string& name : entries_of(resolved)) {
      if (is_output_name(name)) {
        outputs = true;
      } else {
        foreign.push_back(name);
      }
    }
    if (!foreign.empty()) {
      throw InputError(target + ": the folder holds files that are not outputs of orvo-calib (" +
                       listed(foreign, 4) + "); give a new or an empty folder with --out");
    }
    if (outputs && !force) {
      throw InputError(target + ": holds " + describe_earlier_run(resolved_) +
                       "; they are kept. Give another folder with --out, or --force to replace them");
    }
    replace_ = outputs;
  } else {
    // Parent folders are made as needed; the target itself only at commit.
    for (fs::path p = parent; !p.empty(); p = p.parent_path()) {
      if (fs::exists(p, ec)) {
        if (!fs::is_directory(p, ec)) {
          throw InputError(target + ": cannot create the output folder: " + p.string() + " is not a folder");
        }
        break;
      }
    }
    fs::create_directories(parent, ec);
    if (ec) throw InputError(target + ": cannot create the output folder (" + ec.message() + ")");
  }

  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    throw InputError(target + ": cannot write into " + parent.string() +
                     ", where the output folder is made (" + errno_text(errno) + ")");
  }
  std::string pattern = (parent / ("." + resolved.filename().string() + ".partial-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw InputError(target + ": cannot create a temporary folder in " + parent.string() + " (" +
                     errno_text(errno) + ")");
  }
  work_ = name.data();
  // mkdtemp makes the folder private; the outputs get the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(work_.c_str(), 0777 & ~mask);
}

OutputFolder::~OutputFolder() {
  if (committed_ || work_.empty()) return;
  std::error_code ec;
  fs::remove_all(work_, ec);
}

std::string OutputFolder::work_path(const std::string& relative) const {
  return (fs::path(work_) / relative).string();
}

void OutputFolder::commit() {
  if (committed_) return;
  {
    SignalsHeld held;
    sigset_t pending;
    sigpending(&pending);
    const bool signalled = interrupt_signal() != 0 || sigismember(&pending, SIGINT) ||
                           sigismember(&pending, SIGTERM);
    if (!signalled) move_into_place();
  }
  // A signal that came before the move ends the run without outputs.
  if (!committed_) throw_if_interrupted();
}

void OutputFolder::move_into_place() {
  if (!replace_) {
    // Absent or empty: rename replaces an empty folder.
    if (rename(work_.c_str(), resolved_.c_str()) != 0) {
      const int error = errno;
      throw InputError(target_ + ": cannot move the outputs into place (" + errno_text(error) +
                       (error == ENOTEMPTY || error == EEXIST ? "; something was written there meanwhile" : "") +
                       ")");
    }
    committed_ = true;
    return;
  }
  // Earlier outputs: swap both folders in one step, then remove the old one.
  if (renameat2(AT_FDCWD, work_.c_str(), AT_FDCWD, resolved_.c_str(), RENAME_EXCHANGE) == 0) {
    committed_ = true;
    std::error_code ec;
    fs::remove_all(work_, ec);  // now the earlier outputs
    return;
  }
  // A file system without the exchange: move the old folder aside first.
  const std::string aside = work_ + ".old";
  if (rename(resolved_.c_str(), aside.c_str()) != 0 || rename(work_.c_str(), resolved_.c_str()) != 0) {
    const int error = errno;
    rename(aside.c_str(), resolved_.c_str());
    throw InputError(target_ + ": cannot move the outputs into place (" + errno_text(error) + ")");
  }
  committed_ = true;
  std::error_code ec;
  fs::remove_all(aside, ec);
}

}  // namespace orvo_tool
