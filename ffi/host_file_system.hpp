// The host's own files behind a `DocumentFileSystem`, and the wrapper that tells the host when the
// library no longer holds any of its bytes or files.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "kalvo/kalvo.h"
#include "support/io/document_file_system.hpp"

namespace kalvo::ffi {

// A stream over one file the host opened. Reads and seeks go to the host's callbacks; a negative
// answer, or a read that claims more bytes than were asked for, fails with kind other ("host
// read failed", "host seek failed"). Its length is the size the host's open reported.
// Destroying it calls the host's close once.
class HostFileStream final : public support::FileStream {
public:
    HostFileStream(const kalvo_host_fs& callbacks, void* user, void* handle, std::uint64_t size)
        : callbacks_(callbacks), user_(user), handle_(handle), size_(size) {}
    ~HostFileStream() override;
    HostFileStream(const HostFileStream&) = delete;
    HostFileStream& operator=(const HostFileStream&) = delete;

    std::expected<std::size_t, support::IoError> read(std::span<std::uint8_t> buffer) override;
    bool seekable() const override { return true; }
    std::expected<std::uint64_t, support::IoError> seek(support::SeekFrom from,
                                                        std::int64_t offset) override;
    std::expected<std::uint64_t, support::IoError> length() override { return size_; }

private:
    kalvo_host_fs callbacks_;
    void* user_;
    void* handle_;
    std::uint64_t size_;
};

// The host's four file callbacks and its user pointer. Paths go to the host exactly as asked
// for, NUL-terminated; one that holds a NUL byte fails with kind invalid input and "path NUL:
// byte {position of the first NUL, from 0}", and then one that holds ':' with "path escapes
// root: {path}" (`support::holds_colon`), before the host is called. The host's open answering
// KALVO_ERROR_NOT_FOUND is kind not found without a message; any other refusal is "host open
// failed: {short name of the code}"; KALVO_OK without a handle is "host open returned Ok but left
// out_handle NULL". The callbacks may be called from several threads at once, for different files.
class HostFileSystem final : public support::DocumentFileSystem {
public:
    HostFileSystem(const kalvo_host_fs& callbacks, void* user)
        : callbacks_(callbacks), user_(user) {}

    std::expected<std::unique_ptr<support::FileStream>, support::IoError> open_file(
        std::string_view name) override;

private:
    kalvo_host_fs callbacks_;
    void* user_;
};

// Calls the host's release callback once, when the last holder lets go of it.
class HostReleaseGuard {
public:
    HostReleaseGuard(kalvo_release_callback release, void* user) : release_(release), user_(user) {}
    ~HostReleaseGuard() { release_(user_); }
    HostReleaseGuard(const HostReleaseGuard&) = delete;
    HostReleaseGuard& operator=(const HostReleaseGuard&) = delete;

private:
    kalvo_release_callback release_;
    void* user_;
};

// A stream that holds the release guard beside the stream it forwards to. The inner stream goes
// first, so the host's close runs before a release that this stream's end sets off.
class ReleasingFileStream final : public support::FileStream {
public:
    ReleasingFileStream(std::unique_ptr<support::FileStream> inner,
                        std::shared_ptr<HostReleaseGuard> guard)
        : guard_(std::move(guard)), inner_(std::move(inner)) {}

    std::expected<std::size_t, support::IoError> read(std::span<std::uint8_t> buffer) override {
        return inner_->read(buffer);
    }
    bool seekable() const override { return inner_->seekable(); }
    std::expected<std::uint64_t, support::IoError> seek(support::SeekFrom from,
                                                        std::int64_t offset) override {
        return inner_->seek(from, offset);
    }
    std::expected<std::uint64_t, support::IoError> length() override { return inner_->length(); }

private:
    // Members end in reverse order: the inner stream before the guard.
    std::shared_ptr<HostReleaseGuard> guard_;
    std::unique_ptr<support::FileStream> inner_;
};

// A file system whose streams and itself hold the release guard: the host's release runs once,
// after the last of them is gone, on the thread that lets go of it.
class ReleasingFileSystem final : public support::DocumentFileSystem {
public:
    ReleasingFileSystem(std::shared_ptr<support::DocumentFileSystem> inner,
                        std::shared_ptr<HostReleaseGuard> guard)
        : guard_(std::move(guard)), inner_(std::move(inner)) {}

    std::expected<std::unique_ptr<support::FileStream>, support::IoError> open_file(
        std::string_view name) override;

private:
    std::shared_ptr<HostReleaseGuard> guard_;
    std::shared_ptr<support::DocumentFileSystem> inner_;
};

}  // namespace kalvo::ffi
