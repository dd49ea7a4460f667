/*
 * Formats labels for debug output: a Label as a record of its three fields, and a LabelList as the
 * list of its entries.
 */
#include "tindra/data_type/label_list.hpp"

namespace tindra {

void debug_fmt(support::DebugFormatter& f, const Label& label) {
    f.record("Label")
        .field("kind", label.kind)
        .field("id", label.id)
        .field("number", label.number)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const LabelList& labels) {
    f.list().entries(labels.entries()).finish();
}

}  // namespace tindra
