/*
 * Collects the outputs of a run in a hidden temporary folder beside the target and moves them into
 * place with a rename, so that a run that stops early leaves no half-written result there. The
 * constructor checks the target, locks it through a file beside it, clears leftovers and makes the
 * temporary folder. The writing methods go through write(), which records each name and size for
 * commit() to check against the disk before the move. The destructor deletes an uncommitted folder
 * and releases the lock. active_folder lets the static write_path() recognise paths inside the
 * folder being written.
 */
#include "output_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "interrupt.h"
#include "tool_error.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvo_tool {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Decides whether an entry at the top of the target may be replaced by a new run. The rfind with
// position 0 is a prefix test, so "settings.yaml" matches and "my_settings.yaml" does not.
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

// The files below folder (relative, sorted) that its report.json does not
// list among the outputs of its run; every file when the report cannot be read.
std::vector<std::string> files_not_in_report(const fs::path& folder) {
  std::vector<std::string> listed_outputs;
  std::ifstream in(folder / "report.json");
  // Parsing with exceptions off gives a discarded value for broken JSON. That is not an object, so
  // the list stays empty and every file counts as unlisted.
  const json report = in ? json::parse(in, nullptr, false) : json();
  if (report.is_object() && report.contains("outputs") && report["outputs"].is_array()) {
    for (const json& name : report["outputs"]) {
      if (name.is_string()) listed_outputs.push_back(name.get<std::string>());
    }
  }
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Real folders are skipped and only their contents are judged, so an empty folder is not
    // reported. A link to a folder is not descended into and is reported like a file.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (std::find(listed_outputs.begin(), listed_outputs.end(), relative) == listed_outputs.end()) {
      out.push_back(relative);
    }
  }
  // The failure goes in as an entry, so the result is not empty and the caller refuses to replace
  // a folder it could not list fully.
  if (ec) out.push_back("(the folder cannot be listed: " + ec.message() + ")");
  std::sort(out.begin(), out.end());
  return out;
}

// Joins at most the given number of names for a message. Six names with a limit of 4 give the
// first four followed by ", ...".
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
  // Restores the mask found at construction instead of unblocking both signals, so a signal that
  // was already blocked before stays blocked.
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};


