#include "station_csv.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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
  std::string (*cell)(const json& report, const std::string& role, const char* pointer);
  std::string role;
  const char* pointer = nullptr;
};

std::string text_of(const json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return value.dump();  // numbers: the shortest text that reads back the same
}

const json* step_of(const json& report, const std::string& role) {
  if (!report.contains("steps")) return nullptr;
  for (const json& s : report["steps"]) {
    if (s.value("role", "") == role) return &s;
  }
  return nullptr;
}

std::string run_value(const json& report, const std::string&, const char* pointer) {
  const json::json_pointer p(pointer);
  return report.contains(p) ? text_of(report[p]) : "";
}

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

std::string image_state(const json& report, const std::string& file, const char*) {
  if (!report.contains("otp_images") || !report["otp_images"].contains(file)) return "";
  return report["otp_images"][file].value("state", "");
}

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
    for (const std::string& role : station_roles()) {
      c.push_back({role + "_result", step_result, role, nullptr});
      c.push_back({role + "_process_code", step_value, role, "/process_code"});
      c.push_back({role + "_generate_code", step_value, role, "/generate_code"});
      for (const FigureSpec& f : figure_specs()) {
        if (f.column != nullptr && f.stage == role_stage(role)) {
          c.push_back({role + "_" + f.column, step_figure, role, f.pointer});
        }
      }
    }
    return c;
  }();
  return table;
}

}  // namespace

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_header() {
  std::string line;
  for (const Column& c : columns()) line += (line.empty() ? "" : ",") + c.name;
  return line;
}

std::string csv_row(const json& report) {
  json copy = report;
  copy["csv_schema"] = kCsvSchemaVersion;
  std::string line;
  bool first = true;
  for (const Column& c : columns()) {
    line += (first ? "" : ",") + csv_field(c.cell(copy, c.role, c.pointer));
    first = false;
  }
  return line;
}

void check_csv(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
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
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (in.bad()) throw InputError(path + ": cannot be read");
  if (first.empty() && in.eof()) return;  // an empty file gets the header
  if (first != csv_header()) {
    throw InputError(path + ": its first line is not the header of this tool's station CSV (schema " +
                     std::to_string(kCsvSchemaVersion) + "); lines are appended only to such a file. "
                     "Give a new file with --csv");
  }
  if (access(path.c_str(), W_OK) != 0) {
    throw InputError(path + ": the CSV file is not writable (" + std::strerror(errno) + ")");
  }
}

void append_csv(const std::string& path, const json& report) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw InputError(path + ": cannot open the CSV file (" + std::strerror(errno) + ")");
  // Two stations appending to one file on a share take turns.
  flock(fd, LOCK_EX);
  std::string text;
  if (lseek(fd, 0, SEEK_END) == 0) text = csv_header() + "\n";
  text += csv_row(report) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      throw InputError(path + ": cannot append to the CSV file (" + std::strerror(error) + ")");
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) throw InputError(path + ": cannot append to the CSV file (" + std::strerror(errno) + ")");
}

}  // namespace orvo_tool
