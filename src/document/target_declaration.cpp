#include "src/document/target_declaration.hpp"

#include <algorithm>

#include "src/document/clip/core/core_ids.hpp"

namespace kalvo::document {
namespace {

bool declares(const Document&, const Clip& clip, const InputPath::CoreInput& target) {
    const std::vector<CoreInputId> ids = core_input_ids(clip.core);
    return std::find(ids.begin(), ids.end(), target.id) != ids.end();
}

bool declares(const Document& document, const Clip& clip, const InputPath::InstanceInput& target) {
    const auto instance = clip.instances.find(target.instance);
    if (instance == clip.instances.end()) return false;
    const auto played = document.clips.find(instance->second.clip);
    return played != document.clips.end() && played->second.inputs.contains(target.input);
}

bool declares(const Document&, const Clip& clip, const InputPath::InstanceContext& target) {
    return clip.instances.contains(target.instance);
}

bool declares(const Document&, const Clip& clip, const InputPath::DeviceParam& target) {
    const auto channel = clip.mixer.channels.find(target.path.channel);
    if (channel == clip.mixer.channels.end()) return false;
    const auto& steps = channel->second.steps;
    const auto step = std::find_if(steps.begin(), steps.end(),
                                   [&](const Step& s) { return s.id == target.path.step; });
    if (step == steps.end()) return false;
    const auto* device = std::get_if<Step::DeviceStep>(&step->kind);
    if (device == nullptr) return false;
    const auto keys = device_param_keys(device->device.kind());
    return std::find(keys.begin(), keys.end(), target.path.param) != keys.end();
}

bool declares(const Document&, const Clip& clip, const InputPath::ModulatorParam& target) {
    const auto modulator = clip.modulators.find(target.modulator);
    if (modulator == clip.modulators.end()) return false;
    if (target.param.view() == "bipolar") return true;
    return target.param.view() == "frequency" &&
           std::holds_alternative<ClipModulator::Lfo>(modulator->second.content);
}

}  // namespace

bool input_path_declaration(const Document& document, const Clip& clip, const InputPath& target) {
    return std::visit([&](const auto& path) { return declares(document, clip, path); },
                      target.value);
}

}  // namespace kalvo::document
