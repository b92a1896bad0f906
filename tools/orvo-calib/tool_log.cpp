/*
 * Collects the library's log records and its standard output in one file, in the order they were
 * produced. LibraryLog registers itself as the sink, and each record goes to the file if there is
 * one, to stderr when verbose, and into a list that the since-mark queries read. StdoutToLog
 * borrows the log's descriptor and redirects standard output for its own lifetime.
 */
#include "tool_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "orvo_host_log.h"
#include "tool_error.h"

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

// "[ cam ] ready" becomes "ready": " ] " is found at 5 and the text resumes at 8. Without that
// closing mark the text is returned whole.
std::string strip_log_prefix(const std::string& text) {
  if (text.compare(0, 2, "[ ") != 0) return text;
  const size_t close = text.find(" ] ");
  return close == std::string::npos ? text : text.substr(close + 3);
}

LibraryLog::LibraryLog(const std::string& path, bool verbose) : path_(path), verbose_(verbose) {
  if (path.empty()) {
    Orvo_Log_SetSink(&LibraryLog::sink, this);
    return;
  }
  file_ = std::fopen(path.c_str(), "w");
  // This throws before the sink is registered, because the destructor does not run for a
  // half-built object and nothing would unregister it.
  if (file_ == nullptr) {
    throw InputError(path + ": cannot create the log file (" + std::strerror(errno) + ")");
  }
  // Standard output is pointed at the same file during library calls; append
  // mode keeps both writers at the end of the file.
  fcntl(fileno(file_), F_SETFL, fcntl(fileno(file_), F_GETFL) | O_APPEND);
  Orvo_Log_SetSink(&LibraryLog::sink, this);
}

LibraryLog::~LibraryLog() {
  Orvo_Log_SetSink(nullptr, nullptr);
  if (file_ != nullptr) std::fclose(file_);
}

int LibraryLog::fd() const { return file_ != nullptr ? fileno(file_) : -1; }

std::vector<LibraryLog::Record> LibraryLog::records_since_mark() const {
  return std::vector<Record>(records_.begin() + static_cast<std::ptrdiff_t>(mark_), records_.end());
}

std::vector<std::string> LibraryLog::errors_since_mark() const {
  std::vector<std::string> out;
  for (size_t i = mark_; i < records_.size(); ++i) {
    // Priorities above 6 count as errors too, not just the E records.
    if (records_[i].priority < 6) continue;
    std::string m = records_[i].message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    out.push_back(m);
  }
  return out;
}

void LibraryLog::note(const std::string& line) {
  if (file_ == nullptr) return;
  std::fflush(stdout);
  std::fprintf(file_, "orvo-calib: %s\n", line.c_str());
  std::fflush(file_);
}

void LibraryLog::sink(int priority, const char* tag, const char* text, void* user) {
  static_cast<LibraryLog*>(user)->write_record(priority, tag, text);
}

void LibraryLog::write_record(int priority, const char* tag, const char* text) {
  const std::string record(text);
  const bool has_newline = !record.empty() && record.back() == '\n';
  // Whatever the library printed on standard output before this record is in
  // stdout's buffer; when standard output points into the log it goes first.
  if (file_ != nullptr) {
    std::fflush(stdout);
    std::fprintf(file_, "%c/%s: %s%s", priority_letter(priority), tag, text, has_newline ? "" : "\n");
    std::fflush(file_);
  }
  if (verbose_) {
    std::fprintf(stderr, "%c/%s: %s%s", priority_letter(priority), tag, text,
                 has_newline ? "" : "\n");
  }
  const std::string message = strip_log_prefix(record);
  records_.push_back({priority, message});
  // The first matching record wins. Orvo_Calib_Create is sought in the full record, since message
  // has already lost its prefix.
  if (banner_.empty() && record.find("Orvo_Calib_Create") != std::string::npos &&
      message.find("version") != std::string::npos) {
    banner_ = message;
    while (!banner_.empty() && banner_.back() == '\n') banner_.pop_back();
  }
}

StdoutToLog::StdoutToLog(const LibraryLog& log) {
  if (log.fd() < 0) return;
  // Text already buffered belongs to the real standard output, so it is flushed before the
  // descriptor changes.
  std::cout.flush();
  std::fflush(stdout);
  saved_fd_ = dup(STDOUT_FILENO);
  // Without a saved copy standard output could not be put back, so a failed dup leaves it alone.
  if (saved_fd_ >= 0) dup2(log.fd(), STDOUT_FILENO);
}

StdoutToLog::~StdoutToLog() {
  if (saved_fd_ >= 0) {
    // Buffered library text must go out while the descriptor still points at the log, or it would
    // reach the restored output.
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
  }
}

}  // namespace orvo_tool
