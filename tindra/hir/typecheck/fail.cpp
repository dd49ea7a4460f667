/*
 * Fail builds a TypecheckError through chained calls. The constructor sets the code. number, type,
 * atom and element append to their lists in call order, while scalar and name replace a single
 * field. error returns a copy of the built error.
 */
#include "tindra/hir/typecheck/rules.hpp"

namespace tindra::typecheck_detail {

Fail::Fail(std::uint16_t code) { error_.code = code; }

Fail& Fail::number(std::uint64_t n) {
    error_.numbers.push_back(n);
    return *this;
}

Fail& Fail::type(ValueType type) {
    error_.types.push_back(std::move(type));
    return *this;
}

Fail& Fail::atom(AtomType atom) {
    error_.atoms.push_back(atom);
    return *this;
}

Fail& Fail::element(PrimitiveType element) {
    error_.elements.push_back(element);
    return *this;
}

Fail& Fail::scalar(ScalarValue value) {
    error_.scalar = value;
    return *this;
}

Fail& Fail::name(std::string_view name) {
    error_.name = name;
    return *this;
}

TypecheckError Fail::error() const { return error_; }

}  // namespace tindra::typecheck_detail
