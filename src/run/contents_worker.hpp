// The worker of asset loading: it takes jobs from a shared `LoadJobs` until none is left and
// turns each request into its contents at the engine rate, or a failure.
//
// One job, in this order (the first failing check decides the failure):
//   1. the conversion of the asset's rate: none (a table too large to make) is TooLong; an asset
//      at 0 Hz has none and goes on, to fail the rate check of step 5;
//   2. the file "assets/<path>" opened through the file system: Open with its error;
//   3. Whole only: the SHA-256 of the file's bytes against the registry's content hash (an
//      interrupted read is repeated; a failing read or rewind is Read; a different digest is
//      ContentChanged); streamed assets are not hashed;
//   4. the decoder opened with the path's lower-case extension as its hint: Decode;
//   5. the source's rate (none or 0 Hz is no rate), channel count and declared length against
//      the registry: RateMismatch, ChannelMismatch, LengthMismatch;
//   6. Whole: every frame decoded into a buffer that starts at min(N, 65,536) frames and doubles
//      towards N, the rest of the file counted, then converted to the engine rate
//      (⌈N·E/A⌉ frames; the identity keeps the decoded buffer as it is);
//   7. Prime {S, B, M}: the frames from engine frame b − h on, at most ⌊E·M/1000⌋ of them and
//      never past ⌈N·E/A⌉, with h = ⌊(B − S)·E/A⌋ and b = ⌊(2·B·E + A)/(2·A)⌋ (the same frames the
//      audio clip processor computes); S > B is LengthMismatch {N, S}.
// Every buffer is bounded: a target whose samples exceed `max_held_bytes`, an allocation that
// fails and a position or length that does not fit 64 bits are TooLong.
#pragma once

#include <vector>

#include "src/run/contents.hpp"

namespace kalvo::run {

// Runs jobs of `jobs` until the counter passes their number; the outcomes in the order this
// worker finished them.
std::vector<LoadOutcome> convert_assets_worker(LoadJobs& jobs);

}  // namespace kalvo::run
