// What the two sides of a stream lane share: the request records of the command ring, the
// status words and the last error.
//
// The worker publishes `written_before` before `ack` (release); the render side loads `ack`
// (acquire) before `written_before` and the sample ring. Sequence numbers are compared on 32
// bits with wrap-around.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "dravel/io/format/asset_format.hpp"
#include "dravel/io/format/media.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/stream/resample_stream.hpp"
#include "support/display.hpp"
#include "support/io/io_error.hpp"
#include "support/uuid.hpp"

namespace dravel {

inline constexpr std::uint64_t lane_ring_samples = 24576;
inline constexpr std::uint64_t lane_command_slots = 8;
inline constexpr std::uint64_t lane_pass_frames = 4096;

// One slot of a lane's command ring, written by the render thread and read by the worker.
struct LaneRequest {
    support::Uuid asset;        // bytes 0-15: the asset to stream, its 16 bytes as held
    std::uint64_t start_frame;  // bytes 16-23: the first engine-rate frame to stream
    std::uint32_t seq;          // bytes 24-27: the lane's request sequence number
    std::uint32_t padding;      // bytes 28-31: not read
};
static_assert(sizeof(LaneRequest) == 32);
static_assert(offsetof(LaneRequest, start_frame) == 16);
static_assert(offsetof(LaneRequest, seq) == 24);

// The fields of an acknowledgement word.
inline constexpr std::uint64_t ack_ended = 1ull << 40;   // every frame of the source was written
inline constexpr std::uint64_t ack_failed = 1ull << 41;  // the request failed; see the error
inline constexpr std::uint64_t stop_flag = 1ull << 32;   // set in every stop word

inline std::uint32_t ack_seq(std::uint64_t ack) { return static_cast<std::uint32_t>(ack); }
inline std::uint64_t ack_channels(std::uint64_t ack) { return (ack >> 32) & 0xFF; }

// Whether sequence number b is newer than a: (b − a) read as a signed 32-bit number is ≥ 1.
inline bool seq_newer(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(b - a) >= 1;
}

// Why a lane's request or its streaming failed.
struct LaneError {
    std::variant<std::string, support::IoError, MediaError, AssetFormatMismatch,
                 ResampleStreamError, FormatReadError>
        cause;
    bool operator==(const LaneError&) const = default;
};

std::string display_text(const LaneError& error);

// Shared by both sides of one lane.
struct LaneStatus {
    std::atomic<std::uint64_t> written_before{0};
    std::atomic<std::uint64_t> ack{0};
    std::atomic<std::uint64_t> stop{0};

    // The lane's last failure, for the control side to read.
    std::optional<LaneError> error() const {
        std::lock_guard lock(error_mutex_);
        return error_;
    }
    void set_error(std::optional<LaneError> error) {
        std::lock_guard lock(error_mutex_);
        error_ = std::move(error);
    }

private:
    mutable std::mutex error_mutex_;
    std::optional<LaneError> error_;
};

}  // namespace dravel

SUPPORT_FORMAT_AS_DISPLAY(dravel::LaneError);
