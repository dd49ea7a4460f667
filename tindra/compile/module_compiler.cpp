/*
 * Compiles a MIR module into a program. It first rejects a zero or over-limit block size, any
 * Apply operator whose contents request the resources don't bind, and any call cycle. Only then
 * does it touch the pipeline index table, giving each function an index in ascending id order.
 * Each function is compiled against one shared environment, and the resulting pipelines reach a
 * ProgramBuilder in index order, with derived parameters lifted out of them when the options ask
 * for it. Both public overloads share one template; the rvalue overload empties each function once
 * its pipeline is built.
 */
#include "tindra/compile/module_compiler.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "support/fatal.hpp"
#include "tindra/compile/derived_parameters.hpp"
#include "tindra/program/builder.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {
namespace {

// The first call cycle of the module, or none: a depth-first search with an explicit stack from
// every function in ascending id order, each function's callees in the order its calls stand
// (blocks in order, instructions in order). A call back into a function still on the search's
// path closes a cycle: the path from that function to the caller.
std::optional<CallCycle> find_call_cycle(const MirModule& module) {
    // Sorting the ids makes the search order, and so the cycle reported, independent of the map's
    // hash order. `position` maps each id to its dense index.
    std::vector<FunctionId> ids;
    ids.reserve(module.functions.size());
    for (const auto& entry : module.functions) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    support::HashMap<FunctionId, std::size_t> position;
    for (std::size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);

    std::vector<std::vector<std::size_t>> callees(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (const std::optional<MirBlock>& block : module.functions.at(ids[i]).blocks) {
            if (!block) continue;
            for (const MirInstruction& instruction : block->instructions) {
                const auto* call = instruction.get_if<mir_inst::Call>();
                if (call == nullptr) continue;
                const auto found = position.find(call->callee);
                // Calls to ids outside the module are dropped, so they can never take part in a
                // cycle.
                if (found != position.end()) callees[i].push_back(found->second);
            }
        }
    }

    // Done marks a function whose whole call subtree was searched without finding a cycle, since
    // finding one returns at once.
    enum class Mark : std::uint8_t { Unseen, OnPath, Done };
    std::vector<Mark> marks(ids.size(), Mark::Unseen);
    struct Frame {
        std::size_t function;
        // Index into this function's callee list of the next callee to try.
        std::size_t next = 0;
    };
    std::vector<Frame> path;
    for (std::size_t start = 0; start < ids.size(); ++start) {
        if (marks[start] != Mark::Unseen) continue;
        marks[start] = Mark::OnPath;
        path.push_back({start});
        while (!path.empty()) {
            Frame& top = path.back();
            // Once all callees are tried, the function leaves the path as Done, so later searches
            // skip it.
            if (top.next == callees[top.function].size()) {
                marks[top.function] = Mark::Done;
                path.pop_back();
                continue;
            }
            const std::size_t callee = callees[top.function][top.next++];
            if (marks[callee] == Mark::Done) continue;
            // Example: f0 calls f1, f1 calls f2, f2 calls f1. The path is [f0, f1, f2] and f1 is
            // OnPath, so the cycle is [f1, f2]. A function calling itself gives a one-function
            // cycle.
            if (marks[callee] == Mark::OnPath) {
                CallCycle cycle;
                auto from = std::find_if(path.begin(), path.end(),
                                         [&](const Frame& frame) { return frame.function == callee; });
                for (; from != path.end(); ++from) cycle.functions.push_back(ids[from->function]);
                return cycle;
            }
            marks[callee] = Mark::OnPath;
            path.push_back({callee});
        }
    }
    return std::nullopt;
}

// Renders the set in its sorted order, e.g. "{a, b}", or "{}" when empty. While `out` holds only
// "{", its size is 1, so no separator goes before the first item.
std::string requests_text(const std::set<ContentsRequest>& requests) {
    std::string out = "{";
    for (const ContentsRequest& request : requests) {
        if (out.size() > 1) out += ", ";
        out += support::debug_text(request);
    }
    return out + "}";
}

}  // namespace

// Adds the request of each Apply operator that has one the resources lack. Because `missing` is a
// set, repeats collapse and entries already present are kept.
void collect_unbound(const MirFunction& function, const ContentsResources& resources,
                     std::set<ContentsRequest>& missing) {
    for (const std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        for (const MirInstruction& instruction : block->instructions) {
            const auto* apply = instruction.get_if<mir_inst::Apply>();
            if (apply == nullptr) continue;
            const ContentsRequest* request = operator_contents_request(apply->op);
            if (request != nullptr && !resources.contains(*request)) missing.insert(*request);
        }
    }
}

void debug_fmt(support::DebugFormatter& f, const UnboundResources& error) {
    f.record("UnboundResources")
        .field("requests", support::DebugRaw{requests_text(error.requests)})
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const BlockSizeOutOfRange& error) {
    f.record("BlockSizeOutOfRange")
        .field("max_block_size", error.max_block_size)
        .field("limit", error.limit)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const CallCycle& error) {
    f.record("CallCycle").field("functions", error.functions).finish();
}

void debug_fmt(support::DebugFormatter& f, const CompileError& error) {
    // Formats whichever error alternative the variant holds.
    std::visit([&](const auto& e) { debug_fmt(f, e); }, error);
}

