// A polyphonic voice container: a fixed set of voices, a note counter that stamps every
// note-on, the rule that picks the voice of a new note and the note-off rule.
//
// A voice kind derives from `PolyVoiceBase` (the bookkeeping the rules read) and carries its
// amplitude envelope as `envelope`. A kind with more to reset or release than the amplitude
// envelope (a filter envelope, say) defines `void on_reset()` and `void on_release()`, which
// the rules call after their own work. After construction nothing allocates: the voice search
// is a linear scan of the fixed set.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/synth/instrument/adsr_envelope.hpp"
#include "support/fatal.hpp"

namespace dravel {

template <typename Id>
struct PolyVoiceBase {
    using NoteId = Id;

    bool busy = false;      // the voice holds a note
    NoteId note_id{};       // the caller's identity of that note
    bool started = false;   // the voice has an age
    std::uint64_t age = 0;  // the note counter at its note-on: smaller is older
};

template <typename V>
concept PolyVoice = std::derived_from<V, PolyVoiceBase<typename V::NoteId>> &&
    std::copy_constructible<V> && requires(V& voice) {
    { voice.envelope } -> std::same_as<AdsrEnvelope&>;
};

namespace detail {
[[noreturn]] void fatal_busy_voice_without_age(std::uint64_t index);
// Stops unless both counts are non-zero; returns voice_count.
std::uint64_t checked_voice_count(std::uint64_t voice_count, std::uint64_t max_block_len);
}  // namespace detail

template <PolyVoice V>
class Poly {
public:
    using NoteId = typename V::NoteId;

    // `voice_count` copies of `voice`, and a zeroed scratch buffer of `max_block_len` samples.
    // Stops when either count is 0.
    Poly(const V& voice, std::uint64_t voice_count, std::uint64_t max_block_len)
        : voices_(detail::checked_voice_count(voice_count, max_block_len), voice),
          scratch_(1, max_block_len) {}

    std::span<V> voices() { return voices_; }
    std::span<const V> voices() const { return voices_; }
    V& voice(std::uint64_t index) {
        support::check_index(index, voices_.size());
        return voices_[index];
    }

    // Where a voice renders before it is added to the output: max_block_len samples.
    std::span<float> scratch() { return scratch_.samples(); }
    std::uint64_t max_block_len() const { return scratch_.frames(); }
    // Voices are mono.
    std::uint64_t channels() const { return scratch_.channels(); }
    std::uint64_t note_counter() const { return note_counter_; }

    // Voices whose envelope has ended lose their note.
    void refresh() {
        for (V& v : voices_) {
            if (v.envelope.stage == AdsrStage::idle) {
                v.busy = false;
                v.started = false;
            }
        }
    }

    // Gives note `id` a voice and returns its index. The voice is busy with `id`, aged with the
    // note counter (which then advances) and its envelope in attack; the caller sets up the rest.
    std::uint64_t note_on(NoteId id) {
        refresh();
        for (V& v : voices_) {
            if (v.busy && v.note_id == id) {
                reset_voice(v);
                break;
            }
        }
        std::uint64_t index = first_free();
        if (index == voices_.size()) {
            index = oldest_to_steal();
            reset_voice(voices_[index]);
        }
        V& v = voices_[index];
        v.busy = true;
        v.note_id = id;
        v.started = true;
        v.age = note_counter_;
        note_counter_ += 1;
        v.envelope.stage = AdsrStage::attack;
        return index;
    }

    // The first busy voice playing `id`: freed when its envelope has ended, released when it
    // is in attack, decay or sustain, left alone when it already releases.
    void note_off(NoteId id) {
        for (V& v : voices_) {
            if (!v.busy || v.note_id != id) continue;
            switch (v.envelope.stage) {
                case AdsrStage::idle:
                    v.busy = false;
                    v.started = false;
                    break;
                case AdsrStage::attack:
                case AdsrStage::decay:
                case AdsrStage::sustain:
                    v.envelope.stage = AdsrStage::release;
                    if constexpr (requires { v.on_release(); }) v.on_release();
                    break;
                case AdsrStage::release: break;
            }
            return;
        }
    }

    // Every voice idle at level 0 and free; the note counter stays.
    void reset() {
        for (V& v : voices_) reset_voice(v);
    }

private:
    static void reset_voice(V& v) {
        v.envelope.reset();
        v.busy = false;
        v.started = false;
        if constexpr (requires { v.on_reset(); }) v.on_reset();
    }

    std::uint64_t first_free() const {
        for (std::uint64_t i = 0; i < voices_.size(); ++i)
            if (!voices_[i].busy) return i;
        return voices_.size();
    }

    // With every voice busy: the releasing voice with the smallest age, else the voice in
    // attack, decay or sustain with the smallest age; ties go to the earlier voice.
    std::uint64_t oldest_to_steal() const {
        const std::uint64_t none = voices_.size();
        std::uint64_t releasing = none;
        std::uint64_t holding = none;
        for (std::uint64_t i = 0; i < voices_.size(); ++i) {
            const V& v = voices_[i];
            if (!v.started) detail::fatal_busy_voice_without_age(i);
            std::uint64_t& best = v.envelope.stage == AdsrStage::release ? releasing : holding;
            if (best == none || v.age < voices_[best].age) best = i;
        }
        return releasing != none ? releasing : holding;
    }

    std::vector<V> voices_;
    AudioBuffer scratch_;
    std::uint64_t note_counter_ = 0;
};

}  // namespace dravel
