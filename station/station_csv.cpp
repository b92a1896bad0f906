/*
 * Turns the JSON report of a run into one CSV line and appends it to a file that several processes
 * may share. One column table drives both the header and the rows, so the two cannot drift apart.
 * For an append, open_for_append takes the lock and cuts off an unfinished last line, then
 * append_locked writes, syncs and, on failure, shortens the file again. The lock lives as long as
 * the descriptor, so each path out of these functions has to close it. check_csv only looks at the
 * path and changes nothing.
 */
#include "station_csv.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "figures.h"
#include "tool_error.h"

using nlohmann::json;

namespace orvo_tool {

namespace {

// One column: its name and how the report gives its cell.
struct Column {
  std::string name;
  // All cell functions share this signature and ignore what they do not need. The pointer is a
  // JSON pointer whose starting point depends on the function: the whole report, one step, or that
  // step's figures.
  std::string (*cell)(const json& report, const std::string& role, const char* pointer);
  std::string role;
  // Not copied, and the table lives until the process ends, so the text has to last as long, as a
  // string literal does.
  const char* pointer = nullptr;
};

std::string text_of(const json& value) {
  if (value.is_null()) return "";
  // dump() would keep the JSON quotes around the text, and csv_field would then double them.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return value.dump();  // numbers: the shortest text that reads back the same
}

// Returns the first step with this role, as a pointer into the report; it is valid only while that
// report lives unchanged. Null means that there are no steps or none has the role, and callers
// turn that into an empty cell.
const json* step_of(const json& report, const std::string& role) {
  if (!report.contains("steps")) return nullptr;
  for (const json& s : report["steps"]) {
    if (s.value("role", "") == role) return &s;
  }
  return nullptr;
}

std::string run_value(const json& report, const std::string&, const char* pointer) {
  const json::json_pointer p(pointer);
  // contains has to come first, because [] on a const json has no defined result for a missing
  // key.
  return report.contains(p) ? text_of(report[p]) : "";
}

// Keeps three cases apart: no such step gives an empty cell, a step that did not run gives
// SKIPPED, and one that ran gives PASS or FAIL. A missing "ran" counts as not run, a missing
// "pass" as FAIL.
std::string step_result(const json& report, const std::string& role, const char*) {
  const json* s = step_of(report, role);
  if (s == nullptr) return "";
  if (!s->value("ran", false)) return "SKIPPED";
  return s->value("pass", false) ? "PASS" : "FAIL";
}

std::string step_value(const json& report, const std::string& role, const char* pointer) {
  const json* s = step_of(report, role);
  if (s == nullptr) return "";
  const json::json_pointer p(pointer);
  return s->contains(p) ? text_of((*s)[p]) : "";
}

std::string step_figure(const json& report, const std::string& role, const char* pointer) {
  const json* s = step_of(report, role);
  if (s == nullptr || !s->contains("figures")) return "";
  const json::json_pointer p(pointer);
  return (*s)["figures"].contains(p) ? text_of((*s)["figures"][p]) : "";
}

// Here the role field of the column carries an image file name, used as a plain key under
// "otp_images".
std::string image_state(const json& report, const std::string& file, const char*) {
  if (!report.contains("otp_images") || !report["otp_images"].contains(file)) return "";
  return report["otp_images"][file].value("state", "");
}

// Built once, on first use. The order of the table is the order of the cells in the file, and
// check_csv refuses a file whose header differs, so moving or renaming a column shuts out existing
// files.
const std::vector<Column>& columns() {
  static const std::vector<Column> table = [] {
    std::vector<Column> c = {
        {"schema", run_value, "", "/csv_schema"},
        {"module_id", run_value, "", "/identifiers/module_id"},
        {"station_id", run_value, "", "/identifiers/station_id"},
        {"operator", run_value, "", "/identifiers/operator"},
        {"command", run_value, "", "/command"},
        {"capture", run_value, "", "/capture"},
        {"settings_sha256", run_value, "", "/settings/sha256"},
        {"started_utc", run_value, "", "/started_utc"},
        {"ended_utc", run_value, "", "/ended_utc"},
        {"result", run_value, "", "/result"},
        {"exit_code", run_value, "", "/exit_code"},
        {"burnable", run_value, "", "/burnable"},
        {"dual_otp", image_state, "dual_otp.bin", nullptr},
        {"offset_otp", image_state, "offset_otp.bin", nullptr},
    };
    // The schema is the outer loop so that newer columns land behind all older ones. With roles A
    // and B and two schemas the order is A1, B1, A2, B2; with the loops swapped, A2 would push B1
    // to the right.
    for (int schema = 1; schema <= kCsvSchemaVersion; ++schema) {
      for (const std::string& role : station_roles()) {
        if (schema == 1) {
          c.push_back({role + "_result", step_result, role, nullptr});
          c.push_back({role + "_process_code", step_value, role, "/process_code"});
          c.push_back({role + "_generate_code", step_value, role, "/generate_code"});
        }
        for (const FigureSpec& f : figure_specs()) {
          // A figure without a column name stays out of the CSV. Roles that share a stage each get
          // their own column for the same figure, told apart by the role prefix.
          if (f.column != nullptr && f.schema == schema && f.stage == role_stage(role)) {
            c.push_back({role + "_" + f.column, step_figure, role, f.pointer});
          }
        }
      }
    }
    return c;
  }();
  return table;
}

}  // namespace

namespace {

// A cell a spreadsheet would take for a formula: it begins with =, +, -, @,
// a tab or a carriage return and is not a number.
bool reads_as_formula(const std::string& text) {
  if (text.empty() || std::string("=+-@\t\r").find(text[0]) == std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  std::strtod(text.c_str(), &end);
  // strtod must use up the whole text: -12.5 is a number and stays as it is, while -5+3 stops
  // after -5 and counts as a formula. The letter test excludes the hexadecimal, infinity and NaN
  // spellings that strtod also accepts.
  const bool number = end == text.c_str() + text.size() && text.find_first_of("xXpPnNiI") == std::string::npos;
  return !number;
}

}  // namespace

// The leading quote goes on before the CSV quoting, so it ends up inside the quoted cell. The cell
// =A1,B1 first becomes '=A1,B1 and then, because of its comma, "'=A1,B1".
std::string csv_field(const std::string& cell) {
  // Neutralised with a leading quote, so that a spreadsheet shows the text.
  const std::string text = reads_as_formula(cell) ? "'" + cell : cell;
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A double quote inside a quoted cell is written twice; a single one would end the cell.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_header() {
  std::string line;
  // Names are joined without csv_field, so a column name must not hold a comma, a double quote or
  // a line end.
  for (const Column& c : columns()) line += (line.empty() ? "" : ",") + c.name;
  return line;
}

std::string csv_row(const json& report) {
  // Works on a copy because the schema number is put into the report for the first column to read,
  // and the caller's report must not change.
  json copy = report;
  copy["csv_schema"] = kCsvSchemaVersion;
  std::string line;
  // A flag instead of line.empty(): an empty first cell would leave the line empty and lose a
  // comma, shifting the later cells.
  bool first = true;
  for (const Column& c : columns()) {
    line += (first ? "" : ",") + csv_field(c.cell(copy, c.role, c.pointer));
    first = false;
  }
  return line;
}

// Takes no lock, so its answer holds only for the moment of the call. A missing file is accepted
// when its folder exists and is writable; an existing one must be empty or start with this header.
void check_csv(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // Made absolute first, so that a bare file name gives the current folder and not an empty
    // parent.
    const std::filesystem::path parent = std::filesystem::absolute(path, ec).parent_path();
    if (!std::filesystem::exists(parent, ec)) {
      throw InputError(path + ": cannot create the CSV file: no folder " + parent.string());
    }
    if (!std::filesystem::is_directory(parent, ec)) {
      throw InputError(path + ": cannot create the CSV file: " + parent.string() + " is not a folder");
    }
    if (access(parent.c_str(), W_OK) != 0) {
      throw InputError(path + ": cannot create the CSV file in " + parent.string() + " (" +
                       std::strerror(errno) + ")");
    }
    return;
  }
  if (!std::filesystem::is_regular_file(path, ec)) throw InputError(path + ": not a regular file");
  std::ifstream in(path);
  if (!in) throw InputError(path + ": cannot be read");
  std::string first;
  std::getline(in, first);
  // A file saved with CR LF line ends still matches the header.
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (in.bad()) throw InputError(path + ": cannot be read");
  // The end-of-file test separates an empty file from one that starts with a blank line; the
  // latter goes on to the comparison and is refused.
  if (first.empty() && in.eof()) return;  // an empty file gets the header
  // The whole line is compared, so a different number, order or naming of columns is caught before
  // cells could land under the wrong heading.
  if (first != csv_header()) {
    throw InputError(path + ": its first line is not the header of this tool's station CSV (schema " +
                     std::to_string(kCsvSchemaVersion) + "); lines are appended only to such a file. "
                     "Give a new file with --csv");
  }
  if (access(path.c_str(), W_OK) != 0) {
    throw InputError(path + ": the CSV file is not writable (" + std::strerror(errno) + ")");
  }
}

namespace {

// write may take only part of the text, so the loop goes on from what is done and repeats a call
// interrupted by a signal. The position comes from O_APPEND on the descriptor. On false, errno
// holds the reason.
bool write_all_at_end(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, yet the caller puts errno into its message.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The length of the file up to and with its last line end (0 when it has none).
off_t complete_length(int fd, off_t size) {
  char buffer[4096];
  // Searches backwards in blocks, since the last line end is normally near the end. For 10000
  // bytes the blocks start at 5904, 1808 and 0. A line end found at offset 9989 gives the length
  // 9990.
  for (off_t end = size; end > 0;) {
    const off_t start = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
    const ssize_t n = pread(fd, buffer, static_cast<size_t>(end - start), start);
    // The range asked for is never empty, so zero bytes also means a failed look, told apart from
    // "no line end" by -1.
    if (n <= 0) return -1;
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (buffer[i] == '\n') return start + i + 1;
    }
    end = start;
  }
  return 0;
}

// Syncing a file does not secure its entry in the folder; without this a newly created CSV could
// be gone after a power cut.
bool sync_parent_of(const std::string& path) {
  std::error_code ec;
  const std::string parent = std::filesystem::absolute(path, ec).parent_path().string();
  const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Opens the CSV for appending with the lock of all appenders held, and
// repairs a last line that a run could not finish (a full disk, a power cut):
// the incomplete line is removed, with a note on standard error, so that the
// next line does not glue onto it. Returns the descriptor; sets length to the
// length of its complete lines and created when it was made now.
int open_for_append(const std::string& path, off_t& length, bool& created) {
  std::error_code ec;
  // Asked before open, because O_CREAT makes the file and the answer would then be the same in
  // both cases.
  created = !std::filesystem::exists(path, ec);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw OutputError(path + ": cannot open the CSV file (" + std::strerror(errno) + ")");
  // Two stations appending to one file on a share take turns.
  flock(fd, LOCK_EX);
  // The size is read only with the lock held; another appender may have lengthened the file during
  // the wait.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved because close may overwrite errno before the message is built.
    const int error = errno;
    close(fd);
    throw OutputError(path + ": cannot read the CSV file (" + std::strerror(error) + ")");
  }
  length = st.st_size;
  if (length == 0) return fd;
  const off_t complete = complete_length(fd, length);
  if (complete < 0) {
    close(fd);
    throw OutputError(path + ": cannot read the CSV file");
  }
  // With 1000 bytes of which 900 are complete, 100 are cut off and the first 60 quoted in the
  // note. A file without any line end has a complete length of 0: it is emptied, and the callers
  // then write the header again.
  if (complete != length) {
    std::string torn(static_cast<size_t>(std::min<off_t>(length - complete, 60)), '\0');
    // A failed read costs only the quotation in the note, not the repair.
    if (pread(fd, &torn[0], torn.size(), complete) < 0) torn.clear();
    if (ftruncate(fd, complete) != 0 || fsync(fd) != 0) {
      const int error = errno;
      close(fd);
      throw OutputError(path + ": its last line is incomplete and cannot be removed (" + std::strerror(error) +
                        "); nothing was appended");
    }
    std::fprintf(stderr,
                 "orvo-calib: %s: removed an incomplete last line (%lld bytes: \"%s%s\") that an earlier run "
                 "could not finish; add that run's line with orvo-calib csv-add REPORT\n",
                 path.c_str(), static_cast<long long>(length - complete), torn.c_str(),
                 length - complete > 60 ? "..." : "");
    // Callers write the header when this is 0, and append_locked rolls back to it, so it has to
    // follow the cut.
    length = complete;
  }
  return fd;
}

// Appends text (the lock held); on any failure the file goes back to length.
void append_locked(int fd, const std::string& path, off_t length, const std::string& text, bool created) {
  if (!write_all_at_end(fd, text) || fsync(fd) != 0) {
    const int error = errno;
    // Counts as rolled back only when the shorter length has been synced too. A file created by
    // this run remains, with 0 bytes, which check_csv accepts.
    const bool rolled_back = ftruncate(fd, length) == 0 && fsync(fd) == 0;
    close(fd);
    throw OutputError(path + ": cannot append to the CSV file (" + std::strerror(error) + "); " +
                      (rolled_back ? "it is as it was (" + std::to_string(length) + " bytes)"
                                   : std::string("it could not be put back to its ") + std::to_string(length) +
                                         " bytes"));
  }
  // Some file systems report a failed write only on close, so its result counts. Closing also
  // releases the lock.
  if (close(fd) != 0) throw OutputError(path + ": cannot append to the CSV file (" + std::strerror(errno) + ")");
  if (created && !sync_parent_of(path)) {
    throw OutputError(path + ": the CSV file was created but its folder could not be synced (" +
                      std::strerror(errno) + ")");
  }
}

}  // namespace

// Does not compare the header of an existing file; check_csv does that.
void append_csv(const std::string& path, const json& report) {
  off_t length = 0;
  bool created = false;
  const int fd = open_for_append(path, length, created);
  std::string text;
  // Header and row go out as one text, so a failed append takes both back.
  if (length == 0) text = csv_header() + "\n";
  text += csv_row(report) + "\n";
  append_locked(fd, path, length, text, created);
}

// Works like append_csv but first runs check_csv and refuses a row the file already holds. Rows
// are compared as whole lines of text, so a line differing in a single cell does not count as the
// same.
void add_csv_line(const std::string& path, const json& report) {
  check_csv(path);
  off_t length = 0;
  bool created = false;
  const int fd = open_for_append(path, length, created);
  const std::string row = csv_row(report);
  // The lock is held: no other line can come in between the look and the append.
  std::string content(static_cast<size_t>(length), '\0');
  if (length > 0 && pread(fd, &content[0], content.size(), 0) != static_cast<ssize_t>(length)) {
    close(fd);
    throw OutputError(path + ": cannot read the CSV file");
  }
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // Lets a row match in a file that was saved with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == row) {
      close(fd);
      throw InputError(path + ": already holds the line of this run; nothing was appended");
    }
    start = end + 1;
  }
  std::string text;
  if (length == 0) text = csv_header() + "\n";
  text += row + "\n";
  append_locked(fd, path, length, text, created);
}

}  // namespace orvo_tool
