/*
 * Implements RandomBool, which has no inputs and one Stream Bool output. The kernel draws one
 * 32-bit word per output element over the current frame range and keeps only its top bit.
 */
#include <string_view>

#include "support/fatal.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"
#include "tindra/std/source/sources.hpp"

namespace tindra {
namespace {

constexpr std::string_view random_bool_name = "RandomBool";

}  // namespace

InputPortType random_bool_input_type(const NoFields&, std::uint64_t index) {
    fail_no_input(random_bool_name, index);
}

PortType random_bool_output_type(const NoFields&, std::uint64_t index) {
    if (index != 0) fail_no_output(random_bool_name, index);
    return PortType::atom(AtomType::primitive(PrimitiveType::Bool), Timing::Stream);
}

std::expected<void, RunError> random_bool_process(const IoView& io, support::ChaCha12Rng* random) {
    const std::span<std::uint8_t> out = output_run<bool>(io, 0);
    // The output run is fetched before this check, so a wrong output type stops before a missing
    // generator does.
    if (random == nullptr) {
        support::fatal("RandomBool draws from the run's random generator, and this run has none");
    }
    // The shift leaves 1 for words of 2^31 and above and 0 otherwise. An empty run makes no draws.
    for (std::uint8_t& bit : out) bit = static_cast<std::uint8_t>(random->next_u32() >> 31);
    return {};
}

}  // namespace tindra
