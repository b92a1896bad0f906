// A power cut, emulated on an ext4 file system in an image file on a loop
// device: a copy of the image file holds what ext4 had sent to the block
// device, not what sat in its page cache, so a copy taken while the file
// system is mounted is what a power cut at that moment leaves (two copies
// alike, so that writes meanwhile cannot tear it). After a run
// reports PASS, and after a --force rerun, the copy (its journal replayed by
// e2fsck, as the next boot would) must hold every output the report lists,
// byte for byte as the live file system has it, with the CSV line and images
// that verify; copies taken while the rerun is stopped at moments in the
// middle hold the earlier result or the new one, whole, never neither.
//
// Needs root, a loop device, e2fsprogs and unshare (the mounts live in a
// private mount namespace); skipped otherwise. ORVO_POWER_CUT_TOOL_FAULTS
// puts fault shim settings in front of the tool's runs (ORVO_FAULT_NO_SYNC=1
// makes its syncs do nothing), to see this test fail when the syncs are gone.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace fs = std::filesystem;
using nlohmann::json;
using orvo_tool_test::read_text;
using orvo_tool_test::run_tool;
using orvo_tool_test::TestDir;
using orvo_tool_test::ToolRun;

namespace {

// The script, run in a private mount namespace: $1 the folder, $2 the tool's
// command, $3 the capture set, $4 the environment words for the tool's runs,
// $5 those for the third run only.
// Exit 77: no loop device or file system could be had.
const char* kScript = R"script(set -u
cd "$1"; tool="$2"; set_dir="$3"; faults="$4"; rerun_faults="$5"
truncate -s 32M disk.img
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 disk.img >mkfs.txt 2>&1 || exit 77
mkdir -p mnt
# On a loop device that goes with the mount (also when this namespace ends
# early). No periodic journal commit and no flush on replace-by-rename: what
# is on the device is what the tool synced.
mount -t ext4 -o loop,commit=300,noauto_da_alloc disk.img mnt 2>mount.txt || exit 77
run() {  # run K [--force]: a station run into mnt/out, its status in sK
  eval "env $faults $tool station \"\$set_dir\" --out mnt/out --csv mnt/line.csv --module-id M$1 $2" >o$1.txt 2>e$1.txt
  echo $? >s$1
}
snap() {  # snap NAME: the device at one instant. Others' writeback may write to
  # it while it is read; two copies alike hold what it held between them.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    cp --sparse=always disk.img "$1.img"; cp --sparse=always disk.img "$1.again"
    if cmp -s "$1.img" "$1.again"; then rm -f "$1.again"; return; fi
  done
  rm -f "$1.again"; echo "the device did not stay still for a copy" >"$1.unstable"
}
live() {  # live NAME: what the mounted file system holds now
  mkdir -p "$1"; cp -a mnt/out mnt/line.csv "$1"/
}
run 1 ""; snap cut_pass1; live live1
run 2 --force; snap cut_pass2; live live2
# The third run is stopped now and then, and at each step of its commit where
# the fault shim is there ($5), and the device copied meanwhile.
( eval "exec env $faults $rerun_faults $tool station \"\$set_dir\" --out mnt/out --csv mnt/line.csv --module-id M3 --force" \
  >o3.txt 2>e3.txt ) &
pid=$!  # the tool itself: the subshell execs it
state() {  # T when every thread of the tool is stopped, Z when it has ended
  s=T
  for f in /proc/$pid/task/*/status; do
    t=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "$f" 2>/dev/null)
    case "$t" in T|t|"") ;; Z|X) s=Z; break ;; *) s=R ;; esac  # "": a thread that just ended
  done
  [ -e /proc/$pid/status ] || s=Z
  echo $s
}
k=0
while [ $k -lt 40 ] && [ "$(state)" != Z ]; do
  sleep "$(printf '0.%03d' $((RANDOM % 90 + 60)))"  # 60 to 150 ms: each trial stops it at other moments
  kill -STOP $pid 2>/dev/null || break
  # Stopped once every thread says so (a sync in flight completes first).
  while [ "$(state)" = R ]; do sleep 0.002; done  # (or it stopped itself in its commit)
  [ "$(state)" = T ] || break
  snap cut_mid$k
  kill -CONT $pid
  k=$((k + 1))
done
while [ "$(state)" != Z ]; do kill -CONT $pid 2>/dev/null; sleep 0.01; done  # past the last copy
wait $pid; echo $? >s3
live live3
umount mnt
for img in cut_*.img; do
  name=${img%.img}
  e2fsck -fy "$img" >"$name.fsck.txt" 2>&1; echo $? >"$name.fsck"
  mkdir -p "$name.mnt" "$name"
  mount -o ro,loop "$img" "$name.mnt" 2>"$name.mount.txt" && cp -a "$name.mnt"/. "$name"/ && umount "$name.mnt"
  rm -f "$img"
done
rm -f disk.img
exit 0
)script";

// The files below dir, relative, with their bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out[it->path().lexically_relative(dir).generic_string()] = read_text(it->path());
  }
  return out;
}

// What differs between the outputs recovered from the device and those the
// file system showed: "" when every file is there, byte for byte.
std::string differences(const fs::path& recovered, const fs::path& live) {
  const auto got = files_below(recovered), want = files_below(live);
  std::string out;
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    if (it == got.end()) {
      out += name + " missing; ";
    } else if (it->second != bytes) {
      out += name + " holds " + std::to_string(it->second.size()) + " bytes, not its " +
             std::to_string(bytes.size()) + "; ";
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.count(name)) out += name + " should not be there; ";
  }
  return out;
}

TEST(PowerCut, WhatTheToolReportsIsOnTheBlockDevice) {
  ORVO_REQUIRE_TOOL();
  if (geteuid() != 0) GTEST_SKIP() << "the emulated power cut mounts a loop device: it needs root";
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop device (/dev/loop-control is missing)";
  for (const char* command : {"unshare", "mkfs.ext4", "e2fsck", "mount", "umount"}) {
    if (std::system(("command -v " + std::string(command) + " >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << command << " is missing (scripts/install-deps.sh installs e2fsprogs and mount)";
    }
  }
  const TestDir temp("disk");
  const fs::path& dir = temp.path();
  const ToolRun sim = run_tool({"simulate", "--out", (dir / "set").string(), "--seed", "7"}, dir);
  if (sim.err.find("simulator is not built into this tool") != std::string::npos) GTEST_SKIP() << sim.err;
  ASSERT_EQ(sim.status, 0) << sim.err;
  std::ofstream(dir / "cut.sh") << kScript;
  const char* faults = std::getenv("ORVO_POWER_CUT_TOOL_FAULTS");
  std::string fault_words, rerun_words;
#ifdef ORVO_FAULT_SHIM
  // A sanitized tool then finds its runtime behind the shim: that is meant.
  const std::string shim = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" LD_PRELOAD=" +
                           orvo_tool_test::quoted(ORVO_FAULT_SHIM) + " ";
  if (faults != nullptr && *faults) fault_words = shim + faults;
  // The rerun stops itself at each step of its commit: the moments the result changes.
  rerun_words = (fault_words.empty() ? shim : std::string()) + "ORVO_FAULT_STOP_AT_COMMIT=1";
#endif
  const std::string command = "unshare -m --propagation private bash " + orvo_tool_test::quoted((dir / "cut.sh").string()) + " " +
                              orvo_tool_test::quoted(dir.string()) + " " + orvo_tool_test::quoted(orvo_tool_test::tool_command()) + " " +
                              orvo_tool_test::quoted((dir / "set").string()) + " " + orvo_tool_test::quoted(fault_words) +
                              " " + orvo_tool_test::quoted(rerun_words);
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no ext4 file system on a loop device could be had: " << read_text(dir / "mkfs.txt")
                 << read_text(dir / "mount.txt");
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Right after PASS, and after the --force rerun's PASS: all of it, byte for byte.
  for (const int k : {1, 2, 3}) {
    EXPECT_EQ(read_text(dir / ("s" + std::to_string(k))), "0\n") << read_text(dir / ("e" + std::to_string(k) + ".txt"));
    EXPECT_NE(read_text(dir / ("o" + std::to_string(k) + ".txt")).find("RESULT: PASS"), std::string::npos);
  }
  for (const int k : {1, 2}) {
    const std::string cut = "cut_pass" + std::to_string(k);
    const fs::path live = dir / ("live" + std::to_string(k));
    SCOPED_TRACE(cut);
    EXPECT_FALSE(fs::exists(dir / (cut + ".unstable")));
    const std::string fsck = read_text(dir / (cut + ".fsck"));
    EXPECT_TRUE(fsck == "0\n" || fsck == "1\n") << read_text(dir / (cut + ".fsck.txt"));
    EXPECT_EQ(differences(dir / cut / "out", live / "out"), "");
    EXPECT_EQ(read_text(dir / cut / "line.csv"), read_text(live / "line.csv"));
    // The report lists every output, and the images verify as they are on the device.
    const json report = json::parse(read_text(dir / cut / "out" / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_NE(report.dump().find("\"M" + std::to_string(k) + "\""), std::string::npos);
    for (const json& name : report["outputs"]) {
      EXPECT_TRUE(fs::is_regular_file(dir / cut / "out" / name.get<std::string>())) << name;
    }
    for (const char* image : {"dual_otp.bin", "offset_otp.bin"}) {
      const ToolRun verify = run_tool({"verify", (dir / cut / "out" / image).string()}, dir);
      EXPECT_EQ(verify.status, 0) << image << "\n" << verify.out << verify.err;
    }
    std::ifstream csv(dir / cut / "line.csv");
    std::string line;
    int lines = 0;
    while (std::getline(csv, line)) ++lines;
    EXPECT_EQ(lines, 1 + k);
  }

  // In the middle of the rerun: the earlier result or the new one, whole.
  int copies = 0, earlier = 0, newer = 0;
  for (int k = 0; fs::exists(dir / ("cut_mid" + std::to_string(k))); ++k) {
    const fs::path cut = dir / ("cut_mid" + std::to_string(k));
    SCOPED_TRACE(cut.filename().string());
    EXPECT_FALSE(fs::exists(dir / (cut.filename().string() + ".unstable")));
    ++copies;
    const std::string fsck = read_text(dir / (cut.filename().string() + ".fsck"));
    EXPECT_TRUE(fsck == "0\n" || fsck == "1\n") << read_text(dir / (cut.filename().string() + ".fsck.txt"));
    const std::string as_earlier = differences(cut / "out", dir / "live2" / "out");
    const std::string as_newer = differences(cut / "out", dir / "live3" / "out");
    EXPECT_TRUE(as_earlier.empty() || as_newer.empty()) << "neither the earlier result (" << as_earlier
                                                        << ") nor the new one (" << as_newer << ")";
    earlier += as_earlier.empty();
    newer += as_newer.empty();
    const std::string csv = read_text(cut / "line.csv");
    EXPECT_TRUE(csv == read_text(dir / "live2" / "line.csv") || csv == read_text(dir / "live3" / "line.csv")) << csv;
  }
  EXPECT_GT(copies, 0) << "the rerun ended before a copy was taken";
  std::printf("power cut: %d copies in the middle of a --force rerun: %d the earlier result, %d the new one\n", copies,
              earlier, newer);
}

}  // namespace
