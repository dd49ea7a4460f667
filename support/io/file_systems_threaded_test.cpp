/*
 * Checks that one FolderFileSystem can be used from eight threads at once under both resolution
 * modes. The threads alternate the exact spelling of a file with an all-lower-case spelling that
 * only the case-insensitive fallback can find. Each thread counts its good reads in its own slot,
 * so the threads share no counter.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/io/folder_file_system.hpp"
#include "support/testing/temp_folder.hpp"

namespace {

using support::FolderFileSystem;
using support::FolderResolution;

std::string read_all(support::FileStream& stream) {
    std::string text;
    std::uint8_t buffer[7];
    for (;;) {
        auto count = stream.read(buffer);
        // A failed read or a zero count ends the text, so an error gives a short text that fails
        // the comparison.
        if (!count || *count == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer), *count);
    }
}

TEST(FolderFilesThreads, OpensFromSeveralThreadsAtOnce) {
    support::testing::TempFolder project;
    project.write("project/clips/AbC.json", "clip");
    for (const FolderResolution resolution :
         {FolderResolution::Beneath, FolderResolution::ComponentWalk}) {
        FolderFileSystem files((project.path() / "project").string(), resolution);
        std::vector<std::thread> threads;
        std::vector<int> good(8, 0);
        for (std::size_t t = 0; t < good.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    auto stream = files.open_file(i % 2 == 0 ? "clips/AbC.json" : "clips/abc.json");
                    if (stream && read_all(**stream) == "clip") ++good[t];
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        // Each thread made 50 opens, so 50 means that all of them succeeded, including the 25 with
        // the other spelling.
        for (const int count : good) EXPECT_EQ(count, 50);
    }
}

}  // namespace
