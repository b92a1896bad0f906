/*
 * Merges two streams into one time-stamped log kept in a file, in memory or both: the records the
 * library hands to the sink, and the text it prints on descriptor 1. While a StdoutToLog is alive
 * that text collects in a temporary file; write_record and note drain it first, so earlier prints
 * land ahead of the line being written. Records are also kept in records_ whether or not a log is
 * written, and mark_ is the index where the current window begins. The sink holds a raw pointer to
 * the LibraryLog, which is why the destructor removes it first.
 */
#include "tool_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "library_messages.h"
#include "orvo_host_log.h"
#include "tool_error.h"
#include "trace.h"

namespace orvo_tool {

namespace {

char priority_letter(int priority) {
  switch (priority) {
    case 4: return 'I';
    case 5: return 'W';
    case 6: return 'E';
    default: return priority < 4 ? 'D' : 'F';
  }
}

}  // namespace

// Both marks must be there, the opening one at the very start, or the text comes back unchanged.
// Adding 3 steps over " ] ": "[ calib - 12 ] done" gives "done".
std::string strip_log_prefix(const std::string& text) {
  if (text.compare(0, 2, "[ ") != 0) return text;
  const size_t close = text.find(" ] ");
  return close == std::string::npos ? text : text.substr(close + 3);
}

std::string trimmed_message(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

LibraryLog::LibraryLog(const std::string& path, bool verbose) : path_(path), verbose_(verbose) {
  // Here capture_fd_ stays -1, which turns StdoutToLog and drain_stdout into no-ops.
  if (path.empty()) {
    Orvo_Log_SetSink(&LibraryLog::sink, this);
    return;
  }
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    throw InputError(path + ": cannot create the log file (" + std::strerror(errno) + ")");
  }
  // The destructor does not run when a constructor throws, so file_ has to be closed here. The
  // sink goes in last, so a failed construction leaves no pointer to this object behind.
  try {
    open_capture();
  } catch (...) {
    std::fclose(file_);
    throw;
  }
  Orvo_Log_SetSink(&LibraryLog::sink, this);
}

LibraryLog::LibraryLog(InMemory, bool verbose, const std::string& live)
    : path_(live), verbose_(verbose), in_memory_(true) {
  // When this open fails, file_ stays null and the log carries on in text_ alone, because
  // writing() also accepts in_memory_.
  if (!live.empty()) file_ = std::fopen(live.c_str(), "w");
  try {
    open_capture();
  } catch (...) {
    if (file_ != nullptr) std::fclose(file_);
    throw;
  }
  Orvo_Log_SetSink(&LibraryLog::sink, this);
}

void LibraryLog::open_capture() {
  // Standard output goes to an unnamed temporary file during library calls;
  // its lines are copied into calib.log with their time.
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) {
    throw InputError("cannot create a temporary file for the library's printed lines (" +
                     std::string(std::strerror(errno)) + ")");
  }
  // The duplicate descriptor keeps the unnamed file in existence after fclose; it disappears once
  // its last descriptor is closed.
  capture_fd_ = dup(fileno(capture));
  std::fclose(capture);
  if (capture_fd_ < 0) throw InputError("cannot create a temporary file for the library's printed lines");
  fcntl(capture_fd_, F_SETFL, fcntl(capture_fd_, F_GETFL) | O_APPEND);
}

LibraryLog::~LibraryLog() {
  Orvo_Log_SetSink(nullptr, nullptr);
  if (file_ != nullptr) {
    drain_stdout();
    if (!partial_.empty()) write_line(partial_);
    std::fclose(file_);
  }
  if (capture_fd_ >= 0) close(capture_fd_);
}

const std::string& LibraryLog::text() {
  drain_stdout();
  if (!partial_.empty()) {
    write_line(partial_);
    partial_.clear();
  }
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return text_;
}

void LibraryLog::emit(const std::string& line) {
  if (in_memory_) {
    text_ += line;
    text_ += '\n';
  }
  if (file_ != nullptr) std::fprintf(file_, "%s\n", line.c_str());
}

