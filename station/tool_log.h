// The tool's view of the library log. The library logs through the host log
// sink (orvo_host_log.h); LibraryLog installs a sink that writes every record
// to calib.log in the one-line form the host layer uses on standard error,
// preceded by the UTC time ("2026-12-25T00:40:23.123Z I/DTOF_For_Android:
// ..."), and with --verbose also echoes it there. The library's few direct
// prints to standard output (pass-flag line, distortion vector) are caught
// while a library call runs (StdoutToLog) and written into the same file, line
// by line with their time, in their place among the records, so that the
// tool's own standard output carries only its progress lines and the summary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orvo_tool {

class LibraryLog {
 public:
  // Opens (truncates) path and installs the sink. Throws InputError when the
  // file cannot be created. An empty path keeps the records in memory only.
  LibraryLog(const std::string& path, bool verbose);
  // Keeps the text of calib.log in memory (text()), for the output folder's
  // writer to put on the disk once the run is over. live, when not empty, is
  // a file that shows the log as it grows (for a look at a run in progress);
  // it is not checked, the writer replaces it with text().
  struct InMemory {};
  LibraryLog(InMemory, bool verbose, const std::string& live = "");
  // Removes the sink (the library logs to standard error again) and closes the file.
  ~LibraryLog();
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  struct Record {
    int priority;
    std::string message;  // prefix removed, trailing line breaks kept
  };

  const std::string& path() const { return path_; }
  // Starts a new window of records (one step of the station run).
  void mark() { mark_ = records_.size(); }
  // Records since the last mark, in order.
  std::vector<Record> records_since_mark() const;
  // Messages at error priority since the last mark, trailing line breaks removed.
  std::vector<std::string> errors_since_mark() const;
  // The version banner the library logs when a handle is created (the first
  // record of Orvo_Calib_Create), without its prefix; empty until seen.
  const std::string& banner() const { return banner_; }

  // The file that catches standard output during library calls (for
  // StdoutToLog); -1 without calib.log.
  int capture_fd() const { return capture_fd_; }
  // Moves what the library printed on standard output so far into calib.log.
  void drain_stdout();
  // Writes one line of the tool's own into calib.log (prefixed "orvo-calib: ").
  void note(const std::string& line);
  // The text of calib.log so far (in-memory log), with what the library
  // printed moved in. Closes the live file.
  const std::string& text();

 private:
  static void sink(int priority, const char* tag, const char* text, void* user);
  void write_record(int priority, const char* tag, const char* text);
  void write_line(const std::string& text);  // with the time in front
  void emit(const std::string& line);        // one whole line, to the file or the text
  bool writing() const { return file_ != nullptr || in_memory_; }
  void open_capture();

  std::string path_;
  bool verbose_;
  std::FILE* file_ = nullptr;
  bool in_memory_ = false;
  std::string text_;
  int capture_fd_ = -1;
  long long captured_ = 0;   // bytes of the capture file already moved
  std::string partial_;      // a printed line not yet ended
  std::vector<Record> records_;
  size_t mark_ = 0;
  std::string banner_;
};

// While alive, file descriptor 1 points into the log's capture file, so that
// what the library prints on standard output lands in calib.log in its place
// among the records. Restores standard output on destruction.
class StdoutToLog {
 public:
  explicit StdoutToLog(LibraryLog& log);
  ~StdoutToLog();
  StdoutToLog(const StdoutToLog&) = delete;
  StdoutToLog& operator=(const StdoutToLog&) = delete;

 private:
  LibraryLog& log_;
  int saved_fd_ = -1;
};

// The message part of a library record (after the "[ name - line ] " prefix).
std::string strip_log_prefix(const std::string& text);
// A message without the line breaks and blanks that end it, as the report
// quotes it.
std::string trimmed_message(std::string message);

}  // namespace orvo_tool
