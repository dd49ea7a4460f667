/*
 * Tests FormatReader over a ScriptedMedia layer. The layer's script sets the packets, their frames
 * and errors, the decoder's held-back frames and the container's seek results, and the layer
 * counts probes, seeks and hints. Each test opens a reader with open, reads through read or
 * read_stream_frames, seeks with seek_frame, and compares frames with slices of test_signal taken
 * by frames_of. Standard error is captured where malformed packets print lines, to check them or
 * keep them out of the output. The probe count tells a seek that rewound, which probes again, from
 * one that did not.
 */
#include "dravel/io/format/reader.hpp"

#include <gtest/gtest.h>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/io/format/testing/read_through.hpp"
#include "dravel/io/format/testing/scripted_media.hpp"
#include "support/debug.hpp"
#include "support/testing/byte_sources.hpp"
#include "support/testing/fatal_capture.hpp"

namespace {

using dravel::AudioBuffer;
using dravel::FormatReader;
using dravel::FormatReadError;
using dravel::MediaError;
using dravel::PastEnd;
using dravel::testing::frames_of;
using dravel::testing::MediaScript;
using dravel::testing::read_through;
using dravel::testing::ScriptedMedia;
using dravel::testing::signal_script;
using dravel::testing::test_signal;
using dravel::testing::text;
using support::testing::ScriptedFileStream;
using Signal = std::vector<std::vector<float>>;

// A reader over a scripted layer; the layer lives as long as the reader.
struct Opened {
    // Held by unique_ptr so the layer keeps its address when Opened moves; the reader keeps only a
    // pointer to it.
    std::unique_ptr<ScriptedMedia> media;
    std::expected<FormatReader, MediaError> reader;

