// A station application that drives the library through its C entry points
// only: the station sequence on simulated captures (create, stereo, crosstalk
// at both bin sizes, depth check at both distances, each followed by OTP
// generation), then a second handle that takes the dual image over and checks
// and prints it. Everything the library hands back is printed on standard
// output, so that two builds of this program can be compared line by line.
// Exit 1 when any call fails.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvo_calib.h"
#include "station.h"

#ifdef HOST_OWN_NAMES
// host_definitions.cpp: the application's own functions with the library's
// names. 0 when the library called none of them and each works as the
// application wrote it.
int host_own_names_check();
#endif

namespace {

// FNV-1a, enough to tell two byte strings apart in a printed line.
uint64_t digest(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

uint64_t digest(const std::vector<uint8_t>& bytes) { return digest(bytes.data(), bytes.size()); }

void print_statuses(const char* what, const std::vector<int>& statuses) {
  std::printf("%s:", what);
  for (int s : statuses) std::printf(" %d", s);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string work = argv[1];
  reliability::QuietLog quiet;

  const reliability::StationInputs inputs = reliability::make_inputs();
  const reliability::StationRun run = reliability::run_station(inputs);
  print_statuses("station statuses", run.statuses);
  std::printf("dual image %zu bytes, digest %016llx\n", run.dual.size(),
              static_cast<unsigned long long>(digest(run.dual)));
  std::printf("offset image %zu bytes, digest %016llx, pass flag %d\n", run.offset.size(),
              static_cast<unsigned long long>(digest(run.offset)), run.offset.empty() ? -1 : run.offset[0]);
  std::printf("summary digest %016llx\n", static_cast<unsigned long long>(digest(run.summary)));
  std::printf("record digest %016llx\n", static_cast<unsigned long long>(digest(run.record)));
  bool ok = run.statuses == reliability::good_statuses();

  // The dual image read back into a new handle, checked and printed.
  std::vector<uint8_t> dual = run.dual;
  Orvo_Calib_Output takeover{};
  takeover.pDepthBuffer = dual.data();
  Orvo_Calib_Handle* handle = nullptr;
  std::vector<int> statuses;
  statuses.push_back(Orvo_Calib_Create(inputs.create.get(), &takeover, &handle));
  if (handle != nullptr) {
    auto summary = reliability::make_zeroed<Orvo_Calib_ParamOutput>();
    statuses.push_back(Orvo_Calib_CheckParams(handle, summary.get()));
    std::printf("taken over: pass flag %d, record digest %016llx, summary digest %016llx\n",
                handle->pstOutputParams[0].uPassFlag,
                static_cast<unsigned long long>(
                    digest(&handle->pstOutputParams[0], sizeof(Orvo_Calib_OutputParams))),
                static_cast<unsigned long long>(digest(summary.get(), sizeof(Orvo_Calib_ParamOutput))));
    const std::string image_path = work + "/dual_otp.bin";
    const std::string text_path = work + "/dual_otp.txt";
    std::ofstream(image_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(run.dual.data()), static_cast<std::streamsize>(run.dual.size()));
    statuses.push_back(Orvo_Calib_ParseAndPrintCameraParams(handle, image_path.c_str(), text_path.c_str()));
    std::ifstream text_file(text_path, std::ios::binary);
    const std::vector<uint8_t> text((std::istreambuf_iterator<char>(text_file)), std::istreambuf_iterator<char>());
    std::printf("text dump %zu bytes, digest %016llx\n", text.size(),
                static_cast<unsigned long long>(digest(text)));
    statuses.push_back(Orvo_Calib_Destory(handle));
  }
  print_statuses("take-over statuses", statuses);
  ok = ok && statuses == std::vector<int>(4, 0);

#ifdef HOST_OWN_NAMES
  if (host_own_names_check() != 0) ok = false;
#endif
  if (!ok) std::fprintf(stderr, "a call failed\n");
  return ok ? 0 : 1;
}
