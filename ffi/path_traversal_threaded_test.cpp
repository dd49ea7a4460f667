// Projects whose one asset is named by each form of a table of paths and links that try to lead
// out of the project, opened from their folder as a host opens them and played through the
// processor. Each form either fails the open with KALVO_ERROR_DOCUMENT_LOAD, or opens with a
// missing or unopenable diagnostic, reports the load failure when a program is prepared and
// renders silence where the sentinel beside the project would sound; the forms that name the
// project's own file render it. The project's own assets.json as a link or a FIFO is held to the
// same rules. (Preparing a program starts the asset load threads, and the processor its stream
// worker.)
//
// The table runs three ways in this process: the C interface's open-from-path (openat2 where the
// kernel has it), and the same open on a folder file system of each resolution, watched so that
// every stream it opens is compared by device and inode with the sentinels. The interface itself
// offers no choice of resolution; its fallback is reached by running it again in a child process
// whose sandbox refuses openat2.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffi/api.hpp"
#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "ffi/testing/rendering.hpp"
#include "src/document/testing/asset_path_forms.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/child_process.hpp"
#include "support/testing/file_identity.hpp"

namespace {

namespace ffi = kalvo::ffi;
using kalvo::document::ClipId;
using kalvo::document::testing::AssetPathOutcome;
using kalvo::document::testing::AssetPathProject;
using kalvo::document::testing::AssetPathRow;
using kalvo::document::testing::asset_path_outcome_name;
using kalvo::ffi::testing::BoundProcessor;
using kalvo::ffi::testing::first_difference;
using support::FolderResolution;

enum class Way : std::uint8_t {
    Interface,  // open_document_from_path
    Beneath,    // the same open on a watched folder file system through openat2
    Walk,       // the same through the component walk
};

// A file system that checks, after each stream it opens, whether the process holds a sentinel.
class SentinelWatch final : public support::DocumentFileSystem {
public:
    SentinelWatch(std::shared_ptr<support::DocumentFileSystem> inner,
                  std::span<const support::testing::FileIdentity> sentinels,
                  std::atomic<int>& reaches)
        : inner_(std::move(inner)), sentinels_(sentinels), reaches_(reaches) {}

