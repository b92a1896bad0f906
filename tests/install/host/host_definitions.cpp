// An application's own global functions and class that happen to carry the
// names of the library's exported building blocks. They do something else
// entirely; each call is counted. The library must never reach them: its calls
// to its own code are bound inside the library.
//
// This file deliberately sees only the C header, as an application that knows
// nothing of the building blocks would.

#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "orvo_calib.h"

namespace {
int g_calls = 0;  // calls of any function below
}

// The application's own settings class: smaller than the library's, other
// members, other constructor.
class Settings {
 public:
  Settings();
  ~Settings();
  int host_value;
};
Settings::Settings() : host_value(42) { ++g_calls; }
Settings::~Settings() { ++g_calls; }

int GetSetting(Settings& settings, const std::string&) {
  ++g_calls;
  settings.host_value = -7;
  return -7;
}

class stringenc {
 public:
  std::vector<std::string> split(const std::string& s, const char* delim);
  int str2int(std::string& s);
};
std::vector<std::string> stringenc::split(const std::string&, const char*) {
  ++g_calls;
  return {};
}
int stringenc::str2int(std::string&) {
  ++g_calls;
  return -7;
}

int DoCheckSum(char*, int) {
  ++g_calls;
  return -7;
}
int ParseCameraParams(char*, Orvo_Calib_OutputParams*, unsigned char) {
  ++g_calls;
  return -7;
}
int MA_Filter(const float*, unsigned int, unsigned int, cv::Mat&) {
  ++g_calls;
  return -7;
}
int resize_c(const cv::Mat&, cv::Mat&) {
  ++g_calls;
  return -7;
}
int resize_lin(const cv::Mat&, cv::Mat&) {
  ++g_calls;
  return -7;
}
int StereoCalibProcessTarsel(Orvo_Calib_Handle*, const Orvo_Calib_InputParams*) {
  ++g_calls;
  return -7;
}
int TarselXtalkCalib(Orvo_Calib_Handle*, const Orvo_Calib_InputParams*) {
  ++g_calls;
  return -7;
}
int Orvo_Depth_Check(Orvo_Calib_Handle*, const Orvo_Calib_InputParams*) {
  ++g_calls;
  return -7;
}
int Orvo_Calib_CheckCameraParams(Orvo_Calib_Handle*) {
  ++g_calls;
  return -7;
}

// Called by host_main.cpp after every library call: no call so far came from
// the library, and the application's own calls reach its own functions.
int host_own_names_check() {
  if (g_calls != 0) {
    std::fprintf(stderr, "the library called %d of the application's own functions\n", g_calls);
    return 1;
  }
  Settings s;
  cv::Mat none;
  char byte = 0;
  std::string text = "1";
  const int results[] = {GetSetting(s, "x"), DoCheckSum(&byte, 1), ParseCameraParams(&byte, nullptr, 1),
                         MA_Filter(nullptr, 0, 0, none), resize_c(none, none), resize_lin(none, none),
                         StereoCalibProcessTarsel(nullptr, nullptr), TarselXtalkCalib(nullptr, nullptr),
                         Orvo_Depth_Check(nullptr, nullptr), Orvo_Calib_CheckCameraParams(nullptr),
                         stringenc().str2int(text)};
  for (int r : results) {
    if (r != -7) {
      std::fprintf(stderr, "an application's own function did not run\n");
      return 1;
    }
  }
  if (s.host_value != -7 || !stringenc().split("a,b", ",").empty()) return 1;
  std::fprintf(stderr, "own names: the library called none of them\n");
  return 0;
}
