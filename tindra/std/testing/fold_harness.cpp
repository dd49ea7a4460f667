/*
 * Checks one fold row. It first asks the operator's fold for the row's constants and checks the
 * answer's shape against the row's expectation. For rows that expect the kernel to agree, it then
 * presents each constant as a port, runs the processor once per block size and compares output 0
 * with the fold repeated per frame. The fold gets its own copies of the constants, since it takes
 * its vectors by value while the row stays const.
 */
#include "tindra/std/testing/fold_harness.hpp"

#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra::testing {
namespace {

// Constant `values` as a port of `type` over `frames` frames.
DenseData present(const ElementVec& values, const PortType& type, std::uint64_t frames) {
    // A Uniform port sees the vector itself, one value per lane; every other timing is presented
    // as an interleaved Stream.
    if (type.timing() == Timing::Uniform) return DenseData::uniform(element_vec_clone(values));
    const std::uint64_t lanes = values.length();
    // Repeating a 2-lane vector over 3 frames gives 6 values, the channels of a frame adjacent;
    // the lane count is narrowed to 16 bits.
    return DenseData::stream(values.repeated(frames), static_cast<std::uint16_t>(lanes));
}

// Output 0 after a run over `frames` frames against the fold, frame by frame.
::testing::AssertionResult compare_frames(const DenseData& output, const ElementVec& fold,
                                          Timing timing, std::uint64_t frames) {
    // For a Stream output the fold is the value of every frame, so it is repeated frames times; a
    // Uniform output holds it once.
    const ElementVec expected =
        timing == Timing::Stream ? fold.repeated(frames) : element_vec_clone(fold);
    ::testing::AssertionResult same = same_bits(output.backing(), expected);
    if (!same) same << " (kernel over " << frames << " frames against the fold)";
    return same;
}

}  // namespace

::testing::AssertionResult check_fold_row(const FoldRow& row) {
    FoldResult fold = operator_try_fold(row.op, clone_all(row.constants));
    if (row.expect == FoldExpect::Declines) {
        if (!fold) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "folded where it should decline";
    }
    if (!fold) return ::testing::AssertionFailure() << "declined";
    // Only output 0 is compared, so a fold into any other number of vectors fails here before any
    // bits are looked at.
    if (fold->size() != 1) {
        return ::testing::AssertionFailure() << "folded into " << fold->size() << " vectors";
    }
    const PortType output_type = operator_output_port(row.op, 0);
    const AtomPortType output = output_type.as_atom();
    const ElementVec& value = fold->front();
    // The vector's length must equal the lanes of output 0's atom, e.g. 2 for a two-lane F32
    // output.
    if (value.length() != output.atom.lane_count()) {
        return ::testing::AssertionFailure() << "folded " << value.length() << " lanes for a "
                                             << output.atom.lane_count() << "-lane output";
    }
    // FoldOnly rows stop here and never run the kernel, which may reject these constants.
    if (row.expect == FoldExpect::FoldOnly) return ::testing::AssertionSuccess();

    const Processor processor = processor_of(row.op);
    for (const std::uint64_t frames : fold_row_blocks) {
        std::vector<DenseData> inputs;
        for (std::uint64_t i = 0; i < row.constants.size(); ++i) {
            inputs.push_back(
                present(row.constants[i], operator_input_port(row.op, i).port, frames));
        }
        std::vector<DataRef> views;
        for (const DenseData& input : inputs) views.push_back(input.in());
        DenseData out = DenseData::output(output, frames);
        const DataMut outputs[] = {out.out()};
        KernelRunner runner;
        // A stateful member runs from a new state.
        std::unique_ptr<OperatorState> state;
        // A fresh state for each block size keeps the 1-frame run from leaving state that the
        // 3-frame run would start from; a stateless processor gets a null state.
        if (operator_state_signature(processor)) state = operator_new_state(processor);
        if (!runner.run(processor, views, outputs, frames, state.get())) {
            return ::testing::AssertionFailure() << "the kernel failed";
        }
        ::testing::AssertionResult same = compare_frames(out, value, output.timing, frames);
        if (!same) return same;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tindra::testing
