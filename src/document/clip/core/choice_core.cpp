#include "src/document/clip/core/choice_core.hpp"

namespace kalvo::document {

bool choice_selection_fits(std::uint64_t option_count) {
    return option_count <= max_choice_options;
}

}  // namespace kalvo::document
