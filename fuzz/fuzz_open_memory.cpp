// libFuzzer's entry for the C interface's in-memory open: every input through
// `open_memory_fuzz_input`. A fatal stop is a finding: the hook is the default one, which writes
// the message and aborts.
#include <cstddef>
#include <cstdint>

#include "ffi/testing/fuzz_open_memory.hpp"
#include "support/fatal.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)support::set_fatal_hook(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kalvo::ffi::testing::open_memory_fuzz_input({data, size});
    return 0;
}
