/*
 * Tells which core inputs and outputs a clip core declares by testing which variant alternative it
 * holds and comparing the id's text. Only a notes core gets the input "bpm". The output "output"
 * exists for notes and audio cores, and an audio core's data type comes from its registered
 * asset's channel layout.
 */
#include "src/document/clip/core/core_declarations.hpp"

#include <variant>

#include "support/fatal.hpp"

namespace kalvo::document {

std::optional<InputDecl> core_input_declaration(const AnyClipCore& core, const CoreInputId& id) {
    if (std::holds_alternative<NotesCore>(core.value) && id.view() == "bpm")
        return bpm_input_decl();
    return std::nullopt;
}

std::optional<OutputDecl> core_output_declaration(const AnyClipCore& core, const OutputId& id,
                                                  const AssetRegistry& assets) {
    if (id.view() != "output") return std::nullopt;
    if (std::holds_alternative<NotesCore>(core.value)) return OutputDecl{"Notes", DataType::Notes};
    const auto* audio = std::get_if<AudioCore>(&core.value);
    if (audio == nullptr) return std::nullopt;
    const auto entry = assets.entries.find(audio->asset);
    // A missing asset ends the program rather than yielding an empty answer, because an audio
    // core's asset must be registered.
    if (entry == assets.entries.end()) support::fatal("the asset is in the registry");
    // std::get throws if the entry's kind is not audio metadata. Any layout other than stereo
    // gives mono audio.
    const auto& meta = std::get<AudioAssetMeta>(entry->second.kind);
    return OutputDecl{"Output", meta.channel_layout == dravel::ChannelCount::Stereo
                                    ? DataType::StereoAudio
                                    : DataType::MonoAudio};
}

}  // namespace kalvo::document
