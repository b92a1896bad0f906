// Settings files for tests: the default settings with some keys replaced or
// removed, written to the test's temporary folder, and zeroed input records
// that name them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvo_calib.h"

namespace orvo_test {

inline std::string default_settings_path() { return ORVO_SOURCE_DIR "/config/settings.yaml"; }

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A scratch folder of this test process (tests run as parallel processes),
// removed when the process ends.
class ScratchDir {
 public:
  ScratchDir() : path_(::testing::TempDir() + "orvo_test_" + std::to_string(::getpid()) + "/") {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline const std::string& scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

// Writes text to a file of the scratch folder and returns its path.
inline std::string write_text(const std::string& name, const std::string& text) {
  const std::string path = scratch_dir() + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return path;
}

// A key override: the YAML text after "Key: ", or nullopt to drop the key.
using KeyOverride = std::pair<std::string, std::optional<std::string>>;

// The default settings text with the given keys replaced or removed. Keys not
// present in the defaults are appended to the "Settings" map.
inline std::string settings_text(const std::vector<KeyOverride>& overrides) {
  std::istringstream in(read_text(default_settings_path()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const KeyOverride& o : overrides) {
    const std::string head = "  " + o.first + ":";
    bool found = false;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      if (it->compare(0, head.size(), head) == 0) {
        found = true;
        if (o.second) {
          *it = head + " " + *o.second;
        } else {
          lines.erase(it);
        }
        break;
      }
    }
    if (!found && o.second) lines.push_back(head + " " + *o.second);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Writes the default settings with overrides to the temporary folder.
inline std::string write_settings(const std::string& name, const std::vector<KeyOverride>& overrides) {
  return write_text(name, settings_text(overrides));
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using InputPtr = std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter>;

// A zeroed input record that names a settings file and a distance count.
inline InputPtr make_input(const std::string& settings_path, uint8_t distance_num = 1) {
  InputPtr input(static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams))));
  input->uInputDistanceNum = distance_num;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", settings_path.c_str());
  return input;
}

}  // namespace orvo_test
