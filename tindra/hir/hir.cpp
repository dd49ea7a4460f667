#include "tindra/hir/hir.hpp"

#include "support/fatal.hpp"

namespace tindra {

void HirModule::define_function(FunctionId id, HirFunction function) {
    declared.insert(id);
    functions.insert_or_assign(id, std::move(function));
}

void check_all_functions_defined(const HirModule& module) {
    for (FunctionId id : module.declared) {
        if (!module.functions.contains(id))
            support::fatal("All declared functions must be defined");
    }
}

}  // namespace tindra
