// What both playing paths make of a compiled build: the program's tables and the resolver of
// the events it emits.
#pragma once

#include <memory>

#include "src/build/driver.hpp"
#include "src/document/document.hpp"
#include "src/resolve/resolver.hpp"
#include "src/run/program_tables.hpp"
#include "tindra/compile/module_compiler.hpp"

namespace kalvo::resolve {

struct AssembledBuild {
    std::shared_ptr<const run::ProgramTables> tables;  // with a fresh program id
    // The probe table, the shared program, the pipelines of the clips that have one, the clip of
    // every instance and the clip-core symbols.
    Resolver resolver;
};

// The tables of `compiled`, streaming what `contents` streams, and the resolver of the build.
AssembledBuild assemble_build(build::BuildOutput built, tindra::CompiledModule compiled,
                              const tindra::ContentsResources& contents,
                              const document::Document& document);

}  // namespace kalvo::resolve
