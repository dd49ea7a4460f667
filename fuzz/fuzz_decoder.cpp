// libFuzzer's entry for the audio file reader: every input through `decode_fuzz_input`.
#include <cstddef>
#include <cstdint>

#include "dravel/io/stream/testing/fuzz_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)dravel::testing::decode_fuzz_input({data, size});
    return 0;
}
