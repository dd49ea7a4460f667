// The open block, operands, single values and wire lists, and the values of variables.
#include "support/fatal.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/hir/ty/wiring.hpp"
#include "tindra/lower/lower.hpp"

namespace tindra {

namespace {

void append_leaves(const ShapedValue& value, std::vector<ValueId>& out) {
    switch (value.kind()) {
        case ShapedValue::Kind::Single: out.push_back(value.single_id()); return;
        case ShapedValue::Kind::Flat:
            out.insert(out.end(), value.flat_ids().begin(), value.flat_ids().end());
            return;
        case ShapedValue::Kind::Tuple:
            for (const ShapedValue& child : value.children()) append_leaves(child, out);
            return;
    }
}

[[noreturn]] void fail_unbound() { support::fatal("typecheck rejects undefined variables"); }

}  // namespace

std::vector<ValueId> shaped_leaves(const ShapedValue& value) {
    std::vector<ValueId> out;
    append_leaves(value, out);
    return out;
}

const Expr& FunctionLowering::expr_at(ExprId id) const {
    const std::vector<Expr>& exprs = function().exprs;
    if (id.value >= exprs.size()) support::fatal("typecheck validates every ExprId");
    return exprs[id.value];
}

const Variable& FunctionLowering::variable_at(VarId id) const {
    support::check_index(id.value, function().variables.size());
    return function().variables[id.value];
}

const ShapedValue& FunctionLowering::bound_value(VarId id) const {
    const auto found = variable_values.find(id);
    if (found == variable_values.end()) fail_unbound();
    return found->second;
}

void FunctionLowering::start_block(BlockId id, std::string_view base) {
    current_ = id;
    name_ = unique_block_name(base);
    params_.clear();
    pending_.clear();
}

std::vector<ValueId> FunctionLowering::new_block_params(std::span<const Wire> wires) {
    std::vector<ValueId> ids;
    ids.reserve(wires.size());
    for (const Wire& wire : wires) {
        ids.push_back(builder.new_value(wire));
        params_.push_back(ids.back());
    }
    return ids;
}

LowerStatus FunctionLowering::finish_block(Terminator terminator) {
    MirBlock block{std::move(params_), std::move(pending_), std::move(name_),
                   std::move(terminator)};
    params_.clear();
    pending_.clear();
    name_.reset();
    if (auto defined = builder.define_block(current_, std::move(block)); !defined) {
        return std::unexpected(LowerError{defined.error()});
    }
    return {};
}

MirOperand FunctionLowering::lower_operand(ExprId id, Timing timing) {
    const Expr& e = expr_at(id);
    switch (e.kind()) {
        case ExprKind::Var: {
            const ShapedValue& value = bound_value(e.get_if<expr::Var>()->var);
            if (value.kind() != ShapedValue::Kind::Single) {
                support::fatal("typecheck guarantees single-value context has a single binding");
            }
            return MirOperand::value(value.single_id());
        }
        case ExprKind::Literal:
            if (timing == Timing::Event) support::fatal("{}", guard_text::literal_fill);
            return mir_operand::Literal{element_vec_clone(e.get_if<expr::Literal>()->value),
                                        timing};
        case ExprKind::SegmentLength: return mir_operand::SegmentLength{};
        case ExprKind::SampleRate:
            if (timing == Timing::Event) support::fatal("{}", guard_text::literal_fill);
            return mir_operand::SampleRate{timing};
        case ExprKind::EmptyEvent:
            return mir_operand::EmptyEvent{event_wire(e.get_if<expr::EmptyEvent>()->ty)};
        case ExprKind::Param: return mir_operand::Parameter{e.get_if<expr::Param>()->key};
        case ExprKind::Project: {
            const auto& project = *e.get_if<expr::Project>();
            const ShapedValue element = lower_projection(project.base, project.index);
            if (element.kind() != ShapedValue::Kind::Single) {
                support::fatal("typecheck guarantees an atom-field projection operand");
            }
            return MirOperand::value(element.single_id());
        }
        default:
            support::fatal(
                "typecheck rejects complex expressions in operand position; let-bind first");
    }
}

ShapedValue FunctionLowering::lower_projection(ExprId base, std::uint64_t index) {
    // Down the chain to its variable, then up again by reference, one element per step: a chain
    // costs its length, and only the element it ends at is copied.
    std::vector<std::uint64_t> indices{index};
    const expr::Var* root = nullptr;
    for (ExprId at = base; root == nullptr;) {
        const Expr& e = expr_at(at);
        if (const auto* var = e.get_if<expr::Var>()) {
            root = var;
        } else if (const auto* project = e.get_if<expr::Project>()) {
            indices.push_back(project->index);
            at = project->base;
        } else {
            support::fatal("typecheck restricts projection operands to Var/Project chains");
        }
    }
    const ShapedValue* value = &bound_value(root->var);
    for (auto step = indices.rbegin(); step != indices.rend(); ++step) {
        if (value->kind() != ShapedValue::Kind::Tuple) {
            support::fatal("typecheck guarantees a tuple operand for projection");
        }
        const std::vector<ShapedValue>& elements = value->children();
        if (*step >= elements.size()) support::fatal("typecheck bounds-checks projection");
        value = &elements[*step];
    }
    return *value;
}

namespace {

bool is_simple(ExprKind kind) {
    switch (kind) {
        case ExprKind::Var:
        case ExprKind::Literal:
        case ExprKind::SegmentLength:
        case ExprKind::SampleRate:
        case ExprKind::EmptyEvent:
        case ExprKind::Param: return true;
        default: return false;
    }
}

}  // namespace

LowerResult<MirOperand> FunctionLowering::lower_single(ExprId id, const ValueType& type) {
    if (is_simple(expr_at(id).kind())) return lower_operand(id, type.timing);
    LowerResult<ShapedValue> value = lower_expr(id, std::span(&type, 1));
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->kind() != ShapedValue::Kind::Single) {
        support::fatal("typecheck guarantees single-value context has a single binding");
    }
    return MirOperand::value(value->single_id());
}

