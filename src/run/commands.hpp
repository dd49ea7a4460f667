// Applying what the control side sent: loop commands (a program change, one runner command, a
// batch of them) and runner commands, on the render thread at the start of a block.
//
// Nothing here reports an error: commands aimed at something the render side no longer has (an
// ended voice, an input past a voice's inputs, an unknown parameter key, a mistyped parameter
// value) change nothing. Whatever a command lets go of is retired; starts and ends are reported
// through the sink as they happen.
//
// A program change, in order: end every voice unless the kept-voice table was made against the
// program the runner holds (and note a KeptVoicesLost when it was made against another); take the
// new program id; keep or end each voice by the table; release the lanes whose source the new
// tables do not keep; swap in the new program and tables; retire the old ones; note the
// ProgramSwapped and write what the room allows.
#pragma once

#include "src/run/ids.hpp"
#include "src/run/lane_release.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/program_record.hpp"
#include "src/run/runner.hpp"
#include "src/run/runner_audio_loop.hpp"
#include "src/run/runner_command.hpp"
#include "support/spsc_ring.hpp"

namespace kalvo::run {

// Applies one loop command; a batch's commands in order, each as if it had come alone.
void apply_command_message(RunnerAudioLoop& loop, LoopCommand command,
                           support::SpscProducer<LoopReport>& reports, RetireSink& retire);

// Applies one runner command.
void apply_runner_command(Runner& runner, RunnerCommand command, VoiceReportSink& reports,
                          RetireSink& retire);

// The second half of a program change: keeps or ends each voice by `kept_voices`, releases the
// lanes whose source `tables` do not keep, swaps in `program` and `tables` and retires the
// replaced ones with `kept_voices`.
void install_program(Runner& runner, RunnerProgram program, BindingTables tables,
                     KeptVoiceTable kept_voices, VoiceReportSink& reports, RetireSink& retire);

// Tries to install the pending stream sources in the pool's shared slot without waiting: while
// any reader or writer holds the slot they stay pending; else the slot's previous contents are
// retired.
void publish_stream_sources(Runner& runner, RetireSink& retire);

// A note off on one slot: the held note of `key` goes (the last held note takes its place); an
// on event of that key not delivered yet is taken back instead of queuing an off event.
void release_voice(VoiceSlot& slot, NoteKey key);

}  // namespace kalvo::run
