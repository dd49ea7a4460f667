/*
 * Gives the Debug names of Timing and EventStructure and the Display text of EventStructure; a
 * code outside either enum falls out of its switch and stops fatally, naming that code.
 */
#include "tindra/data_type/timing.hpp"

#include "support/fatal.hpp"

namespace tindra {

std::string_view debug_name(Timing timing) {
    switch (timing) {
        case Timing::Uniform: return "Uniform";
        case Timing::Stream: return "Stream";
        case Timing::Event: return "Event";
    }
    support::fatal("invalid Timing code {}", static_cast<std::uint8_t>(timing));
}

std::string_view debug_name(EventStructure structure) {
    switch (structure) {
        case EventStructure::Atom: return "Atom";
        case EventStructure::Structured: return "Structured";
    }
    support::fatal("invalid EventStructure code {}", static_cast<std::uint8_t>(structure));
}

std::string display_text(EventStructure structure) {
    // Any value other than Atom reads as structured.
    return structure == EventStructure::Atom ? "an atom event" : "a structured event";
}

}  // namespace tindra