    // Valid only once the reader opened, which each test asserts first.
    FormatReader& operator*() { return *reader; }
};

Opened open(MediaScript script, ScriptedFileStream::Options source = {},
            std::optional<std::string_view> hint = "wav") {
    auto media = std::make_unique<ScriptedMedia>(std::move(script));
    // The byte stream holds no bytes; `source` sets only whether it seeks and how its seek fails.
    auto stream = std::make_unique<ScriptedFileStream>(std::vector<std::uint8_t>{}, source);
    auto reader = dravel::open_decoded_source(std::move(stream), hint, *media);
    return Opened{std::move(media), std::move(reader)};
}

// Reads `count` frames (or until the end) in reads of `chunk`.
std::expected<Signal, MediaError> read(FormatReader& reader, std::uint64_t count,
                                       std::uint64_t chunk = 300) {
    // out[0] below needs at least one declared channel.
    const std::uint64_t channels = reader.declared_channel_count();
    Signal out(channels);
    AudioBuffer buffer(channels, chunk);
    while (out[0].size() < count) {
        // Each read asks for at most the frames still wanted, so the total never passes `count`.
        const std::uint64_t want = std::min(chunk, count - out[0].size());
        auto n = dravel::read_stream_frames(reader, buffer.slice(0, want));
        // An error ends the whole read, and the frames gathered so far are dropped with it.
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        for (std::uint64_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffer.channel(c).begin(), buffer.channel(c).begin() + *n);
    }
    return out;
}

TEST(FormatReader, ReadsEveryFrameInOrderAndReportsTheTrack) {
    const Signal signal = test_signal(2, 1000);
    // The false argument gives a script with no declared total, as the total_frames check shows.
    // Reading 5000 frames from a 1000-frame stream stops when a read returns 0.
    Opened r = open(signal_script(signal, 44100, 256, false));
    ASSERT_TRUE(r.reader);
    EXPECT_EQ((*r).declared_channel_count(), 2u);
    EXPECT_EQ((*r).sample_rate(), 44100u);
    EXPECT_EQ((*r).total_frames(), std::nullopt);
    EXPECT_EQ(r.media->hints(), (std::vector<std::optional<std::string>>{"wav"}));
    EXPECT_EQ(read(*r, 5000), signal);
    EXPECT_EQ((*r).position(), 1000u);
    // The end is no state: reads keep returning 0.
    EXPECT_EQ(read(*r, 10)->at(0).size(), 0u);
}

TEST(FormatReader, ADeclaredTotalIsAHardEnd) {
    // The data holds 1100 frames but the total says 1000. The last 100 never come out, and
    // counting from position 1000 gives 0 at once, because the total stops the read before any
    // decoding.
    MediaScript script = signal_script(test_signal(1, 1100), 48000, 256, true);
    script.tracks[0].audio->total_frames = 1000;
    Opened r = open(std::move(script));
    ASSERT_TRUE(r.reader);
    EXPECT_EQ(read(*r, 5000)->at(0).size(), 1000u);
    EXPECT_EQ(dravel::count_remaining_frames(*r), 0u);
}

TEST(FormatReader, TheDelayedFramesOfTheDecoderAreNotLost) {
    MediaScript script = signal_script(test_signal(1, 500), 48000, 100, false);
    // Five packets of 100 frames plus 40 frames the decoder gives once the container ends: 540 in
    // all, the last one 0.5.
    script.delayed = {std::vector<float>(40, 0.5f)};
    Opened r = open(std::move(script));
    ASSERT_TRUE(r.reader);
    const auto frames = read(*r, 5000);
    ASSERT_EQ(frames->at(0).size(), 540u);
    EXPECT_EQ(frames->at(0)[539], 0.5f);
    EXPECT_EQ(read(*r, 10)->at(0).size(), 0u);  // given once
}

TEST(FormatReader, OpeningFailures) {
    struct Case {
        const char* name;
        void (*edit)(MediaScript&);
        std::string error;
    };
    // Each edit breaks one step of probe_source: no default track, a track without audio
    // parameters, a decoder that cannot be made, or a first probe that fails. Every one is
    // Unsupported with its own text.
    const Case cases[] = {
        {"no audio track", [](MediaScript& s) { s.default_track.reset(); },
         "stream contains no audio tracks"},
        {"no audio parameters", [](MediaScript& s) { s.tracks[0].audio.reset(); },
         "track has no audio codec parameters"},
        {"unsupported codec",
         [](MediaScript& s) { s.decoder_error = MediaError::unsupported("unsupported codec: x"); },
         "unsupported codec: x"},
        {"no container", [](MediaScript& s) { s.failing_probes = {0}; },
         "no container format recognised"},
    };
    for (const Case& c : cases) {
        MediaScript script = signal_script(test_signal(1, 10), 48000, 10, false);
        c.edit(script);
        Opened r = open(std::move(script));
        ASSERT_FALSE(r.reader) << c.name;
        EXPECT_EQ(r.reader.error().kind, MediaError::Kind::Unsupported) << c.name;
        EXPECT_EQ(display_text(r.reader.error()), c.error) << c.name;
    }
}

TEST(FormatReader, NoDeclaredChannelsRefusesReadsAndSeeks) {
    // A missing channel field and a count of 0 both declare no channels. The one-channel buffer
    // does not match, yet the read gives an error, not a fatal stop, because the zero-channel
    // check comes first.
    for (const bool absent : {true, false}) {
        MediaScript script = signal_script(test_signal(1, 10), 48000, 10, false);
        if (absent)
            script.tracks[0].audio->channels.reset();
        else
            script.tracks[0].audio->channels = dravel::DeclaredChannels::of_count(0);
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader);
        AudioBuffer buffer(1, 4);
        const auto n = dravel::read_stream_frames(*r, buffer.all());
        ASSERT_FALSE(n);
        EXPECT_EQ(display_text(n.error()), "cannot read a stream with no declared channels");
        EXPECT_EQ(n.error().kind, MediaError::Kind::Unsupported);
        const auto count = dravel::count_remaining_frames(*r);
        ASSERT_FALSE(count);
        EXPECT_EQ(display_text(count.error()), "cannot read a stream with no declared channels");
        EXPECT_EQ(text(dravel::seek_frame(*r, 3)),
                  "cannot seek a stream with no declared channels");
    }
}