namespace {

// `compile_module` over `module`; a module given as mutable (`Module` not const) has each
// function released once its pipeline is built.
template <typename Module>
std::expected<CompiledModule, CompileError> compile_module_functions(
    PipelineIndexTable& table, Module& module, CompileOptions options,
    const ContentsResources& resources) {
    // A zero block size ends the process, while one above the limit is returned to the caller as
    // an error.
    if (options.max_block_size == 0) support::fatal("a compile runs blocks of at least one frame");
    if (options.max_block_size > max_block_size_limit) {
        return std::unexpected(BlockSizeOutOfRange{options.max_block_size, max_block_size_limit});
    }

    // Every function is scanned before failing, so the error lists all missing requests across the
    // module.
    UnboundResources unbound;
    for (const auto& entry : module.functions) collect_unbound(entry.second, resources, unbound.requests);
    if (!unbound.requests.empty()) return std::unexpected(std::move(unbound));
    if (std::optional<CallCycle> cycle = find_call_cycle(module)) {
        return std::unexpected(std::move(*cycle));
    }

    CompiledModule compiled;
    // The predicate tells the table which ids the module still holds. The table's answer is kept
    // in the result.
    compiled.released =
        table.release_removed([&](FunctionId id) { return module.functions.contains(id); });

    std::vector<FunctionId> ids;
    ids.reserve(module.functions.size());
    for (const auto& entry : module.functions) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    // Indices are requested in ascending id order, so the sequence of requests does not depend on
    // hash order.
    for (FunctionId id : ids) compiled.function_pipelines.emplace(id, table.index_for(id));

    // The builder is made after all index_for calls, so it sees the table's `next` as it stands
    // once every function has an index.
    ProgramBuilder builder(table.next, options.max_block_size, options.sample_rate);
    for (const auto& [key, value] : module.params) builder.define_parameter(key, value);
    const CompileEnvironment environment{options, module.params, builder.param_index(),
                                         compiled.function_pipelines, resources};

    // The pipelines wait for the derived parameters, which are numbered over them in index
    // order (the module's own order is its hash order).
    std::vector<std::pair<PipelineIndex, Pipeline>> pipelines;
    pipelines.reserve(module.functions.size());
    for (auto& [id, function] : module.functions) {
        const auto found = compiled.function_pipelines.find(id);
        // Every id got an entry just above, so a miss here means the module changed underneath.
        if (found == compiled.function_pipelines.end()) support::fatal("no entry found for key");
        const PipelineIndex index = found->second;
        std::set<ContentsRequest> missing;
        collect_unbound(function, resources, missing);
        // The whole module passed this check already, so a miss here is fatal rather than
        // returned.
        if (!missing.empty()) support::fatal("unbound resources: {}", requests_text(missing));

        auto result = compile_function(FunctionCompiler(function, environment));
        // The first failing function's error is returned and the rest are not compiled. Indices
        // already taken from the table stay taken.
        if (!result) return std::unexpected(std::move(result.error()));
        pipelines.emplace_back(index, std::move(result->pipeline));
        for (auto& [position, annotation] : result->annotations) {
            compiled.stage_annotations.insert_or_assign({index, position.first, position.second},
                                                        std::move(annotation));
        }
        compiled.stage_maps.insert_or_assign(id, std::move(result->stage_map));
        // Only the rvalue overload gets here. It frees each function's body as soon as it is
        // compiled, leaving the module with empty functions.
        if constexpr (!std::is_const_v<Module>) function = MirFunction{};
    }
    // Sorting by index makes both the lifting and the builder's definitions run in index order.
    std::sort(pipelines.begin(), pipelines.end(),
              [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
    std::vector<PrimitiveType> declared;
    declared.reserve(module.params.size());
    // The declared types follow the same map iteration as the define_parameter calls above, so
    // positions line up.
    for (const auto& entry : module.params) declared.push_back(entry.second.element_type());
    ParameterDeriver deriver(std::move(declared));
    for (auto& [index, pipeline] : pipelines) {
        if (options.derived_parameters) deriver.lift(pipeline);
        builder.define_pipeline(index, std::move(pipeline));
    }
    // Derivations are defined only after every pipeline has been lifted and handed to the builder.
    for (Derivation& derivation : std::move(deriver).take()) {
        builder.define_derivation(std::move(derivation));
    }
    compiled.program = std::move(builder).build();
    return compiled;
}

}  // namespace

std::expected<CompiledModule, CompileError> compile_module(PipelineIndexTable& table,
                                                           const MirModule& module,
                                                           CompileOptions options,
                                                           const ContentsResources& resources) {
    // Here `Module` deduces to const MirModule, so the caller's functions stay intact.
    return compile_module_functions(table, module, options, resources);
}

std::expected<CompiledModule, CompileError> compile_module(PipelineIndexTable& table,
                                                           MirModule&& module,
                                                           CompileOptions options,
                                                           const ContentsResources& resources) {
    // `module` is an lvalue inside this body, so `Module` deduces to non-const MirModule and
    // functions are emptied as they compile.
    return compile_module_functions(table, module, options, resources);
}

}  // namespace tindra
