// Tests compare results of transcendental functions against the platform's libm evaluated at
// run time. The compiler folds calls with constant arguments with its own correctly rounded
// arithmetic, which need not match libm; passing the arguments through `at_run_time` hides them
// from the optimiser so the call really goes to libm.
#pragma once

namespace dravel::testing {

template <typename T>
T at_run_time(T value) {
    volatile T copy = value;
    return copy;
}

}  // namespace dravel::testing
