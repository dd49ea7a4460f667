#include "src/document/clip/mixer/mixer.hpp"

#include "support/fatal.hpp"

namespace kalvo::document {

void insert_channel(Mixer& mixer, ChannelId id, MixerChannel channel) {
    if (mixer.channels.insert_or_assign(id, std::move(channel)).second)
        mixer.channel_order.push_back(id);
}

std::size_t append_output(Mixer& mixer, ChannelId id) {
    if (!mixer.channels.contains(id)) support::fatal("a mixer output names a channel of the mixer");
    mixer.outputs.push_back(id);
    return mixer.outputs.size() - 1;
}

}  // namespace kalvo::document