// Creates or truncates path and writes, syncs and closes it, checking each
// step (no symbolic link is followed); 0, or the errno of the step that failed.
int write_and_sync(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  // errno is saved before close(), which may overwrite it. On the good path the result of close()
  // counts too, because a write error can surface only there.
  if (!write_all(fd, data, size) || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  return close(fd) != 0 ? errno : 0;
}

// umask() reports the old mask only while setting a new one, so it is set to 0 and put back at
// once.
mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The folder being written in this process, for write_path().
std::mutex active_mutex;
// Guarded by active_mutex. It is set at the very end of the constructor and cleared by the
// destructor only if it still points to that object, so a folder opened later is not unregistered
// by an earlier one.
OutputFolder* active_folder = nullptr;

// For the target "out" the prefix is ".out.partial-", which matches both ".out.partial-a1B2c3" and
// the moved-aside ".out.partial-a1B2c3.old". The temporary files of write_whole() have the name at
// the end and do not match.
bool is_leftover_of(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".partial-";
  return entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Repeats until everything is written, since one write() may take only part: of 10 bytes it may
// take 6, and the next turn offers the other 4. An interrupted call is retried. On false, errno
// holds the reason, which callers put into their messages.
bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A write of 0 bytes sets no errno, so one is supplied. Without the exit the loop could spin
      // for ever.
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the file in place, so a failure can leave it empty or partial. Use write_whole() where
// the earlier contents must survive a failure.
void write_durably(const std::string& path, const void* data, size_t size) {
  if (const int error = write_and_sync(path, data, size)) {
    throw OutputError(path + ": cannot be written (" + errno_text(error) + ")");
  }
}

// Replaces a file in one step: the bytes go to a temporary file in the same folder, are synced,
// and then take the name by rename. Being in the same folder keeps the rename within one file
// system, and syncing first means the name does not come to point at data that is not yet on the
// disk.
void write_whole(const std::string& path, const void* data, size_t size) {
  const fs::path target(path);
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string name = target.filename().string();
  // The temporary name ends in the file's own name, so that a kill leaves a
  // hidden file that says what it was meant to become.
  std::string pattern = (parent / (".partial-XXXXXX." + name)).string();
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  // mkostemps needs the length of what follows the XXXXXX, which is the dot and the name: 12 for
  // "report.json".
  const int suffix = static_cast<int>(name.size() + 1);
  const int fd = mkostemps(temp.data(), suffix, O_CLOEXEC);
  if (fd < 0) throw OutputError(path + ": cannot be written (" + errno_text(errno) + ")");
  const std::string temp_path = temp.data();
  int error = 0;
  // mkostemps creates the file with mode 0600, so the usual mode is set here, for example 0644
  // under a umask of 022. The first error is kept, and a later one from close() does not replace
  // it.
  if (fchmod(fd, 0666 & ~current_umask()) != 0 || !write_all(fd, data, size) || fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp_path.c_str());
    throw OutputError(path + ": cannot be written (" + errno_text(error) + "); it is as it was");
  }
  if (!sync_folder(parent.string())) {
    throw OutputError(path + ": written, but the folder " + parent.string() + " could not be synced (" +
                      errno_text(errno) + "); do not take it for a result");
  }
}

bool sync_folder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  // Callers report errno after a failure, so the value from fsync is carried past close().
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

// The names a run may leave at the top of its folder, "pictures" and "rejected" being matched like
// the others. An output with a name not listed here makes the next run refuse the folder as
// holding foreign files, even with --force.
const std::vector<std::string>& OutputFolder::output_names() {
  static const std::vector<std::string> names = {"calib.log", "dual_otp.bin",   "dual_otp.txt",
                                                 "offset_otp.bin", "report.json", "report.html", "pictures",
                                                 "rejected", "cameras.yaml", "offsets_250.csv",
                                                 "offsets_500.csv"};
  return names;
}

// Builds the line shown when a run would replace earlier outputs, and returns an empty string if
// there are none. Each field is read leniently: an absent or wrongly typed one is left out, so a
// damaged report still yields a message and not a JSON exception.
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
  // value() throws on anything but an object, so is_object() has to be tested first.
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

// Refuses unsuitable targets before the run spends any time. The order matters: the path is
// resolved first, because the lock and the temporary folder are named after the real folder; the
// contents are judged only under the lock; and the temporary folder is made last. The outputs
// reach the target only in commit().
OutputFolder::OutputFolder(const std::string& target, bool force) : target_(target) {
  if (target.empty()) throw InputError("the output folder name is empty");
  std::error_code ec;
  fs::path resolved(target);
  if (fs::is_symlink(resolved, ec)) {
    // The outputs go where the link points; the link itself stays.
    if (!fs::exists(resolved, ec)) {
      throw InputError(target + ": is a symbolic link to nothing (" + fs::read_symlink(target, ec).string() +
                       "); give the folder itself with --out");
    }
    resolved = fs::weakly_canonical(resolved, ec);
    if (ec) throw InputError(target + ": cannot follow the symbolic link (" + ec.message() + ")");
  }
  resolved = fs::absolute(resolved, ec).lexically_normal();
  if (resolved.filename().empty()) resolved = resolved.parent_path();  // "out/"
  resolved_ = resolved.string();
  const fs::path parent = resolved.parent_path();
  const std::string name = resolved.filename().string();
  // The temporary folder and the lock carry the name with a few characters
  // more; a name that leaves no room for them is refused now, not after the run.
  constexpr size_t kNameRoom = 255 - std::char_traits<char>::length("..partial-XXXXXX.old");
  // The longest name built from it is "." + name + ".partial-XXXXXX" + ".old", 20 bytes more, so a
  // name may have up to 235 bytes. The lock name adds only 6.
  if (name.size() > kNameRoom) {
    throw InputError(target + ": the folder name is " + std::to_string(name.size()) + " bytes long; at most " +
                     std::to_string(kNameRoom) + " leave room for the temporary folder beside it");
  }
  if (resolved_.size() + 64 > PATH_MAX) throw InputError(target + ": the path is too long");

  const fs::file_status status = fs::status(resolved, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) throw InputError(target + ": exists and is not a folder");
    struct stat self {}, above {};
    // A folder on another device than its parent is a mount point, and rename cannot move the
    // temporary folder from one file system to another.
    if (stat(resolved_.c_str(), &self) == 0 && stat(parent.c_str(), &above) == 0 && self.st_dev != above.st_dev) {
      throw InputError(target + ": is a mount point; the outputs are moved into place with one rename beside "
                                "it, so give a folder inside it with --out");
    }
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
  // The lock, the temporary folder and the renames all need to create or change entries in the
  // parent, whatever the permissions of the target itself.
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    throw InputError(target + ": cannot write into " + parent.string() +
                     ", where the output folder is made (" + errno_text(errno) + ")");
  }

  // From here on a throw must release the lock by hand, because the destructor does not run for an
  // object whose constructor failed. The catch block below does that.
  lock(parent.string(), name);
  try {
    // Must come before the contents are examined: it may put earlier outputs back at the target,
    // and those then need the same checks and --force.
    clean_up_after_killed_runs(parent.string(), name);
    if (fs::exists(fs::status(resolved, ec))) {
      if (access(resolved_.c_str(), W_OK | X_OK) != 0) {
        throw InputError(target + ": the folder exists but is not writable (" + errno_text(errno) + ")");
      }
      std::vector<std::string> foreign;
      bool outputs = false;
      for (const std::string& entry : entries_of(resolved)) {
        if (is_output_name(entry)) {
          outputs = true;
        } else {
          foreign.push_back(entry);
        }
      }
      // Foreign entries are refused whether or not --force is given, because a replace removes the
      // whole old folder and not single files.
      if (!foreign.empty()) {
        throw InputError(target + ": the folder holds files that are not outputs of orvo-calib (" +
                         listed(foreign, 4) + "); give a new or an empty folder with --out");
      }
      if (outputs && !force) {
        throw InputError(target + ": holds " + describe_earlier_run(resolved_) +
                         "; they are kept. Give another folder with --out, or --force to replace them");
      }
      if (outputs) {
        // --force replaces what the earlier run wrote, nothing else.
        const std::vector<std::string> unlisted = files_not_in_report(resolved);
        if (!unlisted.empty()) {
          throw InputError(target + ": holds files that the earlier run's report.json does not list (" +
                           listed(unlisted, 4) + "); they are not replaced. Move them out of the folder, "
                           "or give another folder with --out");
        }
      }
      // Chooses the way of commit: false means the target is absent or empty and a plain rename is
      // enough, true means a folder with outputs has to be exchanged.
      replace_ = outputs;
    }

    // The temporary folder lies beside the target so that both share a file system. mkdtemp fills
    // in the XXXXXX in place and therefore needs a writable, terminated buffer.
    std::string pattern = (parent / ("." + name + ".partial-XXXXXX")).string();
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    if (mkdtemp(temp.data()) == nullptr) {
      throw OutputError(target + ": cannot create a temporary folder in " + parent.string() + " (" +
                        errno_text(errno) + ")");
    }
    work_ = temp.data();
  } catch (...) {
    unlink(lock_path_.c_str());
    close(lock_fd_);
    throw;
  }
  // mkdtemp makes the folder private; the outputs get the usual permissions.
  chmod(work_.c_str(), 0777 & ~current_umask());
  std::lock_guard<std::mutex> guard(active_mutex);
  active_folder = this;
}

