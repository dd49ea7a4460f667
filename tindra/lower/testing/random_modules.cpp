/*
 * Generates random HIR modules for the lowering and optimiser tests. `random_module` builds
 * functions 1 through `shape.functions`, each by its own `Generator`, and all of them share one
 * random engine. A `Generator` starts from four inputs and performs `shape.steps` random steps,
 * each binding new variables into typed pools that later steps draw operands from. Apart from the
 * last function, each then calls the next one under keys 1 and 2 and emits an event per Uniform
 * variable. It finishes with the newest stream, F32 and I32 variables. While an `If` arm is built,
 * `nested_` sends the emitted statements into the arm instead of the function body.
 */
#include "tindra/lower/testing/random_modules.hpp"

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/testing/test_function.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra::testing {
namespace {

using P = PrimitiveType;

const ValueType sf32 = stream(P::F32);

// One function body under construction. Values live in typed pools of variables; a nested block
// (an arm of an `If`) takes its statements and its new variables only while it is built.
class Generator {
public:
    // The engine and the shape are held by reference and must outlive the generator.
    Generator(std::mt19937_64& random, const RandomModuleShape& shape, FunctionId id)
        : random_(random), shape_(shape), id_(id) {}

    // The inputs go into the pools first, so every pool is non-empty before any operand is picked.
    HirFunction build() {
        f32s_.push_back(named_input(t_, uf32_type, "x"));
        f32s_.push_back(named_input(t_, uf32_type, "y"));
        i32s_.push_back(named_input(t_, ui32_type, "m"));
        streams_.push_back(named_input(t_, sf32, "s"));
        // Only a function with a successor declares the callee's signature. The last function
        // makes no calls.
        if (id_.value < shape_.functions) {
            t_.callee(callee(), random_function_inputs(), random_function_outputs());
        }
        for (std::uint64_t i = 0; i < shape_.steps; ++i) step();
        // The keys that resets may name are taken at least once.
        if (id_.value < shape_.functions) call(false, 1);
        if (id_.value < shape_.functions) call(true, 2);
        // Every value is seen: each Uniform one as the payload of an event of its own.
        std::int32_t code = 100;
        for (const std::vector<VarId>* pool : {&f32s_, &i32s_}) {
            for (const VarId var : *pool) {
                emit(stmt::EmitEvent{.code = t_.i32(code++), .payload = t_.var(var), .labels = {}});
            }
        }
        // The outputs match `random_function_outputs`, which is the same tuple a caller's
        // three-variable `Let` receives.
        HirFunction function = t_.finish(
            random_function_outputs(),
            {t_.var(streams_.back()), t_.var(f32s_.back()), t_.var(i32s_.back())});
        function.name = fmt::format("random_{}", id_);
        return function;
    }

private:
    // Uniform in [0, n − 1]; n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // True for draws 0 to percent − 1 out of 100, so `chance(55)` holds 55 times in 100.
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    T pick(std::initializer_list<T> items) {
        return items.begin()[below(static_cast<int>(items.size()))];
    }

    // While an arm is being built, its statements go into the arm's vector; otherwise they go into
    // the function body.
    void emit(Stmt stmt) {
        if (nested_ != nullptr) {
            nested_->push_back(std::move(stmt));
        } else {
            t_.push_stmt(std::move(stmt));
        }
    }
    // Names are v0, v1, … in binding order. The variable joins `pool`, which makes it available as
    // a later operand of that type.
    VarId bind(std::vector<VarId>& pool, const ValueType& type, ExprId value,
               bool is_mutable = false) {
        const VarId var = named(t_, type, fmt::format("v{}", next_name_++), is_mutable);
        emit(let(value, {var}));
        pool.push_back(var);
        return var;
    }
    // `value` bound to a variable of its own (operands are variables and literals); its `Var`.
    ExprId operand_of(const ValueType& type, ExprId value) {
        std::vector<VarId> scratch;
        return t_.var(bind(scratch, type, value));
    }

    // Literals that the identity and absorber passes look for, and a few plain ones.
    ExprId f32_literal() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        // Infinities and NaN appear only when the shape allows non-finite values, and then for 15
        // draws in 100.
        if (!shape_.finite && chance(15)) {
            return t_.f32(pick({inf, -inf, std::numeric_limits<float>::quiet_NaN()}));
        }
        return t_.f32(pick({0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 3.25f}));
    }
    // Used as a divisor, so zero is never drawn here.
    ExprId nonzero_f32_literal() { return t_.f32(pick({1.0f, -1.0f, 0.5f, 2.0f, 3.25f})); }
    ExprId i32_literal() {
        // Includes the smallest and largest I32 values besides small ones.
        return t_.i32(pick({0, 1, -1, 3, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max()}));
    }
    ExprId f32_operand() {
        // 55 times in 100 a pooled variable, otherwise a literal.
        return chance(55) ? t_.var(f32s_[below(static_cast<int>(f32s_.size()))]) : f32_literal();
    }
    ExprId i32_operand() {
        return chance(55) ? t_.var(i32s_[below(static_cast<int>(i32s_.size()))]) : i32_literal();
    }
    ExprId stream_operand() { return t_.var(streams_[below(static_cast<int>(streams_.size()))]); }

    // An element-wise member over `inputs` ports of `element`. A comparison's output port holds
    // the compared element too; its result is Bool.
    static Operator op_of(OperatorIndex which, P element, std::size_t inputs,
                          bool streams = false) {
        const AtomPortType port = streams ? stream_port(element) : uniform_port(element);
        return element_wise_of(which, std::vector<AtomPortType>(inputs, port), port);
    }

    // An F32 value from operands: a sum of two or three, a difference, a minimum or maximum, or
    // a product or quotient with a literal.
    ExprId f32_expression() {
        // Five equally likely forms. The sum has three operands 30 times in 100 and two otherwise.
        switch (below(5)) {
            case 0: {
                const std::size_t n = chance(30) ? 3 : 2;
                std::vector<ExprId> args;
                for (std::size_t i = 0; i < n; ++i) args.push_back(f32_operand());
                return apply_of(t_, op_of(OperatorIndex::Add, P::F32, n), std::move(args));
            }
            case 1:
                return apply_of(t_, op_of(OperatorIndex::Sub, P::F32, 2),
                                {f32_operand(), f32_operand()});
            case 2: {
                const Operator op =
                    op_of(pick({OperatorIndex::Min, OperatorIndex::Max}), P::F32, 2);
                return apply_of(t_, op, {f32_operand(), f32_operand()});
            }
            case 3: {
                std::vector<ExprId> args{f32_operand(), f32_literal()};
                // The literal lands on either side of the product with equal odds.
                if (chance(50)) std::swap(args[0], args[1]);
                return apply_of(t_, op_of(OperatorIndex::Mul, P::F32, 2), std::move(args));
            }
            default:
                return apply_of(t_, op_of(OperatorIndex::Div, P::F32, 2),
                                {f32_operand(), nonzero_f32_literal()});
        }
    }
    ExprId i32_expression() {
        const OperatorIndex which = pick({OperatorIndex::Add, OperatorIndex::Sub,
                                          OperatorIndex::Mul, OperatorIndex::Div,
                                          OperatorIndex::Min, OperatorIndex::Max});
        return apply_of(t_, op_of(which, P::I32, 2), {i32_operand(), i32_operand()});
    }
    ExprId comparison() {
        const OperatorIndex which = pick({OperatorIndex::LessThan, OperatorIndex::GreaterOrEqual,
                                          OperatorIndex::Equal});
        return apply_of(t_, op_of(which, P::F32, 2), {f32_operand(), f32_operand()});
    }

    void step() {
        // Eleven equally likely outcomes; an F32 binding takes three of them. For the last
        // function the call outcome becomes a fourth F32 binding.
        switch (below(11)) {
            case 0:
            case 1:
            case 2: bind(f32s_, uf32_type, f32_expression()); break;
            case 3: bind(i32s_, ui32_type, i32_expression()); break;
            case 4: if_step(); break;
            case 5: switch_step(); break;
            case 6: while_step(); break;
            case 7: memory_step(); break;
            case 8: stream_step(); break;
            case 9: event_step(); break;
            default:
                if (id_.value < shape_.functions) {
                    // Segmented 40 times in 100, under key 1, 2 or 3.
                    call(chance(40), pick<std::uint64_t>({1, 2, 3}));
                } else {
                    bind(f32s_, uf32_type, f32_expression());
                }
        }
    }

    // An arm of an `If`: maybe an event, then one F32 value.
    Block arm() {
        std::vector<Stmt> stmts;
        const std::size_t f32_count = f32s_.size();
        std::vector<Stmt>* outer = std::exchange(nested_, &stmts);
        if (chance(30)) event_step();
        if (chance(50)) bind(f32s_, uf32_type, f32_expression());
        const ExprId value = f32_expression();
        nested_ = outer;
        // Variables bound inside the arm are dropped from the pool, so no later step reads them
        // outside the arm.
        f32s_.resize(f32_count);
        return block_of(std::move(stmts), {value});
    }
    void if_step() {
        // A literal Bool 25 times in 100, otherwise a bound comparison.
        const ExprId condition = chance(25) ? t_.boolean(chance(50)) : bind_condition();
        Block then_block = arm();
        Block else_block = arm();
        bind(f32s_, uf32_type, if_of(t_, condition, std::move(then_block), std::move(else_block)));
    }
    ExprId bind_condition() { return operand_of(ubool_type, comparison()); }

    void switch_step() {
        std::vector<SwitchArm> arms;
        // Each of the patterns 0, 1 and 3 gets an arm 70 times in 100, so the `Switch` may have
        // only its default.
        for (std::int32_t pattern : {0, 1, 3}) {
            if (chance(70)) {
                arms.push_back({ScalarValue::of(pattern), block_of({}, {i32_expression()})});
            }
        }
        bind(i32s_, ui32_type,
             t_.push(
                 expr::Switch{i32_operand(), std::move(arms), block_of({}, {i32_expression()})}));
    }

    // A counter from 0 to a literal bound (0 to 3) and an F32 value updated on every turn.
    void while_step() {
        // The counter stays out of the I32 pool and the F32 value joins its pool. Both are mutable
        // because the body assigns them. The bound below(4) is 0 to 3: with 0 the body never runs,
        // and with 3 it runs for i = 0, 1 and 2.
        std::vector<VarId> counters;
        const VarId i = bind(counters, ui32_type, t_.i32(0), true);
        const VarId value = bind(f32s_, uf32_type, f32_operand(), true);
        std::vector<Stmt> body;
        const bool halve = chance(50);
        // Either halves the value on each turn or adds a nonzero literal.
        const Operator step = op_of(halve ? OperatorIndex::Mul : OperatorIndex::Add, P::F32, 2);
        body.push_back(assign(value, apply_of(t_, step,
                                              {t_.var(value),
                                               halve ? t_.f32(0.5f) : nonzero_f32_literal()})));
        body.push_back(assign(i, apply_of(t_, op_of(OperatorIndex::Add, P::I32, 2),
                                          {t_.var(i), t_.i32(1)})));
        const ExprId more = apply_of(t_, op_of(OperatorIndex::LessThan, P::I32, 2),
                                     {t_.var(i), t_.i32(below(4))});
        emit(stmt::While{.condition = more, .body = block_of(std::move(body))});
    }

    // A counting I32 memory, or a Bool memory holding a comparison from the chunk before.
    void memory_step() {
        if (chance(50)) {
            // The counter starts at 0 to 4. The name uses the current `next_name_`, which `bind`
            // advances only afterwards.
            const MemoryId count =
                t_.builder.new_i32_memory_owned(below(5), fmt::format("count{}", next_name_));
            const VarId read = bind(i32s_, ui32_type, t_.push(expr::ReadMemory{count}));
            const VarId next = bind(
                i32s_, ui32_type,
                apply_of(t_, op_of(OperatorIndex::Add, P::I32, 2), {t_.var(read), i32_operand()}));
            emit(stmt::Store{.memory = count, .value = t_.var(next)});
            return;
        }
        const MemoryId flag = t_.builder.new_bool_memory_owned(fmt::format("flag{}", next_name_));
        std::vector<VarId> flags;
        // The old flag sits in a scratch pool and is used only as the `If` condition below.
        const VarId was = bind(flags, ubool_type, t_.push(expr::ReadMemory{flag}));
        // The store follows the read, so the read sees what an earlier store left.
        emit(stmt::Store{.memory = flag, .value = bind_condition()});
        Block then_block = block_of({}, {f32_operand()});
        Block else_block = block_of({}, {f32_operand()});
        bind(f32s_, uf32_type,
             if_of(t_, t_.var(was), std::move(then_block), std::move(else_block)));
    }

    void stream_step() {
        switch (below(3)) {
            // A Uniform F32 operand turned into a stream.
            case 0: bind(streams_, sf32, t_.push(expr::ToStream{f32_operand()})); break;
            case 1: {
                const OperatorIndex which = pick({OperatorIndex::Add, OperatorIndex::Sub,
                                                  OperatorIndex::Min, OperatorIndex::Max});
                bind(streams_, sf32,
                     apply_of(t_, op_of(which, P::F32, 2, true),
                              {stream_operand(), stream_operand()}));
                break;
            }
            default: {
                // The gain is a literal turned into a stream and bound on its own, then multiplied
                // by a pooled stream.
                const ExprId gain = operand_of(sf32, t_.push(expr::ToStream{f32_literal()}));
                bind(streams_, sf32,
                     apply_of(t_, op_of(OperatorIndex::Mul, P::F32, 2, true),
                              {stream_operand(), gain}));
            }
        }
    }

    // An event with a literal code (at times a folded sum) and no payload, an F32 or an I32 one.
    void event_step() {
        // Codes 1 to 4. Adding 10 30 times in 100 gives 11 to 14 as a foldable sum.
        ExprId code = t_.i32(below(4) + 1);
        if (chance(30)) {
            code = operand_of(
                ui32_type, apply_of(t_, op_of(OperatorIndex::Add, P::I32, 2), {code, t_.i32(10)}));
        }
        std::optional<ExprId> payload;
        // The payload is F32 40 times in 100, I32 18 times (30% of the remaining 60%), and absent
        // otherwise.
        if (chance(40)) payload = f32_operand();
        else if (chance(30)) payload = i32_operand();
        emit(stmt::EmitEvent{.code = code, .payload = payload, .labels = {}});
        if (id_.value < shape_.functions && chance(15)) {
            // Resets name only keys 1 and 2, which `build` always calls before finishing.
            emit(stmt::Reset{pick<std::uint64_t>({1, 2})});
        }
    }

    // A call of the next function under `key` (calls with one key share a state), over the whole
    // chunk or a segment of it; its three results join the pools.
    void call(bool segmented, std::uint64_t key) {
        // The arguments follow `random_function_inputs`: F32, F32, I32, stream.
        std::vector<ExprId> args{f32_operand(), f32_operand(), i32_operand(), stream_operand()};
        std::optional<CallSegment> segment;
        if (segmented) {
            // The entry's chunks hold at least 3 frames; a callee's may hold 1, when it runs
            // over a segment of one frame.
            const std::int32_t offset_frames = id_.value == 1 ? below(2) : 0;
            const ExprId offset = t_.i32(offset_frames);
            const ExprId length = offset_frames == 0 && chance(30)
                                      ? t_.push(expr::SegmentLength{})
                                      : t_.i32(id_.value == 1 ? 1 + below(3 - offset_frames) : 1);
            // One entry per output. Only the tail may get an initial stream, and then 50 times in
            // 100.
            std::vector<std::optional<ExprId>> inits(3);
            if (chance(50)) inits[0] = operand_of(sf32, t_.push(expr::ToStream{f32_literal()}));
            segment = CallSegment{.offset = offset, .length = length, .output_inits = std::move(inits)};
        }
        const ExprId value = t_.push(expr::Call{.callee = callee(),
                                                .args = std::move(args),
                                                .segment = std::move(segment),
                                                .site = {},
                                                .state_key = key});
        // The three results are bound by one `Let` in output order: the tail, the level and the
        // stage.
        const VarId tail = named(t_, sf32, fmt::format("v{}", next_name_++));
        const VarId level = named(t_, uf32_type, fmt::format("v{}", next_name_++));
        const VarId stage = named(t_, ui32_type, fmt::format("v{}", next_name_++));
        emit(let(value, {tail, level, stage}));
        streams_.push_back(tail);
        f32s_.push_back(level);
        i32s_.push_back(stage);
    }

    // Function k calls function k + 1.
    FunctionId callee() const { return FunctionId{id_.value + 1}; }

    std::mt19937_64& random_;
    const RandomModuleShape& shape_;
    FunctionId id_;
    TestFunction t_;
    std::vector<VarId> f32s_, i32s_, streams_;
    // Null when statements go straight into the function body.
    std::vector<Stmt>* nested_ = nullptr;
    // Counter behind the v0, v1, … names, shared by every binding in the function.
    std::uint64_t next_name_ = 0;
};

}  // namespace

// The order of these types matches the arguments `call` passes and the inputs `build` creates.
std::vector<ValueType> random_function_inputs() { return {uf32_type, uf32_type, ui32_type, sf32}; }
std::vector<ValueType> random_function_outputs() { return {sf32, uf32_type, ui32_type}; }

HirModule random_module(std::uint64_t seed, const RandomModuleShape& shape) {
    // One engine serves all functions in id order, so function i's draws depend on every function
    // built before it.
    std::mt19937_64 random(seed);
    HirModule module;
    // Ids run from 1 to `shape.functions`, matching `callee`'s id + 1 chain.
    for (std::uint64_t i = 1; i <= shape.functions; ++i) {
        module.define_function(FunctionId{i}, Generator(random, shape, FunctionId{i}).build());
    }
    return module;
}

}  // namespace tindra::testing
