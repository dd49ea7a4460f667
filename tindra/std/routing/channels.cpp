/*
 * Out-of-line bodies of the routing kernels' fatal stops, each handing its fixed text and
 * arguments to support::fatal; the header declares them noreturn, cold and noinline, so the checks
 * inline only a call.
 */
#include "tindra/std/routing/channels.hpp"

namespace tindra::detail {

void fail_routed_type(std::string_view name, PrimitiveType type) {
    support::fatal("internal error: entered unreachable code: {} supports Bool/I32/I64/F32/F64, got {}",
                   name, debug_name(type));
}

void fail_channel_index(std::uint64_t index, std::uint16_t channels) {
    support::fatal("channel index {} out of range for {} channels", index, channels);
}

void fail_chunk_size() { support::fatal("chunk size must be non-zero"); }

void fail_empty_index() { support::fatal("a uniform index holds one frame per lane"); }

}  // namespace tindra::detail
