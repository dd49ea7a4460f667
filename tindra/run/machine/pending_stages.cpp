// Stage kinds the machine does not run yet: each stops with one fixed message naming the kind.
#include <string_view>

#include "support/fatal.hpp"
#include "tindra/run/machine/stages.hpp"

namespace tindra::detail {
namespace {

// Marked noreturn and cold so that each run function below, declared to return StageResult, can
// end with this call and no return statement; `kind` fills the message's placeholder.
[[noreturn, gnu::cold]] void fail_pending_stage(std::string_view kind) {
    support::fatal("stage kind {} is not implemented yet", kind);
}

}  // namespace

// All three arguments go unnamed and unread: the stop comes before any stage, scope or count is
// looked at, the same for each of the seven stage kinds.
StageResult run_to_stream(const stage::ToStream&, FrameScope&, std::uint64_t) {
    fail_pending_stage("ToStream");
}

StageResult run_reduce_first(const stage::ReduceFirst&, FrameScope&, std::uint64_t) {
    fail_pending_stage("ReduceFirst");
}

StageResult run_reduce_last(const stage::ReduceLast&, FrameScope&, std::uint64_t) {
    fail_pending_stage("ReduceLast");
}

StageResult run_reduce_at(const stage::ReduceAt&, FrameScope&, std::uint64_t) {
    fail_pending_stage("ReduceAt");
}

StageResult run_find_first(const stage::FindFirst&, FrameScope&, std::uint64_t) {
    fail_pending_stage("FindFirst");
}

StageResult run_cast(const stage::Cast&, FrameScope&, std::uint64_t) { fail_pending_stage("Cast"); }

StageResult run_emit_event(const stage::EmitEvent&, FrameScope&, std::uint64_t) {
    fail_pending_stage("EmitEvent");
}

}  // namespace tindra::detail
