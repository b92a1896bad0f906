// LogCapture: installs a host log sink for the lifetime of the object and
// keeps every record, so that tests can assert exact messages, their order
// and their priority. Records are stored with the prefix split off:
//   "[ Orvo_Calib_Create        - 42   ] Orvo_Calib_Create:input params error!\n"
//   -> function "Orvo_Calib_Create", line 42, message "Orvo_Calib_Create:input params error!\n"
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "orvo_host_log.h"

namespace orvo_test {

struct LogRecord {
  int priority;
  std::string tag;
  std::string text;      // the whole formatted record, prefix included
  std::string function;  // the prefix's function field, trailing blanks removed
  int line;              // the prefix's line field
  std::string message;   // what follows the prefix
};

class LogCapture {
 public:
  LogCapture() { Orvo_Log_SetSink(&LogCapture::sink, this); }
  ~LogCapture() { Orvo_Log_SetSink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  // Messages (prefix removed) in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const LogRecord& r : records()) out.push_back(r.message);
    return out;
  }

  // Messages of one priority, in order.
  std::vector<std::string> messages(int priority) const {
    std::vector<std::string> out;
    for (const LogRecord& r : records())
      if (r.priority == priority) out.push_back(r.message);
    return out;
  }

  // Index of the first record whose message equals text, or -1.
  int find(const std::string& text) const {
    const auto all = records();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].message == text) return static_cast<int>(i);
    return -1;
  }

  // Number of records whose message equals text.
  int count(const std::string& text) const {
    int n = 0;
    for (const LogRecord& r : records()) n += r.message == text;
    return n;
  }

  // First record whose message equals text (a copy); priority -1 if none.
  LogRecord record(const std::string& text) const {
    for (const LogRecord& r : records())
      if (r.message == text) return r;
    return LogRecord{-1, "", "", "", 0, ""};
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  static void sink(int priority, const char* tag, const char* text, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    LogRecord r{priority, tag, text, "", 0, text};
    // Prefix: "[ " + 24 characters + " - " + line (at least 4 wide) + " ] ".
    const std::string t(text);
    const size_t close = t.find(" ] ");
    if (t.compare(0, 2, "[ ") == 0 && t.size() >= 29 && close != std::string::npos) {
      std::string fn = t.substr(2, 24);
      fn.erase(fn.find_last_not_of(' ') + 1);
      r.function = fn;
      r.line = std::atoi(t.substr(29, close - 29).c_str());
      r.message = t.substr(close + 3);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(r);
  }

  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace orvo_test
