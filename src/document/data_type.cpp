#include "src/document/data_type.hpp"

namespace kalvo::document {

std::string display_text(DataType type) {
    switch (type) {
        case DataType::MonoAudio: return "mono audio";
        case DataType::StereoAudio: return "stereo audio";
        case DataType::Notes: return "notes";
    }
    return {};
}

}  // namespace kalvo::document
