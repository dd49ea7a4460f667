// The `Cast` stage: a value converted to another element type, keeping its timing, its shape
// and, for events, its frames. The conversions are those of element_cast.hpp, the one rule set
// that the element vectors' casts use too. The pair is chosen once per execution; dense data is
// then one typed pass over the backing storage, events one pass over the events.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "support/fatal.hpp"
#include "tindra/data_type/element_cast.hpp"
#include "tindra/machine/stages.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra::detail {
namespace {

[[noreturn, gnu::cold]] void fail_unsupported_pair(PrimitiveType from, PrimitiveType to) {
    support::fatal("internal error: entered unreachable code: Cast: unsupported (from, to) pair "
                   "({}, {})",
                   debug_name(from), debug_name(to));
}

// Dense storage: a one-element input fills the whole result; otherwise element k converts into
// element k, over the shorter of the two, and the rest of a longer result holds zeros. Equal
// shapes put every (frame, channel) element at the same position of both backings. `out` is
// not zeroed beforehand: every element is written here.
template <Element From, Element To>
void cast_dense(std::span<const From> in, std::span<To> out) {
    if (in.size() == 1) {
        std::fill(out.begin(), out.end(), cast_element<To>(in[0]));
        return;
    }
    const std::uint64_t count = std::min(in.size(), out.size());
    if constexpr (std::is_same_v<From, To>) {
        // The same type keeps the bits, NaN payloads included.
        if (count != 0) std::memcpy(out.data(), in.data(), count * sizeof(To));
    } else {
        cast_elements(in.data(), out.data(), count);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(), To{});
}

// The elements of a dense read view, a stream's whole backing.
const ElementSlice& dense_backing(const DataRef& value) {
    if (const ElementSlice* values = value.uniform()) return *values;
    return value.stream()->backing;
}

// Converts `source` (of element type `from`) into the fresh `result` (of `to`, the same shape);
// the pair is supported.
void convert(const DataRef& source, const DataMut& result, PrimitiveType from, PrimitiveType to) {
    const EventDataRef* events = source.atom_events();
    // Unit is told apart at each level on its own: the inner lambda's body must not name
    // `TypedEventDataRef<void>`, which would be checked with the outer type already known.
    visit_element_type(from, [&]<typename From>(std::type_identity<From>) {
        if constexpr (std::is_void_v<From>) {
            visit_element_type(to, [&]<typename To>(std::type_identity<To>) {
                // Unit to Unit: dense data has nothing to convert, events copy their frames.
                if constexpr (std::is_void_v<To>) {
                    if (events != nullptr) result.atom_events()->extend_from(*events);
                }
            });
        } else {
            visit_element_type(to, [&]<typename To>(std::type_identity<To>) {
                if constexpr (!std::is_void_v<To>) {
                    if constexpr (element_cast_defined<From, To>) {
                        if (events != nullptr) {
                            TypedEventDataMut<To>::of(*result.atom_events())
                                .extend_mapped(TypedEventDataRef<From>::of(*events),
                                               [](From v) { return cast_element<To>(v); });
                        } else {
                            cast_dense<From, To>(dense_backing(source).typed<From>(),
                                                 result.flat_slice<To>());
                        }
                    }
                }
            });
        }
    });
}

// `source` cast into a fresh value stored in `cast`'s destination register.
StageResult cast_value(const DataRef& source, const stage::Cast& cast, FrameScope& scope,
                       std::uint64_t index) {
    // A structured event stops here, before any pair is considered.
    const PrimitiveType from = data_ref_element_type(source).element();
    const PrimitiveType to = cast.to.element();
    support::BumpArena& arena = *scope.context.arena;
    auto result = [&]() -> std::expected<DataMut, RunError> {
        if (const ElementSlice* values = source.uniform()) {
            return alloc_uniform_unfilled(arena, static_cast<std::uint16_t>(values->count), to);
        }
        if (const StreamRef* stream = source.stream()) {
            return alloc_stream_unfilled(arena, stream->shape, to);
        }
        return alloc_shape(arena, data_ref_shape(source), AtomType::primitive(to),
                           Fill::Unfilled);
    }();
    if (!result) [[unlikely]]
        return std::unexpected(std::move(result.error()));
    if (!element_cast_supported(from, to)) [[unlikely]]
        fail_unsupported_pair(from, to);
    convert(source, *result, from, to);
    scope.frame.write_register(cast.dst, written_ref(*result), index);
    return {};
}

}  // namespace

StageResult run_cast(const stage::Cast& cast, FrameScope& scope, std::uint64_t index) {
    // A register or a whole input is cast from where it is, without a copy.
    if (const DataRef* source = scope.peek(cast.src)) [[likely]]
        return cast_value(*source, cast, scope, index);
    auto source = read_operand(cast.src, scope.frame, scope.context.params);
    if (!source) [[unlikely]]
        return std::unexpected(std::move(source.error()));
    return cast_value(*source, cast, scope, index);
}

}  // namespace tindra::detail
