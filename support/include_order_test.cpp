// The order of the tree: every `#include "…"` of a subsystem's sources, tests included, names a
// header of its own unit or of a unit below it. The order is written once, here: between the
// top-level subsystems, and inside tindra/ between its layers.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A unit and the units right below it; what a unit may include is the closure of that relation.
// A file belongs to the longest unit whose folder holds it.
struct Unit {
    std::string folder;
    std::vector<std::string> below;
};

const std::vector<Unit> subsystems = {
    {"support", {}},
    {"tindra", {"support"}},
    {"dravel", {"support"}},
    {"src/ops", {"tindra", "dravel"}},
    {"src/document", {"src/ops"}},
    {"src/build", {"src/document"}},
    {"src/run", {"src/build"}},
    {"src/resolve", {"src/run"}},
    {"audio_loop", {"src/resolve"}},
    {"runtime", {"audio_loop"}},
    {"ffi", {"runtime"}},
};

// Inside tindra/: the data types, the data views over them, the seam between the machine and the
// operators, the standard operators, programs, and the machine that runs them; beside programs
// and the machine, the high-level form, the mid-level form and its passes, lowering from one to
// the other, and the compiler that makes programs.
const std::vector<Unit> tindra_layers = {
    {"tindra/data_type", {}},
    {"tindra/io", {"tindra/data_type"}},
    {"tindra/operator", {"tindra/io"}},
    {"tindra/std", {"tindra/operator"}},
    {"tindra/program", {"tindra/std"}},
    {"tindra/machine", {"tindra/program"}},
    {"tindra/hir", {"tindra/std"}},
    {"tindra/mir", {"tindra/hir"}},
    {"tindra/mir/opt", {"tindra/mir"}},
    {"tindra/lower", {"tindra/mir/opt"}},
    {"tindra/compile", {"tindra/lower", "tindra/machine"}},
};

class Order {
public:
    explicit Order(const std::vector<Unit>& units) {
        for (const Unit& unit : units) {
            std::set<std::string>& reach = reachable_[unit.folder];
            for (const std::string& lower : unit.below) {
                reach.insert(lower);
                // Units are listed lowest first, so a unit below is complete already.
                const auto found = reachable_.find(lower);
                if (found != reachable_.end()) reach.insert(found->second.begin(), found->second.end());
            }
        }
    }

    // The unit holding `path` (a path from the source root), if any.
    std::optional<std::string> unit_of(const std::string& path) const {
        std::optional<std::string> best;
        for (const auto& [folder, reach] : reachable_) {
            if (path.starts_with(folder + "/") && (!best || folder.size() > best->size())) {
                best = folder;
            }
        }
        return best;
    }

    bool may_include(const std::string& from, const std::string& to) const {
        return from == to || reachable_.at(from).contains(to);
    }

    std::vector<std::string> folders() const {
        std::vector<std::string> all;
        for (const auto& entry : reachable_) all.push_back(entry.first);
        return all;
    }

private:
    std::map<std::string, std::set<std::string>> reachable_;
};

// The header that `line` includes with quotes, if it is such an include.
std::optional<std::string> quoted_include(std::string_view line) {
    const auto skip_blanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with('#')) return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with("include")) return std::nullopt;
    line.remove_prefix(7);
    skip_blanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    const std::size_t end = line.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(0, end));
}

// Every include of the sources below `root`/`folder` that runs against the order, as
// "file:line: includes "header" (unit may not include unit)".
std::vector<std::string> violations(const fs::path& root, const std::vector<std::string>& folders,
                                    const Order& between, const Order& within) {
    std::vector<std::string> found;
    for (const std::string& folder : folders) {
        if (!fs::is_directory(root / folder)) continue;
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() &&
                (extension == ".cpp" || extension == ".hpp" || extension == ".h" ||
                 extension == ".def")) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string from = fs::relative(file, root).generic_string();
            std::ifstream in(file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::optional<std::string> included = quoted_include(line);
                if (!included) continue;
                const std::string& to = *included;
                for (const Order* order : {&between, &within}) {
                    const std::optional<std::string> from_unit = order->unit_of(from);
                    const std::optional<std::string> to_unit = order->unit_of(to);
                    if (from_unit && to_unit && !order->may_include(*from_unit, *to_unit)) {
                        found.push_back(from + ":" + std::to_string(number) + ": includes \"" + to +
                                        "\" (" + *from_unit + " may not include " + *to_unit + ")");
                    }
                }
            }
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(IncludeOrder, NoIncludeRunsAgainstTheOrder) {
    // Tests run in the source root (see cmake/kalvo.cmake).
    const fs::path root = fs::current_path();
    const Order between(subsystems);
    const Order within(tindra_layers);
    ASSERT_TRUE(fs::is_directory(root / "tindra" / "data_type")) << "not the source root: " << root;
    const std::vector<std::string> found = violations(root, between.folders(), between, within);
    EXPECT_TRUE(found.empty()) << joined(found);
}

// The check itself, on a small tree of its own: an upward include is named with file and line,
// one across subsystems as well as one between tindra's layers, and downward ones pass.
TEST(IncludeOrder, AnUpwardIncludeIsNamedWithFileAndLine) {
    const fs::path root = fs::temp_directory_path() / ("include_order_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("support/a.hpp", "#pragma once\n#include \"tindra/std/b.hpp\"\n");
    write("tindra/std/b.hpp", "#include \"support/a.hpp\"\n#include \"tindra/io/c.hpp\"\n");
    write("tindra/io/c.hpp", "\n\n#include \"tindra/machine/d.hpp\"\n");
    write("tindra/machine/d_test.cpp", "#include \"tindra/compile/e.hpp\"\n#include <vector>\n");
    write("dravel/f.cpp", "#include \"support/a.hpp\"\n");

    const Order between(subsystems);
    const Order within(tindra_layers);
    const std::vector<std::string> found = violations(root, between.folders(), between, within);
    fs::remove_all(root);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "support/a.hpp:2: includes \"tindra/std/b.hpp\" (support may not "
                         "include tindra)",
                         "tindra/io/c.hpp:3: includes \"tindra/machine/d.hpp\" (tindra/io may "
                         "not include tindra/machine)",
                         "tindra/machine/d_test.cpp:1: includes \"tindra/compile/e.hpp\" "
                         "(tindra/machine may not include tindra/compile)",
                     }));
}

}  // namespace