TEST(FormatReader, AMalformedPacketIsSkippedWithOneLineOnStandardError) {
    const Signal signal = test_signal(1, 400);
    MediaScript script = signal_script(signal, 48000, 100, false);
    // Packet 1 (frames 100 to 200) is malformed. It is skipped with one line, and the read holds
    // frames 0 to 100 then 200 to 400. A run of one prints no summary.
    script.packets[1].read_error = MediaError::decode("bad header");
    Opened r = open(std::move(script));
    ASSERT_TRUE(r.reader);
    ::testing::internal::CaptureStderr();
    const auto frames = read(*r, 1000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "decode error: malformed data: bad header\n");
    Signal expected = frames_of(signal, 0, 100);
    const Signal rest = frames_of(signal, 200, 400);
    expected[0].insert(expected[0].end(), rest[0].begin(), rest[0].end());
    EXPECT_EQ(frames, expected);
}

TEST(FormatReader, ContainerAndDecoderErrorsAreReturned) {
    const Signal signal = test_signal(1, 400);
    MediaScript script = signal_script(signal, 48000, 100, false);
    // The decoder refuses packet 1 and the container fails to read packet 2 with an I/O error.
    // Each error comes back by itself, and the frames of both packets are lost.
    script.packets[1].decode_error = MediaError::decode("bad frame");
    script.packets[2].read_error = MediaError::io({support::IoErrorKind::Other, "disk"});
    Opened r = open(std::move(script));
    ASSERT_TRUE(r.reader);
    AudioBuffer buffer(1, 300);
    // The read stops at the error and hands out the frames before it; the error comes next.
    auto n = dravel::read_stream_frames(*r, buffer.all());
    ASSERT_EQ(n, 100u);
    EXPECT_TRUE(std::equal(signal[0].begin(), signal[0].begin() + 100, buffer.channel(0).begin()));
    EXPECT_EQ((*r).position(), 100u);
    n = dravel::read_stream_frames(*r, buffer.all());
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), MediaError::decode("bad frame"));
    n = dravel::read_stream_frames(*r, buffer.all());  // the packet was dropped
    ASSERT_FALSE(n);
    EXPECT_EQ(display_text(n.error()), "disk");
    EXPECT_EQ(support::debug_text(FormatReadError(n.error())),
              "Source(Io(IoError { kind: Other, message: \"disk\" }))");
    // Reading goes on after the errors.
    n = dravel::read_stream_frames(*r, buffer.all());
    // Only packet 3 is left, frames 300 to 400. The position counts only frames handed out: 100
    // plus 100.
    ASSERT_EQ(n, 100u);
    EXPECT_TRUE(std::equal(signal[0].begin() + 300, signal[0].end(), buffer.channel(0).begin()));
    EXPECT_EQ((*r).position(), 200u);
}

TEST(FormatReader, FramesDecodedBeforeAFailureOfTheSamePacketAreRead) {
    const Signal signal = test_signal(2, 400);
    for (const std::uint64_t chunk : {1000u, 1u}) {
        MediaScript script = signal_script(signal, 48000, 100, false);
        // Packet 1 gives its frames and then fails, and the decoder holds one frame per channel
        // back. With reads of 1000 the calls give 200 frames, then the error, then 201. With reads
        // of 1 the error waits until all 100 frames of packet 1 are read. Either way the result is
        // 401 frames and one error.
        script.packets[1].decode_error = MediaError::decode("cut short");
        script.packets[1].frames_before_error = true;
        script.delayed = {{0.25f}, {0.5f}};
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader);
        AudioBuffer buffer(2, chunk);
        Signal got(2);
        std::vector<std::string> errors;
        // The cap of 2000 calls keeps a reader that never ends from hanging the test; reads of 1
        // need 403 calls.
        for (int calls = 0; calls < 2000; ++calls) {
            const auto n = dravel::read_stream_frames(*r, buffer.all());
            if (!n) {
                errors.push_back(display_text(n.error()));
                continue;
            }
            if (*n == 0) break;
            for (std::uint64_t c = 0; c < 2; ++c)
                got[c].insert(got[c].end(), buffer.channel(c).begin(),
                              buffer.channel(c).begin() + *n);
        }
        Signal expected = signal;
        expected[0].push_back(0.25f);
        expected[1].push_back(0.5f);
        EXPECT_EQ(got, expected) << chunk;
        EXPECT_EQ(errors, std::vector<std::string>{"malformed data: cut short"}) << chunk;
        EXPECT_EQ((*r).position(), 401u) << chunk;
    }
}

