/*
 * Builds StorageError values for open and parse failures, and writes every StorageError
 * alternative and both reason enums through support::DebugFormatter. The StorageError overload
 * visits the error's variant with ErrorFields, which writes one record named after the held
 * alternative, lists its fields in a fixed order and closes it. The reason enums are written as
 * their bare enumerator names, and ErrorFields passes them on as the reason field.
 */
#include "src/document/storage/storage_error.hpp"

#include "support/debug.hpp"

namespace kalvo::document {

// The file name is copied into an owned string, so the error stays valid after the caller's view
// is gone; the I/O error is moved in.
StorageError storage_error_for_open(std::string_view file, support::IoError error) {
    return StorageError{StorageError::Open{std::string(file), std::move(error)}};
}

StorageError storage_error_for_parse(std::string_view file, support::json::ReadError error) {
    return StorageError{StorageError::Parse{std::string(file), std::move(error)}};
}

// Any value other than Missing is written as Repeated, including a value outside the enum.
void debug_fmt(support::DebugFormatter& f, NamedInstanceReason reason) {
    f.write(reason == NamedInstanceReason::Missing ? "Missing" : "Repeated");
}

// A value outside the three enumerators writes nothing, because the switch has no default.
void debug_fmt(support::DebugFormatter& f, ContextValueReason reason) {
    switch (reason) {
        case ContextValueReason::NotDecimal: f.write("NotDecimal"); return;
        case ContextValueReason::OutOfRange: f.write("OutOfRange"); return;
        case ContextValueReason::Missing: f.write("Missing"); return;
    }
}

namespace {

// Holds the formatter by reference, so it must not outlive the call that builds it. It has one
// overload per StorageError alternative, and each one calls finish on its record.
struct ErrorFields {
    support::DebugFormatter& f;
    using E = StorageError;

    void operator()(const E::Open& e) const {
        f.record("Open").field("file", e.file).field("error", e.error).finish();
    }
    void operator()(const E::Parse& e) const {
        f.record("Parse").field("file", e.file).field("error", e.error).finish();
    }
    void operator()(const E::NewerVersion& e) const {
        f.record("NewerVersion").field("found", e.found).field("newest", e.newest).finish();
    }
    void operator()(const E::MissingVersion& e) const {
        f.record("MissingVersion").field("newest", e.newest).finish();
    }
    void operator()(const E::Tree& e) const { f.record("Tree").field("error", e.error).finish(); }
    void operator()(const E::NamedInstanceError& e) const {
        f.record("NamedInstanceError")
            .field("reason", e.reason)
            .field("clip", e.clip)
            .field("instance", e.instance)
            .finish();
    }
    void operator()(const E::InputModulatorParam& e) const {
        f.record("InputModulatorParam")
            .field("clip", e.clip)
            .field("modulator", e.modulator)
            .field("param", e.param)
            .finish();
    }
    void operator()(const E::ModulatorChannel& e) const {
        f.record("ModulatorChannel").field("clip", e.clip).field("channel", e.channel).finish();
    }
    void operator()(const E::BadContentHash& e) const {
        f.record("BadContentHash")
            .field("content_hash", e.content_hash)
            .field("asset", e.asset)
            .finish();
    }
    void operator()(const E::AssetSampleRateZero& e) const {
        f.record("AssetSampleRateZero").field("path", e.path).field("asset", e.asset).finish();
    }
    void operator()(const E::AssetDurationUnknown& e) const {
        f.record("AssetDurationUnknown").field("path", e.path).field("asset", e.asset).finish();
    }
    void operator()(const E::AssetDurationZero& e) const {
        f.record("AssetDurationZero").field("path", e.path).field("asset", e.asset).finish();
    }
    void operator()(const E::AssetChannelCount& e) const {
        f.record("AssetChannelCount")
            .field("path", e.path)
            .field("asset", e.asset)
            .field("channels", e.channels)
            .finish();
    }
    // All six fields are written whatever the reason is, so even a Missing value still prints
    // expected, found, value, min and max.
    void operator()(const E::ContextValueError& e) const {
        f.record("ContextValueError")
            .field("reason", e.reason)
            .field("expected", e.expected)
            .field("found", e.found)
            .field("value", e.value)
            .field("min", e.min)
            .field("max", e.max)
            .finish();
    }
};

}  // namespace

// std::visit picks the ErrorFields overload that matches the held alternative, so an alternative
// without an overload fails to compile.
void debug_fmt(support::DebugFormatter& f, const StorageError& error) {
    std::visit(ErrorFields{f}, error.value);
}

}  // namespace kalvo::document
