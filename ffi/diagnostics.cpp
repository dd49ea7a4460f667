/*
 * Converts document issues into the host's C diagnostics and passes each one to the diagnostic
 * callback in turn, with its code, severity, message and the path of ids of what it concerns.
 * deliver_diagnostics first scans the document's assets through the file system and media layer,
 * then collects the issues with those scans and hands them to deliver_issues. Each code comes from
 * a table indexed by issue kind, except for dangling sources, which are told apart by the kind of
 * source.
 */
#include "ffi/diagnostics.hpp"

#include <array>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "ffi/api.hpp"
#include "src/document/issues/collect.hpp"
#include "src/document/target_declaration.hpp"
#include "support/fatal.hpp"

namespace kalvo::ffi {
namespace {

using document::DocumentIssue;

constexpr std::uint32_t warning = KALVO_SEVERITY_WARNING;
constexpr std::uint32_t error = KALVO_SEVERITY_ERROR;

// By issue kind; kind 3 (a dangling source) is decided by its source.
constexpr std::array<DiagnosticCode, document::document_issue_kind_count> codes_by_kind = {{
    {KALVO_DIAGNOSTIC_DANGLING_INSTANCE_REF, error},
    {KALVO_DIAGNOSTIC_TREE_PLACES_MISSING_CLIP, error},
    {KALVO_DIAGNOSTIC_CHANNEL_TYPE, error},
    {KALVO_DIAGNOSTIC_DANGLING_MODULATOR_SOURCE, error},
    {KALVO_DIAGNOSTIC_DANGLING_CHANNEL_SOURCE, error},
    {KALVO_DIAGNOSTIC_MIXER_SEND_CYCLE, error},
    {KALVO_DIAGNOSTIC_CHANNEL_INPUT_TYPE_MISMATCH, error},
    {KALVO_DIAGNOSTIC_MISSING_ASSET, error},
    {KALVO_DIAGNOSTIC_CLIP_RANGE_PAST_ASSET_END, error},
    {KALVO_DIAGNOSTIC_ASSET_FILE_MISSING, error},
    {KALVO_DIAGNOSTIC_ASSET_FILE_UNOPENABLE, error},
    {KALVO_DIAGNOSTIC_ASSET_FILE_UNREADABLE, error},
    {KALVO_DIAGNOSTIC_ASSET_IMPORT_MISMATCH, error},
    {KALVO_DIAGNOSTIC_ASSET_FILE_CHANGED, error},
    {KALVO_DIAGNOSTIC_DEPENDENCY_CYCLE, error},
    {KALVO_DIAGNOSTIC_DEPENDS_ON_BROKEN_CLIPS, error},
    {KALVO_DIAGNOSTIC_PUBLIC_CLIP_UNNAMED, warning},
    {KALVO_DIAGNOSTIC_PUBLIC_CLIP_OUTPUTS_NOTES, warning},
    {KALVO_DIAGNOSTIC_BASE_OUTSIDE_INPUT_RANGE, warning},
    {KALVO_DIAGNOSTIC_STORED_VALUE_OUT_OF_RANGE, warning},
    {KALVO_DIAGNOSTIC_SOURCE_TYPE_MISMATCH, error},
    {KALVO_DIAGNOSTIC_MAPPING_SHAPE_MISMATCH, error},
    {KALVO_DIAGNOSTIC_STORED_VALUE_KIND_MISMATCH, error},
    {KALVO_DIAGNOSTIC_INPUT_VALUE_MISSING, warning},
    {KALVO_DIAGNOSTIC_INPUT_RANGE_NOT_FINITE, warning},
    {KALVO_DIAGNOSTIC_INSTANCE_CHAIN_TOO_DEEP, error},
    {KALVO_DIAGNOSTIC_TOO_MANY_CHOICE_OPTIONS, error},
    {KALVO_DIAGNOSTIC_VOICE_STATE_TOO_LARGE, error},
}};

// Appends the raw 16 bytes of the uuid, because the host reads the path back in 16-byte steps.
void append_id(std::vector<std::uint8_t>& ids, const support::Uuid& id) {
    ids.insert(ids.end(), id.bytes.begin(), id.bytes.end());
}

// The subject's ids, outermost first, 16 bytes each.
std::vector<std::uint8_t> subject_ids(const document::IssueSubject& subject) {
    using Subject = document::IssueSubject;
    std::vector<std::uint8_t> ids;
    if (const auto* clip = std::get_if<Subject::Clip>(&subject.value)) {
        append_id(ids, clip->clip.uuid);
    } else if (const auto* clips = std::get_if<Subject::Clips>(&subject.value)) {
        // A Clips subject gives one id per clip, in order; an empty list gives no bytes, which is
        // delivered as a null id path.
        for (const document::ClipId id : clips->clips) append_id(ids, id.uuid);
    } else if (const auto* instance = std::get_if<Subject::Instance>(&subject.value)) {
        append_id(ids, instance->clip.uuid);
        append_id(ids, instance->instance.uuid);
    } else if (const auto* channel = std::get_if<Subject::Channel>(&subject.value)) {
        append_id(ids, channel->clip.uuid);
        append_id(ids, channel->channel.uuid);
    } else {
        // A step gives the deepest path, clip then channel then step: 48 bytes, which the delivery
        // counts as 3 ids.
        const auto& step = std::get<Subject::Step>(subject.value);
        append_id(ids, step.clip.uuid);
        append_id(ids, step.channel.uuid);
        append_id(ids, step.step.uuid);
    }
    return ids;
}

}  // namespace

// A dangling source is decided before the table lookup, as a modulator or an input, and any other
// source ends the process through support::fatal. Every other issue uses issue.kind() directly as
// the table index, so the table's entries must follow the order of the issue kinds.
DiagnosticCode diagnostic_code(const DocumentIssue& issue) {
    if (const auto* dangling = std::get_if<DocumentIssue::DanglingSource>(&issue.value)) {
        if (std::holds_alternative<document::SourceRef::Modulator>(dangling->source.value))
            return {KALVO_DIAGNOSTIC_DANGLING_MODULATOR_SOURCE, error};
        if (std::holds_alternative<document::SourceRef::Input>(dangling->source.value))
            return {KALVO_DIAGNOSTIC_DANGLING_INPUT_SOURCE, error};
        support::fatal("every clip has every context source");
    }
    return codes_by_kind[issue.kind()];
}

void deliver_issues(const kalvo_api& api, const document::Document& document,
                    const std::vector<DocumentIssue>& issues) {
    const document::ClipLookups lookups(document);  // each clip indexed once for every text
    for (const DocumentIssue& issue : issues) {
        const DiagnosticCode code = diagnostic_code(issue);
        // With diagnostic_level 3, warnings are skipped; errors are delivered at every level.
        if (code.severity == warning && api.diagnostic_level == 3) continue;
        std::string message = document::document_issue_text(issue, lookups);
        // A message holding a NUL byte is sent empty, because the C string would otherwise be cut
        // at that byte.
        if (message.find('\0') != std::string::npos) message.clear();
        const std::vector<std::uint8_t> ids = subject_ids(document::document_issue_subject(issue));
        kalvo_diagnostic diagnostic{};
        diagnostic.size = sizeof(kalvo_diagnostic);
        diagnostic.severity = code.severity;
        diagnostic.code = code.code;
        // The message and the id buffer belong to this iteration and stay valid only during the
        // callback, so a host that keeps them must copy them.
        diagnostic.message = message.c_str();
        diagnostic.id_path = ids.empty() ? nullptr : ids.data();
        // The length counts ids, not bytes: 48 bytes give 3.
        diagnostic.id_path_length = ids.size() / 16;
        api.diagnostic_callback(&diagnostic, api.diagnostic_user);
    }
}

// The scans are made before collecting and are passed to the collection, so the collected issues
// can draw on the state of the asset files.
void deliver_diagnostics(const kalvo_api& api, const document::Document& document,
                         support::DocumentFileSystem& files, const dravel::MediaLayer& media) {
    document::AssetScans scans;
    document::scan_assets(scans, document.assets, files, media);
    deliver_issues(api, document, document::collect_document_issues(document, &scans));
}

}  // namespace kalvo::ffi
