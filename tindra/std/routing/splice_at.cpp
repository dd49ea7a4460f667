/*
 * Implements SpliceAt's port types, constant fold and kernel. splice_at_process turns the runtime
 * element type into a splice_lanes instantiation. For each output lane, splice_lanes reads that
 * lane's splice point from the index input, clamps it into the block, and fills the lane's channel
 * with two copy_frames calls: head frames before the point, tail frames from it on. A source or
 * index with a single lane serves every lane through source_lane.
 */
#include "tindra/std/routing/splice_at.hpp"

#include <algorithm>

#include "tindra/std/routing/channels.hpp"
#include "tindra/std/routing/signatures.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

// The operator name passed to the port failures and the type visitor; the port failures read, for
// example, "SpliceAt has no input at index 3".
constexpr std::string_view splice_name = "SpliceAt";

// Lane `lane` of a source of `lanes` lanes: a one-lane source serves every lane.
std::uint64_t source_lane(std::uint64_t lanes, std::uint64_t lane) { return lanes == 1 ? 0 : lane; }

// A Uniform source has one value per lane, so its channel is copied whole and `start` is ignored.
// A Stream is read from frame `start`, so each destination frame lines up with the same block
// frame of the source.
template <Element T>
void copy_frames(ChannelMut<T> dst, const DataRef& source, std::uint64_t lane,
                 std::uint64_t start) {
    const ChannelRef<T> channel =
        detail::read_channel<T>(source, source_lane(detail::lane_count_of(source), lane));
    if (source.uniform() != nullptr) {
        dst.copy_from(channel);  // its one value over every frame
        return;
    }
    dst.copy_from(channel.slice(start, start + dst.frame_count));
}

// The splice point of lane `lane`: the first frame of the index's channel `lane`, or of its
// only channel.
std::int32_t splice_point(const DataRef& index, std::uint64_t lane) {
    const ChannelRef<std::int32_t> channel =
        detail::read_channel<std::int32_t>(index, source_lane(detail::lane_count_of(index), lane));
    // An index with no frames has no splice point, so the run stops instead of reading channel[0].
    if (channel.frame_count == 0) [[unlikely]]
        detail::fail_empty_index();
    return channel[0];
}

template <Element T>
void splice_lanes(const IoView& io) {
    const FrameRange range = io.inputs.frames;
    // An end before the start gives 0 rather than wrapping to a huge unsigned count.
    const std::uint64_t n = range.end > range.start ? range.end - range.start : 0;
    const DataRef head = detail::cut_input(io, 0);
    const DataRef tail = detail::cut_input(io, 1);
    const DataRef index = detail::cut_input(io, 2);
    const DataMut out = detail::cut_output(io, 0);
    const std::uint64_t lanes = detail::lane_count_of(out);
    for (std::uint64_t j = 0; j < lanes; ++j) {
        const std::int32_t i = splice_point(index, j);
        // The negative test comes before the unsigned cast, which would turn −3 into a huge value.
        // With n = 4: i = −3 gives k = 0 (all tail), i = 2 gives k = 2, and i = 9 gives k = 4 (all
        // head).
        const std::uint64_t k = i < 0 ? 0 : std::min<std::uint64_t>(std::uint64_t(i), n);
        const ChannelMut<T> channel = detail::write_channel<T>(out, j);
        copy_frames<T>(channel.slice(0, k), head, j, 0);
        // The tail is read from its own frame k, not from frame 0, so output frame f holds input
        // frame f of whichever side supplies it.
        copy_frames<T>(channel.slice(k, channel.frame_count), tail, j, k);
    }
}

}  // namespace

InputPortType splice_at_input_type(const SpliceAtFields& fields, std::uint64_t index) {
    switch (index) {
        case 0: return detail::routed_input(fields.atom, fields.head_timing);
        case 1: return detail::routed_input(fields.atom, fields.tail_timing);
        case 2: {
            // There is one index per lane only when per_lane_index is set and the atom is a
            // Vector; a Primitive atom gets a single index.
            const AtomType atom = fields.per_lane_index && fields.atom.is_vector()
                                      ? AtomType::vector(PrimitiveType::I32, fields.atom.lane_count())
                                      : AtomType::primitive(PrimitiveType::I32);
            return detail::routed_input(atom, Timing::Uniform);
        }
        default: fail_no_input(splice_name, index);
    }
}

PortType splice_at_output_type(const SpliceAtFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output(splice_name, index);
    return PortType::atom(fields.atom, Timing::Stream);
}

FoldResult splice_at_try_fold(const SpliceAtFields& fields, std::vector<ElementVec> inputs) {
    if (inputs.size() != 3) return std::nullopt;
    const ElementVec& head = inputs[0];
    const ElementVec& tail = inputs[1];
    const ElementVec& index = inputs[2];
    const std::uint64_t lanes = fields.atom.lane_count();
    if (lanes == 0) return std::nullopt;
    // The index is Uniform, so each lane's split is fixed. At or below 0 the lane is all tail;
    // above 0 it is constant only if head and tail agree. For example, head 7, tail 7, index 1
    // folds, but head 1, tail 2, index 2 declines.
    for (std::uint64_t p = 0; p < lanes; ++p) {
        const std::optional<ScalarValue> h = element_vec_scalar(head, p);
        const std::optional<ScalarValue> t = element_vec_scalar(tail, p);
        const std::optional<ScalarValue> i = element_vec_scalar(index, p);
        // A missing scalar (a constant too short for lane p) or a non-I32 index declines the fold.
        if (!h || !t || !i || i->element_type() != PrimitiveType::I32) return std::nullopt;
        // Compared by bits: −0.0 is not +0.0, and a NaN matches only its own bits.
        if (i->get<std::int32_t>() > 0 && !(*h == *t)) return std::nullopt;
    }
    // Every lane is the tail's.
    if (tail.length() == 1) return one_result(tail.broadcast(lanes));
    // Otherwise the tail's first `lanes` elements become the result.
    return one_result(detail::element_run(tail, 0, lanes));
}

std::expected<void, RunError> splice_at_process(PrimitiveType element_type, const IoView& io) {
    detail::visit_routed_type(element_type, splice_name, [&](auto type) {
        splice_lanes<typename decltype(type)::type>(io);
    });
    return {};
}

// These non-template entry points wrap copy_frames for each element type, so code outside this
// file, such as the tests, can drive the copy step directly.
void splice_copy_frames_bool(ChannelMut<bool> dst, const DataRef& source, std::uint64_t lane,
                             std::uint64_t start) {
    copy_frames(dst, source, lane, start);
}
void splice_copy_frames_i32(ChannelMut<std::int32_t> dst, const DataRef& source,
                            std::uint64_t lane, std::uint64_t start) {
    copy_frames(dst, source, lane, start);
}
void splice_copy_frames_i64(ChannelMut<std::int64_t> dst, const DataRef& source,
                            std::uint64_t lane, std::uint64_t start) {
    copy_frames(dst, source, lane, start);
}
void splice_copy_frames_f32(ChannelMut<float> dst, const DataRef& source, std::uint64_t lane,
                            std::uint64_t start) {
    copy_frames(dst, source, lane, start);
}
void splice_copy_frames_f64(ChannelMut<double> dst, const DataRef& source, std::uint64_t lane,
                            std::uint64_t start) {
    copy_frames(dst, source, lane, start);
}

}  // namespace tindra