// Takes an exclusive flock without waiting. The kernel drops such a lock when its holder dies, so
// a lock file left by a killed run does not block the next one. What counts is the lock, not the
// existence of the file.
void OutputFolder::lock(const std::string& parent, const std::string& name) {
  lock_path_ = (fs::path(parent) / ("." + name + ".lock")).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      throw InputError(target_ + ": cannot create the lock " + lock_path_ + " (" + errno_text(errno) + ")");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is saved before pread and close can change it. The text is the holder's process
      // number, and is empty if the holder has not written it yet.
      const int error = errno;
      char text[32] = {0};
      const ssize_t n = pread(fd, text, sizeof text - 1, 0);
      close(fd);
      if (error != EWOULDBLOCK) {
        throw InputError(target_ + ": cannot lock " + lock_path_ + " (" + errno_text(error) + ")");
      }
      std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
      throw InputError(target_ + ": another run is writing into this output folder" +
                       (pid.empty() ? std::string() : " (process " + pid + ")") +
                       "; wait for it to end, or give another folder with --out");
    }
    // The run before may have removed the lock file between our open and our
    // lock: then this lock guards nothing, take the file that is there now.
    struct stat held {}, there {};
    if (fstat(fd, &held) == 0 && stat(lock_path_.c_str(), &there) == 0 && held.st_ino == there.st_ino &&
        held.st_dev == there.st_dev) {
      const std::string pid = std::to_string(getpid()) + "\n";
      // The old number is cut off first. Writing "99" and a newline over "12345" would otherwise
      // leave the digits 45 behind it.
      if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // the process number is a courtesy for the message above
      }
      // The descriptor stays open for the life of the object, since closing it releases the lock.
      lock_fd_ = fd;
      return;
    }
    close(fd);
  }
  throw InputError(target_ + ": cannot take the lock " + lock_path_);
}

