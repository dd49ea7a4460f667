/*
 * Implements MirFixture and the free helpers that build operands' instructions and terminators.
 * Value and block ids are the next positions in function.values and function.blocks, so ids start
 * at 0 and follow creation order. A block slot stays empty until define fills it, and its name
 * waits in names_, which block() keeps at the same index as the slot.
 */
#include "tindra/mir/testing/mir_fixture.hpp"

namespace tindra::testing {

// Wraps raw numbers as ids without checking them against any function, so tests can name values
// that do not exist.
std::vector<ValueId> value_ids(std::initializer_list<std::uint32_t> numbers) {
    std::vector<ValueId> ids;
    ids.reserve(numbers.size());
    for (const std::uint32_t n : numbers) ids.push_back(ValueId{n});
    return ids;
}

// Builds an Apply from the given operator, arguments and result ids; nothing here checks that they
// agree.
MirInstruction apply(Operator op, std::vector<MirOperand> args, std::vector<ValueId> results) {
    return mir_inst::Apply{std::move(op), std::move(args), std::move(results), 0};
}

Operator add_f32() {
    // The inputs and the output share one Uniform F32 scalar port.
    const AtomPortType port{AtomType::primitive(PrimitiveType::F32), Timing::Uniform};
    return op::Add{ElementWiseSignature{{port, port}, port}};
}

Terminator ret(std::vector<MirOperand> values) { return mir_term::Return{std::move(values)}; }

Terminator jump(BlockId target, std::vector<MirOperand> args) {
    return mir_term::Jump{target, std::move(args)};
}

Terminator branch(MirOperand condition, BlockId then_target, std::vector<MirOperand> then_args,
                  BlockId else_target, std::vector<MirOperand> else_args) {
    return mir_term::Branch{std::move(condition), then_target, std::move(then_args), else_target,
                            std::move(else_args)};
}

Terminator switch_of(MirOperand scrutinee, std::vector<std::pair<std::int32_t, BlockId>> arms,
                     BlockId default_target) {
    // Starts with no arms and no default arguments; each (pattern, target) pair becomes an i32 arm
    // without arguments, in the given order, with duplicates kept.
    mir_term::Switch s{std::move(scrutinee), {}, default_target, {}};
    for (const auto& [pattern, target] : arms) {
        s.arms.push_back(MirSwitchArm{ScalarValue::of<std::int32_t>(pattern), target, {}});
    }
    return s;
}

ValueId MirFixture::param(Wire ty, std::optional<std::string> name) {
    // A parameter is an ordinary value that is also listed in function.params, in call order.
    const ValueId id = value(std::move(ty), std::move(name));
    function.params.push_back(id);
    return id;
}

ValueId MirFixture::value(Wire ty, std::optional<std::string> name) {
    // The id is the value's index, so the third value made gets id 2.
    const auto id = static_cast<ValueId>(function.values.size());
    function.values.push_back(MirValue{std::move(name), std::nullopt, std::move(ty)});
    return id;
}

BlockId MirFixture::block(std::optional<std::string> name) {
    const auto id = static_cast<BlockId>(function.blocks.size());
    // The slot is appended empty, and its name is held in names_ at the same index.
    function.blocks.emplace_back();
    names_.push_back(std::move(name));
    return id;
}

void MirFixture::define(BlockId id, std::vector<ValueId> params,
                        std::vector<MirInstruction> instructions, Terminator terminator) {
    // at() throws for an id past the slots; the name is copied rather than moved, so defining the
    // same block again keeps its name and replaces everything else.
    function.blocks.at(id.value) = MirBlock{std::move(params), std::move(instructions),
                                            names_.at(id.value), std::move(terminator)};
}

}  // namespace tindra::testing