TEST(FormatReader, AFailureAfterFramesOfTheLastPacketIsKeptPastTheDeclaredEnd) {
    // The error belongs to frames beyond the declared end: the read ends at the total.
    MediaScript script = signal_script(test_signal(1, 300), 48000, 100, true);
    script.tracks[0].audio->total_frames = 250;
    // Packet 2 holds frames 200 to 300 and fails after them. The read copies 50 of them up to the
    // total of 250 and stops there, so the kept error is never handed out and the next read gives
    // 0.
    script.packets[2].decode_error = MediaError::decode("cut short");
    script.packets[2].frames_before_error = true;
    Opened r = open(std::move(script));
    ASSERT_TRUE(r.reader);
    AudioBuffer buffer(1, 1000);
    EXPECT_EQ(dravel::read_stream_frames(*r, buffer.all()), 250u);
    EXPECT_EQ(dravel::read_stream_frames(*r, buffer.all()), 0u);
}

TEST(FormatReader, ASeekForgetsAnErrorKeptForTheNextRead) {
    const Signal signal = test_signal(1, 400);
    MediaScript script = signal_script(signal, 48000, 100, false);
    // The refusal of packet 1 is kept once the 100 frames of packet 0 are read. It also marks the
    // timestamps broken, so the seek back to 20 rewinds, and the rewind drops the kept error: the
    // read gives frames 20 to 70.
    script.packets[1].decode_error = MediaError::decode("bad frame");
    Opened r = open(std::move(script));
    ASSERT_TRUE(r.reader);
    AudioBuffer buffer(1, 300);
    ASSERT_EQ(dravel::read_stream_frames(*r, buffer.all()), 100u);
    ASSERT_TRUE(dravel::seek_frame(*r, 20));
    EXPECT_EQ(read(*r, 50), frames_of(signal, 20, 70));
}

TEST(FormatReader, RunsOfMalformedPacketsAreCappedInLinesAndLength) {
    const std::string line = "decode error: malformed data: bad\n";
    std::string first_lines;
    // The 8 lines every run prints before lines are held back.
    for (std::uint64_t i = 0; i < dravel::malformed_lines_per_run; ++i) first_lines += line;
    {
        // A run that ends: the frames after it are read, and one line sums up the rest.
        const Signal signal = test_signal(1, 200);
        MediaScript script = signal_script(signal, 48000, 100, false);
        // Twenty malformed packets without frames after packet 0 print 8 lines. When packet 1
        // decodes and ends the run, one more line covers the other 12.
        for (int i = 0; i < 20; ++i) {
            dravel::testing::ScriptedPacket bad;
            bad.read_error = MediaError::decode("bad");
            script.packets.insert(script.packets.begin() + 1, bad);
        }
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader);
        ::testing::internal::CaptureStderr();
        const auto frames = read(*r, 1000);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, signal);
        EXPECT_EQ(err,
                  first_lines + fmt::format("decode error: {} more malformed packets skipped\n",
                                            20 - dravel::malformed_lines_per_run));
    }
    {
        // A container that reports malformed data without end: a clear error, not a hang.
        const Signal signal = test_signal(1, 200);
        MediaScript script = signal_script(signal, 48000, 100, false);
        // After the real packets the container reports malformed data forever. The first read gets
        // all 200 frames, then skips 999 packets and keeps the 1000th error for the second read;
        // the summary line counts 992.
        script.endless_error = MediaError::decode("bad");
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader);
        AudioBuffer buffer(1, 1000);
        ::testing::internal::CaptureStderr();
        const auto n = dravel::read_stream_frames(*r, buffer.all());
        const auto failed = dravel::read_stream_frames(*r, buffer.all());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(n, 200u);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), MediaError::decode("bad"));
        EXPECT_EQ(
            err,
            first_lines + fmt::format("decode error: {} more malformed packets skipped\n",
                                      dravel::max_malformed_run - dravel::malformed_lines_per_run));
        // A seek that decodes forward through such a stream ends the same way.
        ::testing::internal::CaptureStderr();
        // With no total and broken timestamps the seek decodes forward from 200. The run is still
        // at its bound, since no frames decoded after it, so the first malformed packet ends the
        // seek.
        EXPECT_EQ(text(dravel::seek_frame(*r, 500)), "malformed data: bad");
        (void)::testing::internal::GetCapturedStderr();
    }
}