void OutputFolder::clean_up_after_killed_runs(const std::string& parent, const std::string& name) {
  // Holding the lock, no other run writes beside this target: every temporary
  // folder here was left by a run that was killed.
  std::error_code ec;
  std::vector<std::string> leftovers;
  for (const std::string& entry : entries_of(parent)) {
    if (is_leftover_of(entry, name)) leftovers.push_back(entry);
  }
  if (leftovers.empty()) return;
  // A run killed between the two renames of a replace without the exchange
  // left the earlier outputs aside (".old") and no target: they go back.
  if (!fs::exists(fs::symlink_status(resolved_, ec))) {
    for (const std::string& entry : leftovers) {
      // Only a ".old" folder holds complete earlier outputs. Without that ending it is a temporary
      // folder whose run did not finish, and it must not become the target.
      if (entry.size() < 4 || entry.compare(entry.size() - 4, 4, ".old") != 0) continue;
      const std::string aside = (fs::path(parent) / entry).string();
      if (rename(aside.c_str(), resolved_.c_str()) == 0) {
        sync_folder(parent);
        std::fprintf(stderr, "orvo-calib: %s: put back the earlier outputs that a killed run had moved aside (%s)\n",
                     target_.c_str(), entry.c_str());
        break;
      }
    }
  }
  for (const std::string& entry : leftovers) {
    const fs::path path = fs::path(parent) / entry;
    // The folder just put back no longer exists under its old name and is skipped. symlink_status
    // looks at the entry itself, so a dangling link is still found and removed.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    fs::remove_all(path, ec);
    std::fprintf(stderr, "orvo-calib: %s: removed %s, left by a run that was killed%s\n", target_.c_str(),
                 entry.c_str(), ec ? (" (not all of it: " + ec.message() + ")").c_str() : "");
  }
  sync_folder(parent);
}

