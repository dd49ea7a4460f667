// Installing a program on the running device loop.
//
// Everything that costs time happens on the caller's thread: the program's asset contents are
// loaded, its module compiled for the loop's rate and the runtime's block size, its tables and
// resolver assembled, the voices that survive the change matched and the render thread's records
// made. The build's resolver then goes to the report handler, and the whole change goes to the
// render thread as one batch command, which it applies between two blocks.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "audio_loop/device_loop.hpp"
#include "runtime/audio_runtime.hpp"
#include "src/build/driver.hpp"
#include "src/document/document.hpp"
#include "src/run/contents.hpp"
#include "support/io/document_file_system.hpp"
#include "tindra/compile/module_compiler.hpp"

namespace kalvo::runtime {

namespace install_outcome {

// The batch is in the command ring.
struct Installed {
    std::vector<run::RequestFailure> load_failures;
};

// The module did not compile; nothing was queued and no number was spent.
struct CompileFailed {
    std::vector<run::RequestFailure> load_failures;
    tindra::CompileError error;
};

// The batch could not be queued (Closed or QueueFull); when the module compiled, its generation
// and program id are spent.
struct NotQueued {
    audio_loop::SendOutcome outcome = audio_loop::SendOutcome::Closed;
};

}  // namespace install_outcome

using InstallOutcome = std::variant<install_outcome::Installed, install_outcome::CompileFailed,
                                    install_outcome::NotQueued>;

// What the caller swaps in around the push: `before_push` runs right before the batch is pushed
// (after a successful compile), `push_refused` right after a push that failed.
struct InstallHooks {
    void (*before_push)(void* user) = nullptr;
    void (*push_refused)(void* user) = nullptr;
    void* user = nullptr;
};

// Installs `built`, a build of `document`, loading its contents through `file_system`. The
// caller holds the runtime alone for the whole call.
InstallOutcome runtime_install_program(AudioRuntime& runtime, build::BuildOutput built,
                                       const document::Document& document,
                                       std::shared_ptr<support::DocumentFileSystem> file_system,
                                       InstallHooks hooks = {});

}  // namespace kalvo::runtime