TEST(FormatReader, ASeekIntoOrPastADamagedTailGivesTheTrueEnd) {
    // The declared total promises 1000 frames; the last packet fails to decode.
    const Signal signal = test_signal(1, 1000);
    // Ten packets of 100 frames; packet 9 (frames 900 to 1000) fails to decode. Targets up to 900
    // are reached, and the read after them meets the error. For 950, 1000 and 1500 decoding runs
    // out at 900, which drops the declared 1000 and gives PastEnd 900.
    for (const std::uint64_t target : {950u, 1000u, 1500u, 900u, 899u, 0u}) {
        MediaScript script = signal_script(signal, 48000, 100, true);
        script.packets[9].decode_error = MediaError::decode("cut short");
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader);
        ::testing::internal::CaptureStderr();
        const auto sought = dravel::seek_frame(*r, target);
        (void)::testing::internal::GetCapturedStderr();
        if (target <= 900) {
            ASSERT_EQ(text(sought), "ok") << target;
            // For 900 this reads nothing; for 899 it reads one frame of packet 8.
            EXPECT_EQ(read(*r, 900 - target, 1000), frames_of(signal, target, 900)) << target;
            EXPECT_EQ(read(*r, 10).error(), MediaError::decode("cut short")) << target;
        } else {
            EXPECT_EQ(text(sought), "stream ends at frame 900, before the seek target") << target;
        }
    }
}

