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
#pragma once

#include <string>
#include <vector>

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

  // Moves the temporary folder into place (replacing the earlier outputs when
  // forced). SIGINT and SIGTERM are held back while it runs, so that a run
  // ends either without outputs or with all of them. Throws InputError.
  void commit();

  // The names a run may leave in its output folder. Output kinds added later
  // add their names here.
  static const std::vector<std::string>& output_names();

  // One line on the earlier run whose outputs are in folder (from its
  // report.json: command, capture, module, start time, verdict), or "" when
  // the folder holds no outputs.
  static std::string describe_earlier_run(const std::string& folder);

 private:
  void move_into_place();

  std::string target_;
  std::string resolved_;  // the target with a symbolic link resolved
  std::string work_;
  bool replace_ = false;  // the target holds earlier outputs (forced)
  bool committed_ = false;
};

}  // namespace orvo_tool