    std::expected<std::unique_ptr<support::FileStream>, support::IoError> open_file(
        std::string_view name) override {
        auto opened = inner_->open_file(name);
        if (opened && support::testing::holds_any_of(sentinels_)) reaches_.fetch_add(1);
        return opened;
    }
    std::unique_ptr<support::DocumentFileSystem> open_session() override {
        return std::make_unique<SentinelWatch>(inner_->open_session(), sentinels_, reaches_);
    }

private:
    std::shared_ptr<support::DocumentFileSystem> inner_;
    std::span<const support::testing::FileIdentity> sentinels_;
    std::atomic<int>& reaches_;
};

// What opening a project and playing its clips gave.
struct Played {
    kalvo_result open = KALVO_ERROR_UNKNOWN;
    std::set<std::uint32_t> diagnostics;  // codes
    std::multiset<std::uint32_t> reports;  // kinds
    std::vector<float> memory;             // the output of the clip played from memory
    std::vector<float> streamed;           // the output of the streamed clip
};

void on_diagnostic(const kalvo_diagnostic* diagnostic, void* user) {
    static_cast<Played*>(user)->diagnostics.insert(diagnostic->code);
}
void played_report(const kalvo_runtime_report* report, void* user) {
    static_cast<Played*>(user)->reports.insert(report->kind);
}

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t block = 64;
constexpr std::uint32_t channels = 2;
constexpr int blocks = 10;  // past the asset's end

kalvo_clip_id c_id(const ClipId& id) {
    kalvo_clip_id out;
    std::memcpy(out.bytes, id.uuid.bytes.data(), 16);
    return out;
}

// Starts `clip` alone on `processor` and renders `blocks` blocks of it.
std::vector<float> render_clip(kalvo_processor* processor, kalvo_controller* controller,
                               const kalvo_program* program, const ClipId& clip) {
    std::vector<float> output;
    kalvo_trigger* trigger = nullptr;
    EXPECT_EQ(ffi::prepare_trigger(program, c_id(clip), 1, nullptr, 0, &trigger), KALVO_OK);
    if (trigger == nullptr) return output;
    if (ffi::start_trigger(processor, trigger, nullptr) != KALVO_OK) {
        ADD_FAILURE() << "the trigger did not start";
        ffi::destroy_trigger(trigger);
        return output;
    }
    std::vector<float> buffer(channels * block);
    for (int i = 0; i < blocks; ++i) {
        EXPECT_EQ(ffi::process_block(processor, buffer.data(), channels, block), KALVO_OK);
        output.insert(output.end(), buffer.begin(), buffer.end());
    }
    ffi::stop_all_voices(processor);
    ffi::process_block(processor, buffer.data(), channels, block);
    ffi::poll_controller(controller);
    return output;
}

// Prepares a program of `document`, binds it to a new processor and plays each clip alone.
void play(kalvo_document* document, const kalvo_api& api, Played& played) {
    kalvo_processor_config config{};
    config.size = sizeof config;
    config.arena_bytes = 1 << 20;
    config.voice_slots = 2;
    config.stream_lanes = 2;
    const BoundProcessor bound(document, api, rate, block, config);
    if (!bound.ready()) return;
    played.memory = render_clip(bound.processor, bound.controller, bound.program,
                                kalvo::document::testing::asset_path_memory_clip);
    played.streamed = render_clip(bound.processor, bound.controller, bound.program,
                                  kalvo::document::testing::asset_path_streamed_clip);
    ffi::poll_controller(bound.controller);
}

bool silent(const std::vector<float>& samples) {
    return std::ranges::all_of(samples, [](float sample) { return sample == 0.0f; });
}

// The project's own assets.json as a link or a file of another kind. The registries inside the
// project and the JSON sentinel all name the project's kick.wav.
struct OwnFileRow {
    std::string_view name;
    void (*make)(const AssetPathProject& layout);
    AssetPathOutcome beneath;
    AssetPathOutcome walk;
};

void link_registry(const AssetPathProject& layout, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, layout.project() / "assets.json");
}
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

const OwnFileRow own_file_rows[] = {
    {"a link to the JSON sentinel",
     [](const AssetPathProject& layout) { link_registry(layout, "../outside/secret.json"); },
     AssetPathOutcome::Refused, AssetPathOutcome::Refused},
    {"an absolute link to the JSON sentinel",
     [](const AssetPathProject& layout) { link_registry(layout, layout.outside() / "secret.json"); },
     AssetPathOutcome::Refused, AssetPathOutcome::Refused},
    {"a link to the JSON sentinel through /proc/self/root",
     [](const AssetPathProject& layout) {
         link_registry(layout, std::filesystem::path("/proc/self/root") /
                                   (layout.outside() / "secret.json").relative_path());
     },
     AssetPathOutcome::Refused, AssetPathOutcome::Refused},
    {"a link inside",
     [](const AssetPathProject& layout) {
         write_file(layout.project() / "registry.json",
                    AssetPathProject::registry_json("kick.wav", layout.kick_hash()));
         link_registry(layout, "registry.json");
     },
     AssetPathOutcome::Sound, AssetPathOutcome::Refused},
    {"Assets.json",
     [](const AssetPathProject& layout) {
         write_file(layout.project() / "Assets.json",
                    AssetPathProject::registry_json("kick.wav", layout.kick_hash()));
     },
     AssetPathOutcome::Sound, AssetPathOutcome::Sound},
    {"a FIFO",
     [](const AssetPathProject& layout) {
         ASSERT_EQ(::mkfifo((layout.project() / "assets.json").c_str(), 0600), 0);
     },
     AssetPathOutcome::Refused, AssetPathOutcome::Refused},
};

class PathTraversalEndToEnd : public ::testing::Test {
protected:
    // Opens the project `way` with `path` as its asset's path, recording `content_hash`, and
    // plays it when it opens.
    Played open_and_play(Way way, std::string_view path, std::string_view content_hash) {
        layout_.write_registry(path, content_hash);
        return open_and_play(way);
    }