TEST(FormatReader, SeeksInADamagedStreamLandWhereAStraightReadDoes) {
    // Packets of 100 frames, 1000 declared; one of them is lost. Its frames are missing from a
    // read from frame 0, and the timestamps of the packets after it no longer name frames.
    const Signal signal = test_signal(1, 1000);
    struct Case {
        const char* name;
        void (*damage)(MediaScript&);
    };
    const Case cases[] = {
        {"malformed packet",
         [](MediaScript& s) { s.packets[3].read_error = MediaError::decode("bad"); }},
        {"refused packet",
         [](MediaScript& s) { s.packets[3].decode_error = MediaError::decode("bad"); }},
        {"packet gone without an error",
         [](MediaScript& s) { s.packets.erase(s.packets.begin() + 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaScript script = signal_script(signal, 48000, 100, true);
        c.damage(script);
        Signal straight = frames_of(signal, 0, 300);
        // A straight read: frames 0 to 300, then 400 to 1000, 900 frames in all.
        straight[0].insert(straight[0].end(), signal[0].begin() + 400, signal[0].end());

        // A seek whose decoding forward from where the container lands meets the damage starts
        // over from frame 0.
        Opened fresh = open(script);
        ASSERT_TRUE(fresh.reader);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(text(dravel::seek_frame(*fresh, 350)), "ok");
        (void)::testing::internal::GetCapturedStderr();
        // Frame 350 of the straight read is frame 450 of the signal, and the seek must land there.
        EXPECT_EQ(read_through(*fresh, 100), frames_of(straight, 350, 450));
        EXPECT_FALSE((*fresh).seeks_by_timestamps());

        // After a read from frame 0: the declared total is gone, and seeks decode forward,
        // from frame 0 when the target lies behind.
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader);
        EXPECT_TRUE((*r).seeks_by_timestamps());
        ASSERT_EQ(read_through(*r), straight);
        // The straight read ended at 900, short of the declared 1000, so the total is dropped.
        EXPECT_EQ((*r).total_frames(), std::nullopt);
        // The two errors mark the timestamps lost; the gone packet breaks them through a chunk
        // whose stamp does not follow on.
        EXPECT_FALSE((*r).seeks_by_timestamps());
        // Each target is reached from where the previous read left off: 650 from 900 and 350 from
        // 700 rewind, 899 from 400 decodes on, 0 rewinds, 420 from 50 and 900 from 470 decode on.
        // Frame 900 is the end, so the read after it is empty.
        for (const std::uint64_t target : {650u, 350u, 899u, 0u, 420u, 900u}) {
            SCOPED_TRACE(target);
            EXPECT_EQ(text(dravel::seek_frame(*r, target)), "ok");
            EXPECT_EQ((*r).position(), target);
            const std::uint64_t end = std::min<std::uint64_t>(900, target + 50);
            EXPECT_EQ(read_through(*r, 50), frames_of(straight, target, end));
        }
        const std::size_t probes = r.media->probes();
        ASSERT_TRUE(dravel::seek_frame(*r, 500));
        ASSERT_TRUE(dravel::seek_frame(*r, 700));  // forward: no rewind
        // Only the backward seek from 900 to 500 probes again; 700 from 500 decodes on.
        EXPECT_EQ(r.media->probes(), probes + 1);
        EXPECT_EQ(text(dravel::seek_frame(*r, 950)),
                  "stream ends at frame 900, before the seek target");
        // The rewinds that the seeks make keep what the reader learnt of the file.
        EXPECT_EQ((*r).total_frames(), std::nullopt);
        // No seek of this reader went through the container, as its timestamps broke before the
        // first one.
        EXPECT_EQ(r.media->seeks(), 0u);
    }
}

TEST(FormatReader, DecodedChannelsBeyondTheDeclaredAreDroppedAndMissingOnesReadZero) {
    // Two channels are declared over 1, 2 or 3 decoded. The buffer is filled with 9 first, so a
    // missing second channel must be written as 0, not left as it was; a third decoded channel is
    // dropped.
    for (const std::uint64_t decoded : {1u, 2u, 3u}) {
        MediaScript script = signal_script(test_signal(decoded, 50), 48000, 50, false);
        script.tracks[0].audio->channels = dravel::DeclaredChannels::of_count(2);
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader);
        AudioBuffer buffer(2, 50);
        std::fill(buffer.samples().begin(), buffer.samples().end(), 9.0f);
        ASSERT_EQ(dravel::read_stream_frames(*r, buffer.all()), 50u);
        const Signal signal = test_signal(decoded, 50);
        EXPECT_TRUE(std::equal(signal[0].begin(), signal[0].end(), buffer.channel(0).begin()));
        if (decoded >= 2) {
            EXPECT_TRUE(std::equal(signal[1].begin(), signal[1].end(), buffer.channel(1).begin()));
        } else {
            EXPECT_TRUE(std::all_of(buffer.channel(1).begin(), buffer.channel(1).end(),
                                    [](float x) { return x == 0.0f; }));
        }
    }
}

TEST(FormatReader, ATargetOfAnotherShapeIsABrokenInvariant) {
    Opened r = open(signal_script(test_signal(2, 50), 48000, 50, false));
    ASSERT_TRUE(r.reader);
    AudioBuffer mono(1, 10);
    // A target shape other than the declared one is a caller's broken invariant: a fatal stop with
    // this text, not an error.
    EXPECT_FATAL(dravel::read_stream_frames(*r, mono.all()),
                 "a read into 1 channels from a stream that declares 2");
}

TEST(FormatReader, CountRemainingFramesCountsFromThePosition) {
    Opened r = open(signal_script(test_signal(2, 10000), 48000, 512, false));
    ASSERT_TRUE(r.reader);
    ASSERT_EQ(read(*r, 1234)->at(0).size(), 1234u);
    // After 1234 frames are read in reads of 300, the 8766 left are counted in blocks, and the
    // count moves the position to the end.
    EXPECT_EQ(dravel::count_remaining_frames(*r), 10000u - 1234u);
    EXPECT_EQ((*r).position(), 10000u);
}

// Seeks to `target` and reads what follows; every path must give the signal's frames.
struct SeekCase {
    const char* name;
    void (*edit)(MediaScript&);
    std::uint64_t read_before;  // frames read before the seek
    std::uint64_t target;
    std::string result;  // "ok" or the error text
    // 1 when the seek did not rewind, 2 when it probed again.
    std::size_t probes;  // probes after the seek (1 = no rewind)
};

TEST(FormatReader, SeekPaths) {
    const Signal signal = test_signal(2, 1000);
    // The first four cases take the container seek. Delay or padding decodes on going forward (1
    // probe) and rewinds going backward (2). A seek failing with end of file or out of range, or
    // landing on a negative timestamp, rewinds and still reaches 300. Another seek error rewinds
    // and is returned. Past the end, decoding forward runs out at 1000, or at a declared 800.
    const SeekCase cases[] = {
        {"container seek", [](MediaScript&) {}, 0, 612, "ok", 1},
        {"seek to 0", [](MediaScript&) {}, 500, 0, "ok", 1},
        {"seek to the end", [](MediaScript&) {}, 0, 1000, "ok", 1},
        {"silent first packet after reset", [](MediaScript& s) { s.silent_after_reset = true; }, 0,
         612, "ok", 1},
        {"encoder delay, forward", [](MediaScript& s) { s.tracks[0].audio->encoder_delay = 5; },
         300, 700, "ok", 1},
        {"encoder delay, backward", [](MediaScript& s) { s.tracks[0].audio->encoder_delay = 5; },
         700, 300, "ok", 2},
        {"encoder padding, backward",
         [](MediaScript& s) { s.tracks[0].audio->encoder_padding = 9; }, 700, 300, "ok", 2},
        {"out of range",
         [](MediaScript& s) { s.seek_results = {std::unexpected(MediaError::out_of_range())}; },
         700, 300, "ok", 2},
        {"end of file",
         [](MediaScript& s) { s.seek_results = {std::unexpected(MediaError::unexpected_eof())}; },
         700, 300, "ok", 2},
        {"negative actual timestamp", [](MediaScript& s) { s.seek_results = {-7}; }, 700, 300, "ok",
         2},
        {"other seek error",
         [](MediaScript& s) { s.seek_results = {std::unexpected(MediaError::other("no index"))}; },
         700, 300, "no index", 2},
        {"past the end", [](MediaScript&) {}, 0, 1500,
         "stream ends at frame 1000, before the seek target", 1},
        {"past the declared end", [](MediaScript& s) { s.tracks[0].audio->total_frames = 800; }, 0,
         900, "stream ends at frame 800, before the seek target", 1},
        {"past the end with encoder delay",
         [](MediaScript& s) { s.tracks[0].audio->encoder_delay = 5; }, 0, 1500,
         "stream ends at frame 1000, before the seek target", 1},
    };
    for (const SeekCase& c : cases) {
        // Packets of 128 frames and no declared total, so the container seek runs unless a case
        // adds delay or padding.
        MediaScript script = signal_script(signal, 48000, 128, false);
        c.edit(script);
        Opened r = open(std::move(script));
        ASSERT_TRUE(r.reader) << c.name;
        ASSERT_EQ(read(*r, c.read_before)->at(0).size(), c.read_before) << c.name;
        const auto sought = dravel::seek_frame(*r, c.target);
        EXPECT_EQ(text(sought), c.result) << c.name;
        EXPECT_EQ(r.media->probes(), c.probes) << c.name;
        if (sought) {
            EXPECT_EQ((*r).position(), c.target) << c.name;
            EXPECT_EQ(read(*r, 5000), frames_of(signal, c.target, 1000)) << c.name;
        } else if (sought.error().is_past_end()) {
            // A seek past the end leaves the reader at its end, where reads give 0.
            EXPECT_EQ(read(*r, 10)->at(0).size(), 0u) << c.name;
            // The reader stays usable.
            EXPECT_TRUE(dravel::seek_frame(*r, 10)) << c.name;
            EXPECT_EQ(read(*r, 5)->at(0), frames_of(signal, 10, 15)[0]) << c.name;
        } else {
            // After the failed seek the reader was rewound: it reads from frame 0.
            EXPECT_EQ(read(*r, 5000), signal) << c.name;
        }
    }
    // The debug form of PastEnd is checked apart from the cases.
    EXPECT_EQ(support::debug_text(FormatReadError(PastEnd{1089})), "PastEnd { end: 1089 }");
}

TEST(FormatReader, AnUnseekableSourceRefusesSeeks) {
    Opened r = open(signal_script(test_signal(1, 100), 48000, 10, false),
                    {.seekable = false, .seek_error = {}});
    ASSERT_TRUE(r.reader);
    // The refusal comes before any state changes, so the reader still reads all 100 frames from
    // frame 0.
    const auto sought = dravel::seek_frame(*r, 5);
    ASSERT_FALSE(sought);
    EXPECT_EQ(sought.error().source().kind, MediaError::Kind::Unseekable);
    EXPECT_EQ(read(*r, 100)->at(0).size(), 100u);
}

TEST(FormatReader, AFailedRewindLeavesTheReaderUnusable) {
    const std::string unusable = "stream unusable after failed rewind";
    struct Case {
        const char* name;
        ScriptedFileStream::Options source;
        std::vector<std::size_t> failing_probes;
    };
    const Case cases[] = {
        {"the byte stream refuses to seek to 0",
         {.seekable = true, .seek_error = support::IoError{support::IoErrorKind::Other, "no"}},
         {}},
        {"the second probe fails", {}, {1}},
    };
    for (const Case& c : cases) {
        MediaScript script = signal_script(test_signal(1, 1000), 48000, 100, false);
        // The encoder delay sends the seek back from 500 to 100 through a rewind, which fails
        // either at the byte stream's seek to 0 or at the second probe (index 1). From then on
        // every read, seek, rewind and count gives the same error, as the container is gone.
        script.tracks[0].audio->encoder_delay = 1;
        script.failing_probes = c.failing_probes;
        Opened r = open(std::move(script), c.source);
        ASSERT_TRUE(r.reader) << c.name;
        ASSERT_EQ(read(*r, 500)->at(0).size(), 500u);
        // The seek's own error differs between the cases, so only its failure is checked.
        EXPECT_NE(text(dravel::seek_frame(*r, 100)), "ok") << c.name;
        AudioBuffer buffer(1, 10);
        const auto n = dravel::read_stream_frames(*r, buffer.all());
        ASSERT_FALSE(n) << c.name;
        EXPECT_EQ(display_text(n.error()), unusable) << c.name;
        EXPECT_EQ(text(dravel::seek_frame(*r, 900)), unusable) << c.name;
        EXPECT_EQ(text(dravel::seek_frame(*r, 0)), unusable) << c.name;
        EXPECT_EQ(display_text(dravel::rewind_reader(*r).error()), unusable) << c.name;
        EXPECT_EQ(display_text(dravel::count_remaining_frames(*r).error()), unusable) << c.name;
    }
}

TEST(FormatReader, RewindStartsOverAtFrameZero) {
    const Signal signal = test_signal(1, 300);
    Opened r = open(signal_script(signal, 48000, 64, true));
    ASSERT_TRUE(r.reader);
    // After 250 of 300 frames are read, the rewind gives position 0 and the whole signal again.
    ASSERT_TRUE(read(*r, 250));
    ASSERT_TRUE(dravel::rewind_reader(*r));
    EXPECT_EQ((*r).position(), 0u);
    EXPECT_EQ(r.media->hints().back(), "wav");  // the hint is kept for the second probe
    EXPECT_EQ(read(*r, 1000), signal);
}

}  // namespace
