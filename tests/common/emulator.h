// Programs that a test starts itself (the station tool, the test executable
// again) must run the way CTest runs the test: in a cross build through the
// emulator that the toolchain names (qemu-user for arm64). The build passes
// its words, separated by single spaces, in ORVO_TEST_EMULATOR; a native build
// passes none and the programs start directly.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace orvo_test {

// The words to put before a program's path (empty in a native build).
inline std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
#ifdef ORVO_TEST_EMULATOR
  std::istringstream in(ORVO_TEST_EMULATOR);
  for (std::string w; in >> w;) words.push_back(w);
#endif
  return words;
}

// The running test executable's own path: under the emulator /proc/self/exe
// reads as the emulated program, but a child started through the path
// "/proc/self/exe" would be the emulator itself.
inline std::string self_executable() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace orvo_test
