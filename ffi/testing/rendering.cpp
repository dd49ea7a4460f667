#include "ffi/testing/rendering.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffi/processor.hpp"

namespace kalvo::ffi::testing {

BoundProcessor::BoundProcessor(kalvo_document* document, const kalvo_api& api,
                               std::uint32_t sample_rate, std::uint32_t block_frames,
                               const kalvo_processor_config& config) {
    EXPECT_EQ(prepare_program(document, sample_rate, block_frames, &program), KALVO_OK);
    if (program == nullptr) return;
    EXPECT_EQ(create_processor(&api, sample_rate, &config, &processor, &controller), KALVO_OK);
    if (processor == nullptr) return;
    kalvo_program_binding* binding = nullptr;
    EXPECT_EQ(prepare_program_binding(program, nullptr, &binding), KALVO_OK);
    if (binding == nullptr) return;
    // A binding that binds is the processor's from then on.
    bound_ = bind_program(processor, binding) == KALVO_OK;
    EXPECT_TRUE(bound_) << "the program did not bind";
    if (!bound_) destroy_program_binding(binding);
}

BoundProcessor::~BoundProcessor() {
    destroy_processor(processor);
    destroy_controller(controller);
    destroy_program(program);
}

std::string first_difference(std::span<const float> got, std::span<const float> want) {
    if (got.size() != want.size()) return fmt::format("{} samples, not {}", got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) return fmt::format("sample {} is {}, not {}", i, got[i], want[i]);
    }
    return "";
}

}  // namespace kalvo::ffi::testing
