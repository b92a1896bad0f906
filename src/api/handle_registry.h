// The table of live handles, and entering a handle for one call.
//
// A handle is the caller's pointer to a public 48-byte record; after
// Orvo_Calib_Destory its memory is freed, so the library must never read it
// to learn whether it is still live. Instead every live handle's address sits
// in a fixed table of atomic words: Create publishes it, Destory removes it
// before freeing. An entry point looks the address up (reading only the
// table) and claims it for the call by setting the word's busy bit with one
// compare-and-swap; a second call meanwhile finds the bit set and is refused
// at once. Nothing waits: no lock is taken and no thread started.
//
// The table also holds what the library keeps per handle beyond the public
// record: the error records of the handle's last call.
#pragma once

#include <cstddef>
#include <string>

#include "orvo_calib.h"

namespace orvo {

// Library-side state of one live handle.
struct HandleState {
  std::string last_errors;  // error records of the handle's last call
};

// Largest number of handles that may be live at once in a process.
constexpr size_t kMaxLiveHandles = 4096;

// Publishes a new handle with its state; false when kMaxLiveHandles are live.
bool register_handle(const Orvo_Calib_Handle* handle, HandleState* state) noexcept;

// The error records of this thread's last Orvo_Calib_Create (cut to
// kCreateErrorCapacity - 1 bytes), kept for a Create that returned no handle.
constexpr size_t kCreateErrorCapacity = 4096;
void store_create_errors(const std::string& errors) noexcept;
const char* create_errors() noexcept;

// One call's claim on a handle. When the handle is not live, or another call
// holds it, the claim fails with a logged error naming func, and the entry
// point returns -1. While held, the handle's error records of this call are
// collected (unless keep_errors asks to leave the previous call's).
class HandleEntry {
 public:
  HandleEntry(const Orvo_Calib_Handle* handle, const char* func, bool keep_errors = false) noexcept;
  ~HandleEntry();
  HandleEntry(const HandleEntry&) = delete;
  HandleEntry& operator=(const HandleEntry&) = delete;

  explicit operator bool() const { return slot_ != kNoSlot; }
  HandleState* state() const { return state_; }

  // Removes the held handle from the table (Destory); returns its state,
  // which the caller deletes. The handle is then unknown to every call.
  HandleState* unregister() noexcept;

 private:
  static constexpr size_t kNoSlot = static_cast<size_t>(-1);
  size_t slot_ = kNoSlot;
  uintptr_t address_ = 0;
  HandleState* state_ = nullptr;
  std::string* previous_capture_ = nullptr;
  bool capturing_ = false;
};

}  // namespace orvo
