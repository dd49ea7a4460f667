/*
 * Gives each channel data type its display words and the signal-graph value type a channel of it
 * carries. Both audio kinds become stream leaves of F32 lanes, and notes become an event tuple.
 */
#include "src/document/data_type.hpp"

namespace kalvo::document {

std::string display_text(DataType type) {
    switch (type) {
        case DataType::MonoAudio: return "mono audio";
        case DataType::StereoAudio: return "stereo audio";
        case DataType::Notes: return "notes";
    }
    // Reached only by a value outside the three enumerators, such as a byte cast to DataType; the
    // result is then an empty string.
    return {};
}

tindra::ValueType document_type_to_value_type(DataType type) {
    using tindra::AtomType;
    using tindra::PrimitiveType;
    using tindra::TypeTree;
    switch (type) {
        case DataType::MonoAudio:
            return {TypeTree::leaf(AtomType::primitive(PrimitiveType::F32)),
                    tindra::Timing::Stream};
        case DataType::StereoAudio:
            return {TypeTree::leaf(AtomType::vector(PrimitiveType::F32, 2)),
                    tindra::Timing::Stream};
        // Notes break out of the switch so that the event tuple is built once below. Any value
        // outside the enumerators also falls through to that tuple.
        case DataType::Notes: break;
    }
    return {TypeTree::tuple({TypeTree::leaf(AtomType::primitive(PrimitiveType::I32)),
                             TypeTree::leaf(AtomType::primitive(PrimitiveType::I64)),
                             TypeTree::leaf(AtomType::primitive(PrimitiveType::F32)),
                             TypeTree::leaf(AtomType::primitive(PrimitiveType::F32))}),
            tindra::Timing::Event};
}

}  // namespace kalvo::document