// The temporary folder is removed before the lock is released, so that the next run does not find
// it while it is being deleted. After a commit work_ is left alone.
OutputFolder::~OutputFolder() {
  {
    std::lock_guard<std::mutex> guard(active_mutex);
    if (active_folder == this) active_folder = nullptr;
  }
  if (!committed_ && !work_.empty()) {
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  if (lock_fd_ >= 0) {
    // Removed while held, so that a run that opened it meanwhile sees a lock
    // file that is no longer there and takes a new one.
    unlink(lock_path_.c_str());
    close(lock_fd_);
  }
}

std::string OutputFolder::work_path(const std::string& relative) const {
  return (fs::path(work_) / relative).string();
}

std::string OutputFolder::failure(const std::string& what, int error) const {
  return target_ + ": cannot write " + what + " (" + errno_text(error) +
         "); nothing was committed, " + target_ + " is as it was";
}

// Makes the folders above the file named by relative: "pictures/a/b.png" makes "pictures" and then
// "pictures/a". Absolute names and any "." or ".." part are refused, which keeps writes inside the
// temporary folder. The emptiness check also protects the loop below, which steps past the first
// part.
void OutputFolder::make_folders(const std::string& relative) {
  const fs::path rel(relative);
  if (rel.is_absolute() || relative.empty()) throw OutputError(target_ + ": " + relative + " is not a name inside the outputs");
  for (const fs::path& part : rel) {
    if (part == ".." || part == ".") throw OutputError(target_ + ": " + relative + " is not a name inside the outputs");
  }
  fs::path sub;
  for (auto it = rel.begin(); std::next(it) != rel.end(); ++it) {
    sub /= *it;
    if (std::find(folders_.begin(), folders_.end(), sub.string()) != folders_.end()) continue;
    if (mkdir(work_path(sub.string()).c_str(), 0777) != 0 && errno != EEXIST) throw OutputError(failure(sub.string() + "/", errno));
    // Parents are recorded before their children, and check_on_disk() relies on this when it walks
    // the list backwards.
    folders_.push_back(sub.string());
  }
}

// Writes a file into the temporary folder and records it only once it is synced. Writing the same
// name again updates its size and adds no second entry, so commit() compares with the latest
// write.
void OutputFolder::write(const std::string& relative, const void* data, size_t size) {
  make_folders(relative);
  if (const int error = write_and_sync(work_path(relative), data, size)) throw OutputError(failure(relative, error));
  for (Written& w : sizes_) {
    if (w.relative == relative) {
      w.size = size;
      return;
    }
  }
  sizes_.push_back({relative, size});
  written_.push_back(relative);
}

// Encodes as PNG whatever the extension in relative says. OpenCV may report a failure by exception
// or by returning false, and both become an OutputError.
void OutputFolder::picture(const std::string& relative, const cv::Mat& image) {
  std::vector<uint8_t> png;
  bool ok = false;
  try {
    ok = cv::imencode(".png", image, png);
  } catch (const cv::Exception& e) {
    throw OutputError(target_ + ": cannot encode " + relative + " (" + e.err + ")");
  }
  if (!ok) throw OutputError(target_ + ": cannot encode " + relative);
  write(relative, png);
}

// A source that cannot be read is an InputError, while a failure to write the copy is an
// OutputError from write().
void OutputFolder::copy(const std::string& relative, const std::string& source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw InputError(source + ": cannot be read (" + errno_text(errno) + ")");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw InputError(source + ": cannot be read");
  write(relative, bytes);
}

// Reads from the temporary folder, so it has to be called before commit(); afterwards the outputs
// are no longer under work_.
std::vector<uint8_t> OutputFolder::read_back(const std::string& relative) const {
  const std::string path = work_path(relative);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw OutputError(target_ + ": cannot read back " + relative + " (" + errno_text(errno) + ")");
  std::vector<uint8_t> bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      throw OutputError(target_ + ": cannot read back " + relative + " (" + errno_text(error) + ")");
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return bytes;
}

// Sends a path that lies in the active folder through write(), so that commit() checks that file
// too; other paths are written directly. The comparison is by text, so the path must begin with
// work_ exactly as work_path() spells it. The folder must outlive the call, as the mutex covers
// only the reading of the pointer.
void OutputFolder::write_path(const std::string& path, const std::vector<uint8_t>& bytes) {
  OutputFolder* folder = nullptr;
  {
    std::lock_guard<std::mutex> guard(active_mutex);
    folder = active_folder;
  }
  if (folder != nullptr && !folder->committed_) {
    // The slash keeps a sibling whose name merely starts the same, such as the ".old" folder, from
    // matching.
    const std::string prefix = folder->work_ + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
      folder->write(fs::path(path.substr(prefix.size())).lexically_normal().string(), bytes);
      return;
    }
  }
  write_durably(path, bytes.data(), bytes.size());
}

