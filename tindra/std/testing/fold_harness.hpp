// The cross-check of constant folds against kernels: a table of rows, each an `Operator` with
// constant inputs. For a row that folds, the harness requires exactly one `ElementVec` of
// output 0's declared lane count, then presents the same constants as a compiled program does
// (a Uniform view of the vector for a Uniform input port, an interleaved Stream repeating it over
// n frames for a Stream input port), runs `operator_process` over blocks of 1 and of 3 frames
// (a stateful member from a new state each time) and requires every frame's lanes of output 0 to
// equal the fold bit for bit.
//
//   std::vector<FoldRow> rows;
//   rows.push_back(FoldRow("Add of -0.0 alone", add_op, vec_list(f32s({-0.0f}))));
//   rows.push_back(FoldRow("Add, length 2 of 4", ..., FoldExpect::Declines));
//   for (const FoldRow& row : rows) EXPECT_TRUE(check_fold_row(row)) << row.name;
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/std/operator.hpp"

namespace tindra::testing {

enum class FoldExpect : std::uint8_t {
    Folds,     // folds, and the kernel agrees
    Declines,  // the fold answers nothing
    FoldOnly,  // folds, but the kernel is stricter than the fold for these constants
};

struct FoldRow {
    FoldRow(std::string name, Operator op, std::vector<ElementVec> constants,
            FoldExpect expect = FoldExpect::Folds)
        : name(std::move(name)),
          op(std::move(op)),
          constants(std::move(constants)),
          expect(expect) {}

    std::string name;
    Operator op;
    std::vector<ElementVec> constants;  // one per input
    FoldExpect expect;
};

// The frame counts of the kernel runs.
inline constexpr std::uint64_t fold_row_blocks[] = {1, 3};

::testing::AssertionResult check_fold_row(const FoldRow& row);

}  // namespace tindra::testing
