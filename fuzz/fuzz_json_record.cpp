// libFuzzer's entry for the reading layer: every input through `read_fuzz_input`.
#include <cstddef>
#include <cstdint>

#include "src/document/storage/fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kalvo::document::read_fuzz_input({data, size});
    return 0;
}
