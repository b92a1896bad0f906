#include "api/handle_registry.h"

#include <atomic>
#include <cstdint>

#include "log/orvo_log.h"

namespace orvo {

namespace {

// One word per slot: 0 free, kClaimed while Create fills the slot, else the
// handle's address with bit 0 set while a call holds it. Handles come from
// malloc, so bit 0 of an address is always clear. Constant-initialised
// atomics: no constructor or destructor runs for the table.
constexpr uintptr_t kBusy = 1;
constexpr uintptr_t kClaimed = kBusy;  // "address 0, busy": matches no handle

std::atomic<uintptr_t> g_words[kMaxLiveHandles];
std::atomic<HandleState*> g_states[kMaxLiveHandles];
// Slots at or above this index have never been used; lookups stop there.
std::atomic<size_t> g_used{0};

uintptr_t address_of(const Orvo_Calib_Handle* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// Trivially destructible, so that no thread exit handler keeps the library
// loaded.
thread_local char t_create_errors[kCreateErrorCapacity];

}  // namespace

void store_create_errors(const std::string& errors) noexcept {
  const size_t length = errors.size() < kCreateErrorCapacity ? errors.size() : kCreateErrorCapacity - 1;
  errors.copy(t_create_errors, length);
  t_create_errors[length] = '\0';
}

const char* create_errors() noexcept { return t_create_errors; }

bool register_handle(const Orvo_Calib_Handle* handle, HandleState* state) noexcept {
  const uintptr_t address = address_of(handle);
  for (size_t i = 0; i < kMaxLiveHandles; ++i) {
    uintptr_t expected = 0;
    if (!g_words[i].compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
      continue;
    }
    g_states[i].store(state, std::memory_order_relaxed);
    size_t used = g_used.load(std::memory_order_relaxed);
    while (used < i + 1 &&
           !g_used.compare_exchange_weak(used, i + 1, std::memory_order_release)) {
    }
    g_words[i].store(address, std::memory_order_release);
    return true;
  }
  return false;
}

HandleEntry::HandleEntry(const Orvo_Calib_Handle* handle, const char* func,
                         bool keep_errors) noexcept {
  const uintptr_t address = address_of(handle);
  bool busy = false;
  const size_t used = g_used.load(std::memory_order_acquire);
  for (size_t i = 0; i < used && slot_ == kNoSlot; ++i) {
    uintptr_t word = g_words[i].load(std::memory_order_acquire);
    if ((word & ~kBusy) != address) continue;
    if (word & kBusy) {
      busy = true;
      break;
    }
    if (g_words[i].compare_exchange_strong(word, address | kBusy, std::memory_order_acq_rel)) {
      slot_ = i;
    } else if (word == (address | kBusy)) {
      busy = true;  // another call claimed it first
      break;
    }
  }
  if (slot_ == kNoSlot) {
    if (busy) {
      ORVO_LOGE(func,
                "%s:handle %p is in use by another call, one call at a time on a handle!\n", func,
                static_cast<const void*>(handle));
    } else {
      ORVO_LOGE(func, "%s:handle %p is not a live handle (not created, or destroyed)!\n", func,
                static_cast<const void*>(handle));
    }
    return;
  }
  address_ = address;
  state_ = g_states[slot_].load(std::memory_order_relaxed);
  if (!keep_errors && state_ != nullptr) {
    state_->last_errors.clear();
    previous_capture_ = set_error_capture(&state_->last_errors);
    capturing_ = true;
  }
}

HandleEntry::~HandleEntry() {
  if (capturing_) set_error_capture(previous_capture_);
  if (slot_ != kNoSlot) g_words[slot_].store(address_, std::memory_order_release);
}

HandleState* HandleEntry::unregister() noexcept {
  if (slot_ == kNoSlot) return nullptr;
  if (capturing_) {
    set_error_capture(previous_capture_);
    capturing_ = false;
  }
  HandleState* state = g_states[slot_].exchange(nullptr, std::memory_order_relaxed);
  g_words[slot_].store(0, std::memory_order_release);
  slot_ = kNoSlot;
  state_ = nullptr;
  return state;
}

}  // namespace orvo
