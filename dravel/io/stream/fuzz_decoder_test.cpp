// The decoder's fuzz entry on files it reads, on bytes no container holds, and on the inputs the
// fuzzer once found faults with.
#include "dravel/io/stream/testing/fuzz_decoder.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/io/format/testing/audio_files.hpp"

namespace dravel::testing {
namespace {

// The hint byte (0 "wav", 6 none) before the file.
std::vector<std::uint8_t> with_hint(std::uint8_t hint, const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> input{hint};
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

TEST(FuzzDecoder, ReadsCountsSeeksAndResamplesAWavFile) {
    const auto file = wav_file(pcm_exact_ramp(2, 3000), 44100, WavEncoding::Pcm16);
    for (const std::uint8_t hint : {std::uint8_t{0}, std::uint8_t{6}, std::uint8_t{13}}) {
        SCOPED_TRACE(int{hint});
        const FuzzDecodeResult result = decode_fuzz_input(with_hint(hint, file));
        EXPECT_TRUE(result.probed);
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(result.channels, 2u);
        EXPECT_EQ(result.sample_rate, 44100u);
        EXPECT_EQ(result.frames_read, 3000u);
        EXPECT_EQ(result.remaining, 0u);
        ASSERT_TRUE(result.resampled);
        EXPECT_GT(*result.resampled, 3000u);  // 44,100 Hz to 48,000 Hz gives more frames
    }
}

TEST(FuzzDecoder, BytesThatHoldNoFileOpenNothing) {
    const auto file = wav_file(pcm_exact_ramp(1, 200), 48000, WavEncoding::Pcm16);
    std::vector<std::vector<std::uint8_t>> inputs = {{}, {0}, {3, '{', '}'}};
    // Every proper prefix of the header, which stops before the first frame.
    for (std::size_t length = 1; length < 44; ++length)
        inputs.push_back(with_hint(0, {file.begin(), file.begin() + static_cast<long>(length)}));
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const FuzzDecodeResult result = decode_fuzz_input(input);
        EXPECT_EQ(result.frames_read, 0u);
        EXPECT_FALSE(result.resampled);
    }
}

TEST(FuzzDecoder, ReplaysEveryKeptRegression) {
    const std::filesystem::path folder = "fuzz/regressions/fuzz_decoder";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == "README.md") continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        (void)decode_fuzz_input(input);
    }
}

}  // namespace
}  // namespace dravel::testing