void OutputFolder::check_on_disk() const {
  for (const Written& w : sizes_) {
    struct stat st {};
    const std::string path = work_path(w.relative);
    // lstat does not follow links, so a link that took the place of a file fails the regular-file
    // test.
    if (lstat(path.c_str(), &st) != 0) throw OutputError(failure(w.relative, errno));
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != w.size) {
      throw OutputError(target_ + ": " + w.relative + " holds " + std::to_string(st.st_size) + " bytes on the disk, " +
                        std::to_string(w.size) + " were written; nothing was committed, " + target_ +
                        " is as it was");
    }
  }
  // The folders after the files in them, the temporary folder last.
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    if (!sync_folder(work_path(*it))) throw OutputError(failure(*it + "/", errno));
  }
  if (!sync_folder(work_)) throw OutputError(failure("the temporary folder " + work_, errno));
}

// Does nothing on a second call. The slow checks run with signals still open, and only the
// decision and the move are shielded from them.
void OutputFolder::commit() {
  if (committed_) return;
  check_on_disk();
  {
    SignalsHeld held;
    sigset_t pending;
    sigpending(&pending);
    // A signal caught earlier shows in interrupt_signal(), while one that arrived since the block
    // shows only as pending. Both have to be asked, or the second kind would be missed.
    const bool signalled = interrupt_signal() != 0 || sigismember(&pending, SIGINT) ||
                           sigismember(&pending, SIGTERM);
    if (!signalled) move_into_place();
  }
  // A signal that came before the move ends the run without outputs.
  if (!committed_) throw_if_interrupted();
}

// Moves the outputs in one of three ways: a plain rename onto an absent or empty target, an
// exchange of both folders, or two renames with the old folder set aside. committed_ is set right
// after the deciding rename and before the sync, because from then on the new outputs are in place
// even if the sync fails.
void OutputFolder::move_into_place() {
  const std::string parent = fs::path(resolved_).parent_path().string();
  // The rename is durable once the parent folder is synced; a failure there
  // leaves the outputs in place, but not known to be on the disk.
  auto sync_parent = [&] {
    if (!sync_folder(parent)) {
      throw OutputError(target_ + ": the outputs are in place but the folder " + parent +
                        " could not be synced (" + errno_text(errno) + "); do not take them for a result");
    }
  };
  if (!replace_) {
    // Absent or empty: rename replaces an empty folder.
    if (rename(work_.c_str(), resolved_.c_str()) != 0) {
      const int error = errno;
      throw OutputError(target_ + ": cannot move the outputs into place (" + errno_text(error) +
                        (error == ENOTEMPTY || error == EEXIST ? "; something was written there meanwhile" : "") +
                        "); nothing was committed");
    }
    committed_ = true;
    sync_parent();
    return;
  }
  // Earlier outputs: swap both folders in one step; the earlier outputs are
  // removed only once the swap is on the disk.
  if (renameat2(AT_FDCWD, work_.c_str(), AT_FDCWD, resolved_.c_str(), RENAME_EXCHANGE) == 0) {
    // From here work_ names the earlier outputs. If the sync below throws, the destructor leaves
    // them there because of this flag, and the next run into the target removes them as a
    // leftover.
    committed_ = true;
    sync_parent();
    std::error_code ec;
    fs::remove_all(work_, ec);  // now the earlier outputs
    sync_folder(parent);
    return;
  }
  // A file system without the exchange: move the old folder aside first. A
  // run killed between the two renames leaves no target; the next run into
  // it puts the earlier outputs back from beside it.
  const std::string aside = work_ + ".old";
  if (rename(resolved_.c_str(), aside.c_str()) != 0) {
    throw OutputError(target_ + ": cannot move the earlier outputs aside (" + errno_text(errno) +
                      "); nothing was committed, " + target_ + " is as it was");
  }
  if (rename(work_.c_str(), resolved_.c_str()) != 0) {
    const int error = errno;
    // Undoes the first rename, so that the target holds the earlier outputs again.
    rename(aside.c_str(), resolved_.c_str());
    sync_folder(parent);
    throw OutputError(target_ + ": cannot move the outputs into place (" + errno_text(error) +
                      "); nothing was committed, " + target_ + " is as it was");
  }
  committed_ = true;
  sync_parent();
  std::error_code ec;
  // The earlier outputs are deleted only after the sync; a failure to delete them is ignored, and
  // the next run into this target tries again.
  fs::remove_all(aside, ec);
  sync_folder(parent);
}

}  // namespace orvo_tool
