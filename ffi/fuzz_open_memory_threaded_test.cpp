// The in-memory open's fuzz entry: its framing, a framed project that opens and plays, inputs
// that hold no project, and the inputs the fuzzer once found faults with.
#include "ffi/testing/fuzz_open_memory.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kalvo::ffi::testing {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A project folder framed as scripts/fuzz frames its seeds: its files in name order.
std::vector<std::uint8_t> framed_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::uint8_t> input;
    for (const std::filesystem::path& file : files) {
        if (!input.empty()) input.push_back('\n');
        const std::string header = "=== " + file.lexically_relative(folder).generic_string() + "\n";
        input.insert(input.end(), header.begin(), header.end());
        const std::vector<std::uint8_t> contents = file_bytes(file);
        input.insert(input.end(), contents.begin(), contents.end());
    }
    return input;
}

TEST(FuzzOpenMemory, SplitsTheInputAtHeaderLines) {
    struct Case {
        const char* input;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const Case cases[] = {
        {"", {{"document.json", ""}}},
        {"{\"version\": 14}\n", {{"document.json", "{\"version\": 14}\n"}}},
        {"=== a.json\n{}\n=== b/c.json\n[1]", {{"a.json", "{}"}, {"b/c.json", "[1]"}}},
        // Bytes before the first header belong to no file; a mark inside a line is contents.
        {"ahead\n=== a\nx === b\n", {{"a", "x === b\n"}}},
        // Empty contents, a last header without a line feed, blank lines kept but the last.
        {"=== a\n=== b\n\n\n=== c", {{"a", ""}, {"b", "\n"}, {"c", ""}}},
        {"=== \n", {{"", ""}}},
        {"==== a\n", {{"document.json", "==== a\n"}}},  // no header: the mark needs its space
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input);
        const std::vector<std::uint8_t> input = bytes(test.input);
        const std::vector<FuzzFile> files = split_fuzz_files(input);
        ASSERT_EQ(files.size(), test.files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, test.files[i].first);
            EXPECT_EQ(std::string(files[i].data.begin(), files[i].data.end()), test.files[i].second);
        }
    }
    std::string many;
    for (std::uint64_t i = 0; i < fuzz_max_files + 5; ++i) many += "=== f" + std::to_string(i) + "\n";
    EXPECT_EQ(split_fuzz_files(bytes(many)).size(), fuzz_max_files);
}

TEST(FuzzOpenMemory, AFramedProjectOpensAndPlays) {
    const FuzzOpenResult demo = open_memory_fuzz_input(framed_folder("examples/projects/demo"));
    EXPECT_EQ(demo.open, KALVO_OK);
    EXPECT_GT(demo.clips, 0u);
    EXPECT_EQ(demo.prepare, KALVO_OK);
    EXPECT_EQ(demo.voices_started, fuzz_max_triggers);
    EXPECT_EQ(demo.reports, 0u);
    // A project with document issues opens with its diagnostics delivered.
    const FuzzOpenResult issues =
        open_memory_fuzz_input(framed_folder("src/document/storage/testdata/v14/document_issues"));
    EXPECT_EQ(issues.open, KALVO_OK);
    EXPECT_GT(issues.diagnostics, 0u);
}

TEST(FuzzOpenMemory, InputsThatHoldNoProjectOpenNothing) {
    const std::string nested_128 = std::string(128, '[') + std::string(128, ']');
    for (const std::string& input :
         {std::string(), std::string("=== document.json\n"), std::string("\xff\xfe"), nested_128,
          std::string("=== document.json\n{\"version\": 14}\n=== document.json\n{}")}) {
        SCOPED_TRACE(input);
        const FuzzOpenResult result = open_memory_fuzz_input(bytes(input));
        EXPECT_NE(result.open, KALVO_OK);
        EXPECT_EQ(result.voices_started, 0u);
    }
}

TEST(FuzzOpenMemory, ReplaysEveryKeptRegression) {
    const std::filesystem::path folder = "fuzz/regressions/fuzz_open_memory";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == "README.md") continue;
        SCOPED_TRACE(entry.path().string());
        (void)open_memory_fuzz_input(file_bytes(entry.path()));
    }
}

}  // namespace
}  // namespace kalvo::ffi::testing