void LibraryLog::write_line(const std::string& text) { emit(utc_now() + " " + text); }

void LibraryLog::drain_stdout() {
  if (!writing() || capture_fd_ < 0) return;
  // Both the C++ and the C buffers may hold text that has not reached the descriptor yet;
  // unflushed, it would miss this drain and its place among the records.
  std::cout.flush();
  std::fflush(stdout);
  char buffer[4096];
  for (;;) {
    // pread reads at captured_ without moving the file offset, which descriptor 1 shares while
    // redirected. Advancing captured_ moves each byte once; an interrupted read is retried, and
    // end of file or another error ends the loop.
    const ssize_t n = pread(capture_fd_, buffer, sizeof buffer, static_cast<off_t>(captured_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    captured_ += n;
    partial_.append(buffer, static_cast<size_t>(n));
  }
  // Only lines that have ended are written: from "a\nb\nc", "a" and "b" go out and "c" waits in
  // partial_ for the next drain.
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    write_line(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
  if (file_ != nullptr) std::fflush(file_);
}

std::vector<LibraryLog::Record> LibraryLog::records_since_mark() const {
  return std::vector<Record>(records_.begin() + static_cast<std::ptrdiff_t>(mark_), records_.end());
}

std::vector<std::string> LibraryLog::errors_since_mark() const {
  std::vector<std::string> out;
  for (size_t i = mark_; i < records_.size(); ++i) {
    if (records_[i].priority < 6) continue;
    std::string m = records_[i].message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    out.push_back(m);
  }
  return out;
}

void LibraryLog::note(const std::string& line) {
  if (!writing()) return;
  drain_stdout();
  write_line("orvo-calib: " + line);
  if (file_ != nullptr) std::fflush(file_);
}

void LibraryLog::sink(int priority, const char* tag, const char* text, void* user) {
  static_cast<LibraryLog*>(user)->write_record(priority, tag, text);
}

void LibraryLog::write_record(int priority, const char* tag, const char* text) {
  const std::string record(text);
  const bool has_newline = !record.empty() && record.back() == '\n';
  // Whatever the library printed on standard output before this record goes
  // first. A record of several lines gives each line its time and tag.
  if (writing()) {
    drain_stdout();
    const std::string head = utc_now() + " " + priority_letter(priority) + "/" + tag + ": ";
    // Just one final line break is dropped, so "a\nb\n" gives two lines and no empty third one.
    const std::string body = has_newline ? record.substr(0, record.size() - 1) : record;
    size_t start = 0;
    for (;;) {
      const size_t end = body.find('\n', start);
      emit(head + body.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (file_ != nullptr) std::fflush(file_);
  }
  if (verbose_) {
    std::fprintf(stderr, "%c/%s: %s%s", priority_letter(priority), tag, text,
                 has_newline ? "" : "\n");
  }
  const std::string message = strip_log_prefix(record);
  records_.push_back({priority, message});
  if (banner_.empty() && is_version_banner(record, message)) {
    banner_ = message;
    while (!banner_.empty() && banner_.back() == '\n') banner_.pop_back();
  }
}

StdoutToLog::StdoutToLog(LibraryLog& log) : log_(log) {
  if (log.capture_fd() < 0) return;
  // The tool's own buffered output must leave before descriptor 1 changes, or it would end up in
  // the capture file.
  std::cout.flush();
  std::fflush(stdout);
  saved_fd_ = dup(STDOUT_FILENO);
  if (saved_fd_ >= 0) dup2(log.capture_fd(), STDOUT_FILENO);
}

StdoutToLog::~StdoutToLog() {
  if (saved_fd_ >= 0) {
    // Draining flushes the buffers, so it has to happen while descriptor 1 still points to the
    // capture file; after the dup2 the library's text would go to the real standard output.
    log_.drain_stdout();
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
  }
}

}  // namespace orvo_tool
