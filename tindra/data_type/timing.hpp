// Timings (Uniform, Stream, Event), event structures (Atom, Structured) with their texts, and
// the texts of the timing guards: the fatal stops of accessors applied outside their family of
// timings, which type checking rules out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/debug.hpp"
#include "support/display.hpp"

namespace tindra {

// The rate of a value; messages print it by its Debug name.
enum class Timing : std::uint8_t { Uniform = 0, Stream = 1, Event = 2 };

// "Uniform", "Stream", "Event".
std::string_view debug_name(Timing timing);
inline void debug_fmt(support::DebugFormatter& f, Timing timing) { f.write(debug_name(timing)); }

// What an event's payload is.
enum class EventStructure : std::uint8_t { Atom = 0, Structured = 1 };

// "Atom", "Structured".
std::string_view debug_name(EventStructure structure);
inline void debug_fmt(support::DebugFormatter& f, EventStructure structure) {
    f.write(debug_name(structure));
}
// "an atom event", "a structured event".
std::string display_text(EventStructure structure);

// Texts of the timing guards, one per accessor family.
namespace guard_text {
// channel count, channel views and channel iterators (Uniform, Stream)
inline constexpr std::string_view channels =
    "typecheck-unreachable: channels are a Uniform/Stream concept";
// piecewise views of dense data (Uniform, Stream)
inline constexpr std::string_view piecewise =
    "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise view";
// the flat writable run of all elements (Uniform, Stream)
inline constexpr std::string_view flat_mut_slice =
    "typecheck-unreachable: Event has no flat mutable slice view";
// filling with one scalar (Uniform, Stream)
inline constexpr std::string_view scalar_fill =
    "typecheck-unreachable: Event has no scalar-fill semantics";
// filling with a literal at compile time (Uniform, Stream)
inline constexpr std::string_view literal_fill =
    "typecheck-unreachable: a literal never fills an event slot";
// the lanes of an event field (Event)
inline constexpr std::string_view lanes = "typecheck-unreachable: lanes are an event concept";
// the number of fields (Event)
inline constexpr std::string_view arity = "typecheck-unreachable: arity is an event concept";
// the atom of an event field (Event)
inline constexpr std::string_view event_field =
    "typecheck-unreachable: an event field is an event concept";
// the single element type of a value (Uniform, Stream, atom Event)
inline constexpr std::string_view single_element_type =
    "typecheck-unreachable: a structured event has no single element type";
}  // namespace guard_text

}  // namespace tindra

SUPPORT_FORMAT_AS_DISPLAY(tindra::EventStructure);