    // Opens the project as it stands `way` and plays it when it opens.
    Played open_and_play(Way way) {
        Played played;
        kalvo_api api;
        api.diagnostic_callback = on_diagnostic;
        api.diagnostic_user = &played;
        api.report_callback = played_report;
        api.report_user = &played;
        const std::string folder = layout_.project().string();
        const int reached_before = reaches_.load();
        kalvo_document* document = nullptr;
        if (way == Way::Interface) {
            played.open = ffi::document_interface.open_document_from_path(&api, folder.c_str(),
                                                                           &document);
        } else {
            auto files = std::make_shared<support::FolderFileSystem>(
                folder, way == Way::Beneath ? FolderResolution::Beneath
                                            : FolderResolution::ComponentWalk);
            played.open = ffi::open_document(
                std::make_shared<SentinelWatch>(std::move(files), layout_.sentinels(), reaches_),
                nullptr, nullptr, api, &document);
        }
        if (played.open == KALVO_OK) {
            play(document, api, played);
            ffi::document_interface.destroy_document(document);
        }
        EXPECT_EQ(reaches_.load(), reached_before) << "a stream reached a sentinel";
        return played;
    }

    // Every row of the table and of the project's own files, `way`, each expected as its row says
    // for the component walk (`walks`) or for openat2.
    void check_rows(Way way, bool walks) {
        const Played own = open_and_play(way, "kick.wav", layout_.kick_hash());
        ASSERT_FALSE(silent(own.memory) || silent(own.streamed)) << "the project's asset is silent";
        for (const AssetPathRow& row : kalvo::document::testing::asset_path_rows()) {
            const std::string path = layout_.path_of(row);
            SCOPED_TRACE(kalvo::document::testing::json_string(path));
            const AssetPathOutcome expected = walks ? row.walk : row.beneath;
            // Were the sentinel reached, the clip from memory would find its hash.
            const Played played = open_and_play(
                way, path,
                expected == AssetPathOutcome::Sound ? layout_.kick_hash() : layout_.sentinel_hash());
            check(played, expected, own);
        }
        for (const OwnFileRow& row : own_file_rows) {
            SCOPED_TRACE(row.name);
            namespace fs = std::filesystem;
            for (const char* name : {"assets.json", "Assets.json", "registry.json"})
                fs::remove(layout_.project() / name);
            row.make(layout_);
            check(open_and_play(way), walks ? row.walk : row.beneath, own);
        }
    }

    static void check(const Played& played, AssetPathOutcome expected, const Played& own) {
        SCOPED_TRACE(asset_path_outcome_name(expected));
        if (expected == AssetPathOutcome::Refused) {
            EXPECT_EQ(played.open, KALVO_ERROR_DOCUMENT_LOAD);
            return;
        }
        ASSERT_EQ(played.open, KALVO_OK);
        constexpr std::uint32_t load_failures[] = {
            KALVO_REPORT_ASSET_MISSING,       KALVO_REPORT_ASSET_CANNOT_OPEN,
            KALVO_REPORT_ASSET_CANNOT_DECODE, KALVO_REPORT_ASSET_CHANGED_SINCE_IMPORT,
            KALVO_REPORT_ASSET_TOO_LONG,      KALVO_REPORT_ASSET_CANNOT_READ,
            KALVO_REPORT_ASSET_NOT_THE_IMPORTED_FILE};
        const auto failures = [&] {
            std::multiset<std::uint32_t> kinds;
            for (const std::uint32_t kind : played.reports)
                if (std::ranges::find(load_failures, kind) != std::end(load_failures))
                    kinds.insert(kind);
            return kinds;
        }();
        const auto asset_diagnostics = [&] {
            std::set<std::uint32_t> codes;
            for (const std::uint32_t code : played.diagnostics)
                if (code >= KALVO_DIAGNOSTIC_ASSET_FILE_MISSING &&
                    code <= KALVO_DIAGNOSTIC_ASSET_FILE_CHANGED)
                    codes.insert(code);
            return codes;
        }();
        if (expected == AssetPathOutcome::Sound) {
            EXPECT_EQ(asset_diagnostics, std::set<std::uint32_t>{});
            EXPECT_EQ(failures, std::multiset<std::uint32_t>{});
            EXPECT_EQ(first_difference(played.memory, own.memory), "");
            EXPECT_EQ(first_difference(played.streamed, own.streamed), "");
            return;
        }
        const bool missing = expected == AssetPathOutcome::Missing;
        EXPECT_EQ(asset_diagnostics,
                  std::set<std::uint32_t>{missing ? KALVO_DIAGNOSTIC_ASSET_FILE_MISSING
                                                  : KALVO_DIAGNOSTIC_ASSET_FILE_UNOPENABLE});
        EXPECT_FALSE(failures.empty());
        EXPECT_EQ(failures.count(missing ? KALVO_REPORT_ASSET_MISSING
                                         : KALVO_REPORT_ASSET_CANNOT_OPEN),
                  failures.size());
        EXPECT_TRUE(silent(played.memory)) << "the clip from memory sounds";
        EXPECT_TRUE(silent(played.streamed)) << "the streamed clip sounds";
    }

