// The output folder of a run, all or nothing. A run writes into a temporary
// folder beside the target (".<name>.partial-XXXXXX" in the same parent, so
// that the final move is one rename on one file system) and commit() moves it
// into place only once every output is written. Until then the target keeps
// what it held; an error, an exception or an interrupt removes the temporary
// folder (the destructor), so that nothing half-written can pass for a result.
//
// The target must be absent, an empty folder, or a folder holding nothing but
// the outputs of an earlier run. The last is refused unless force is given,
// with a message that names the earlier run from its report.json; with force
// the earlier outputs are replaced as a whole (swapped out in one rename,
// then removed). A folder holding anything else (the engineer's own files) is
// never replaced.
//
// The folder is also the one writer of the run's outputs: write(), picture()
// and copy() put a file into the temporary folder, check every write and the
// close, sync it to the disk and list it. A file that could not be written
// throws OutputError; the run then commits nothing. commit() checks that every
// listed file is on the disk with the size written, syncs the folders, moves
// the temporary folder into place and syncs its parent, so that what a run
// reports is what a power cut leaves.
//
// One run per target: a lock beside the target (".<name>.lock") is held from
// the constructor to the destructor; a second run into the same folder is
// refused while the first runs. Holding the lock, the run removes the
// temporary folders that killed runs left beside the target, and puts back
// earlier outputs that a run killed in the middle of a --force replace had
// moved aside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace orvo_tool {

class OutputFolder {
 public:
  // Checks the target, creates its parent folders and the temporary folder.
  // Throws InputError.
  OutputFolder(const std::string& target, bool force);
  // Removes the temporary folder unless the outputs were committed.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // The folder as the engineer named it; the outputs end up there.
  const std::string& target() const { return target_; }
  // The temporary folder the run writes into.
  const std::string& work() const { return work_; }
  // A path inside the temporary folder.
  std::string work_path(const std::string& relative) const;
  bool committed() const { return committed_; }

  // Writes a file of the outputs (relative to the folder; sub-folders are made
  // as needed), syncs it and lists it. Throws OutputError naming the target,
  // the file and the cause.
  void write(const std::string& relative, const void* data, size_t size);
  void write(const std::string& relative, const std::string& bytes) { write(relative, bytes.data(), bytes.size()); }
  void write(const std::string& relative, const std::vector<uint8_t>& bytes) {
    write(relative, bytes.data(), bytes.size());
  }
  // A picture, encoded as PNG. Throws OutputError.
  void picture(const std::string& relative, const cv::Mat& image);
  // A copy of the file at source. Throws InputError when source cannot be
  // read, OutputError when the copy cannot be written.
  void copy(const std::string& relative, const std::string& source);
  // The bytes of a listed file as they are on the disk. Throws OutputError.
  std::vector<uint8_t> read_back(const std::string& relative) const;
  // The files written so far, in the order written.
  const std::vector<std::string>& written() const { return written_; }

  // A file at path inside the temporary folder of the folder that is being
  // written in this process goes through that folder's writer (listed);
  // elsewhere it is written with the same checks. For code that is given a
  // path rather than the folder (the pictures of a step). Throws OutputError.
  static void write_path(const std::string& path, const std::vector<uint8_t>& bytes);

  // Moves the temporary folder into place (replacing the earlier outputs when
  // forced). SIGINT and SIGTERM are held back while it runs, so that a run
  // ends either without outputs or with all of them. Throws InputError.
  void commit();

  // The message of an output that could not be written: the target, what and why.
  std::string failure(const std::string& what, int error) const;

  // The names a run may leave in its output folder. Output kinds added later
  // add their names here.
  static const std::vector<std::string>& output_names();

  // One line on the earlier run whose outputs are in folder (from its
  // report.json: command, capture, module, start time, verdict), or "" when
  // the folder holds no outputs.
  static std::string describe_earlier_run(const std::string& folder);

 private:
  void move_into_place();
  void lock(const std::string& parent, const std::string& name);
  void clean_up_after_killed_runs(const std::string& parent, const std::string& name);
  void check_on_disk() const;
  void make_folders(const std::string& relative);

  struct Written {
    std::string relative;
    uint64_t size;
  };

  std::string target_;
  std::string resolved_;  // the target with a symbolic link resolved
  std::string work_;
  bool replace_ = false;  // the target holds earlier outputs (forced)
  bool committed_ = false;
  std::string lock_path_;
  int lock_fd_ = -1;
  std::vector<std::string> written_;
  std::vector<Written> sizes_;
  std::vector<std::string> folders_;  // sub-folders made, relative
};

// Writes all of size bytes to fd, again after a short write or an interrupt;
// false with errno set on an error (ENOSPC, EIO). Every writer of the outputs
// writes through it.
bool write_all(int fd, const void* data, size_t size);
// Writes bytes to path (created or truncated), checking every write, the
// sync and the close. Throws OutputError naming path and the cause.
void write_durably(const std::string& path, const void* data, size_t size);
// Replaces the file at path with bytes, whole or not at all: they are written
// under a hidden temporary name beside it (checked, synced), renamed over it,
// and the folder is synced. On an error the file is as it was and nothing is
// left beside it. For the outputs that are not in an output folder (those of
// a batch). Throws OutputError naming path and the cause.
void write_whole(const std::string& path, const void* data, size_t size);
inline void write_whole(const std::string& path, const std::string& bytes) {
  write_whole(path, bytes.data(), bytes.size());
}
inline void write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_whole(path, bytes.data(), bytes.size());
}
// Syncs a folder (after files in it were created or renamed); false on error
// with errno set.
bool sync_folder(const std::string& path);

}  // namespace orvo_tool
