// The crosstalk frame kernel on the active kernel path.

#include "xtalk/frame_kernel.h"

#include "kernels/kernel_path.h"

namespace orvo::xtalk {

void process_frame(const FrameJob& job) {
  switch (kernels::active()) {
    case kernels::Path::kReference:
      process_frame_reference(job);
      return;
    case kernels::Path::kPortable:
      process_frame_portable(job);
      return;
    case kernels::Path::kFast:
      process_frame_fast(job);
      return;
  }
}

}  // namespace orvo::xtalk