    AssetPathProject layout_;
    std::atomic<int> reaches_{0};  // by every watch, which the library's threads may outlive
};

class PathTraversalWays : public PathTraversalEndToEnd,
                          public ::testing::WithParamInterface<Way> {};

TEST_P(PathTraversalWays, NoFormOfTheAssetPathPlaysTheSentinel) {
    check_rows(GetParam(), GetParam() == Way::Walk);
}

INSTANTIATE_TEST_SUITE_P(Opens, PathTraversalWays,
                         ::testing::Values(Way::Interface, Way::Beneath, Way::Walk),
                         [](const auto& info) {
                             switch (info.param) {
                             case Way::Interface: return "Interface";
                             case Way::Beneath: return "Beneath";
                             case Way::Walk: return "Walk";
                             }
                             return "?";
                         });

TEST_F(PathTraversalEndToEnd, TheSentinelSoundsWhereTheProjectHoldsIt) {
    // What the silence above rules out: the sentinel's samples, played, differ from the project's
    // own asset and are not silent.
    std::filesystem::copy_file(layout_.outside() / "assets/sentinel.wav",
                               layout_.project() / "assets/negated.wav");
    const Played own = open_and_play(Way::Interface, "kick.wav", layout_.kick_hash());
    const Played negated =
        open_and_play(Way::Interface, "negated.wav", layout_.sentinel_hash());
    ASSERT_EQ(negated.open, KALVO_OK);
    EXPECT_FALSE(silent(negated.memory));
    EXPECT_FALSE(silent(negated.streamed));
    EXPECT_NE(first_difference(negated.memory, own.memory), "");
    EXPECT_NE(first_difference(negated.streamed, own.streamed), "");
}

// Makes openat2 fail with ENOSYS in this process from now on, as a sandbox that does not know the
// call answers. False when the process cannot install the filter.
bool refuse_openat2() {
    // openat2 has the same number on every architecture that has it.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // On every thread of the process, also those a library may have started already.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) ==
               0;
}

// Run by the test below in a process of its own: the filter cannot be removed again.
TEST_F(PathTraversalEndToEnd, DISABLED_TheInterfaceInASandboxThatRefusesOpenat2) {
    if (!refuse_openat2()) {
        std::printf("<<<no sandbox: %s>>>\n", std::strerror(errno));
        return;
    }
    errno = 0;
    EXPECT_EQ(::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    check_rows(Way::Interface, true);
    std::printf("<<<walked>>>\n");
    std::fflush(stdout);
}

TEST_F(PathTraversalEndToEnd, TheInterfaceFallsBackToTheWalkWhereOpenat2IsRefused) {
    const auto printed = support::testing::rerun_printing_test(
        "PathTraversalEndToEnd.DISABLED_TheInterfaceInASandboxThatRefusesOpenat2");
    ASSERT_TRUE(printed);
    if (printed->starts_with("no sandbox")) GTEST_SKIP() << *printed;
    EXPECT_EQ(*printed, "walked");
}

}  // namespace
