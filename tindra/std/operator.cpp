/*
 * Out-of-line guards of the operator set: the check made when an engine operator is wrapped, and
 * the stops of the two accessors when asked for the wrong kind of member, each ending in
 * support::fatal with a message naming the indices or operators.
 */
#include "tindra/std/operator.hpp"

#include "support/fatal.hpp"

namespace tindra {

// Rejects a null object and any index outside standard_operator_count..operator_set_size − 1, so
// that Operator::index can take the engine's own index as its answer.
op::Engine::Engine(std::unique_ptr<EngineOperator> engine) : engine_(std::move(engine)) {
    if (engine_ == nullptr) support::fatal("an engine operator needs its object");
    const std::uint8_t index = index_value(engine_->index());
    if (index < standard_operator_count || index >= operator_set_size) {
        support::fatal("an engine operator has an index in {}..={}, not {}",
                       standard_operator_count, operator_set_size - 1, index);
    }
}

// Returns only when the variant holds op::Engine; a standard member stops with its name.
const EngineOperator& Operator::engine() const {
    if (const op::Engine* engine = std::get_if<op::Engine>(&value_)) return engine->get();
    support::fatal("{} is a standard operator, not an engine operator", operator_name(index()));
}

// The cold path of Operator::get, out of line so the inline accessor stays small.
void Operator::fail_member(OperatorIndex expected) const {
    support::fatal("expected the {} operator, got {}", operator_name(expected),
                   operator_name(index()));
}

}  // namespace tindra