LowerResult<std::vector<MirOperand>> FunctionLowering::lower_wires(ExprId id,
                                                                   const ValueType& type) {
    std::vector<MirOperand> operands;
    if (expr_at(id).kind() == ExprKind::EmptyEvent) {
        operands.push_back(lower_operand(id, type.timing));
        return operands;
    }
    LowerResult<ShapedValue> value = lower_expr(id, std::span(&type, 1));
    if (!value) return std::unexpected(std::move(value.error()));
    const std::vector<ValueId> leaves = shaped_leaves(*value);
    if (leaves.size() != wire_layout(type).size()) {
        support::fatal("the shaped value's leaf count must match the wire layout");
    }
    operands.reserve(leaves.size());
    for (const ValueId leaf : leaves) operands.push_back(MirOperand::value(leaf));
    return operands;
}

std::vector<ValueId> FunctionLowering::var_values(std::span<const VarId> vars) const {
    std::vector<ValueId> out;
    for (const VarId var : vars) append_leaves(bound_value(var), out);
    return out;
}

std::vector<MirOperand> FunctionLowering::var_operands(std::span<const VarId> vars) const {
    std::vector<MirOperand> out;
    for (const ValueId id : var_values(vars)) out.push_back(MirOperand::value(id));
    return out;
}

std::vector<Wire> FunctionLowering::var_wire_types(std::span<const VarId> vars) const {
    std::vector<Wire> out;
    for (const VarId var : vars) {
        std::vector<Wire> wires = wire_layout(variable_at(var).ty);
        out.insert(out.end(), std::make_move_iterator(wires.begin()),
                   std::make_move_iterator(wires.end()));
    }
    return out;
}

void FunctionLowering::rebind_vars(std::span<const VarId> vars, std::span<const ValueId> values) {
    std::uint64_t p = 0;
    for (const VarId var : vars) {
        const Variable& variable = variable_at(var);
        const WireLayout layout = type_layout(variable.ty);
        const std::uint64_t n = layout.wires.size();
        support::check_span(p, n, values.size());
        const std::span<const ValueId> slice = values.subspan(p, n);
        for (const ValueId id : slice) builder.name_value(id, variable.name, std::nullopt);
        bind(var, shape_values(layout, slice));
        p += n;
    }
    support::check_eq(p, values.size(), "reseat consumes every assigned phi wire");
}

std::vector<VarId> FunctionLowering::bound_among(std::span<const VarId> assigned) const {
    std::vector<VarId> out;
    for (const VarId var : assigned) {
        if (variable_values.contains(var)) out.push_back(var);
    }
    return out;
}

void FunctionLowering::bind(VarId var, ShapedValue value) {
    if (!scopes_.empty()) {
        const auto found = variable_values.find(var);
        replaced_.emplace_back(var, found == variable_values.end()
                                        ? std::nullopt
                                        : std::optional<ShapedValue>(found->second));
    }
    variable_values.insert_or_assign(var, std::move(value));
}

std::size_t FunctionLowering::open_scope() {
    scopes_.push_back(replaced_.size());
    return scopes_.size() - 1;
}

void FunctionLowering::close_scope(std::size_t scope) {
    support::check_eq(scope + 1, scopes_.size(), "scopes close innermost first");
    const std::size_t start = scopes_.back();
    scopes_.pop_back();
    // Latest first, so that a variable bound twice in the scope ends with its value from before.
    while (replaced_.size() > start) {
        auto& [var, before] = replaced_.back();
        if (before) {
            variable_values.insert_or_assign(var, std::move(*before));
        } else {
            variable_values.erase(var);
        }
        replaced_.pop_back();
    }
}

}  // namespace tindra
