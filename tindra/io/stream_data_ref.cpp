/*
 * Holds the fatal stop that channel slicing calls on a bad range.
 */
#include "tindra/io/stream_data_ref.hpp"

namespace tindra::detail {

void fail_channel_slice() {
    support::fatal("assertion failed: start <= end && end <= self.frame_count");
}

}  // namespace tindra::detail
