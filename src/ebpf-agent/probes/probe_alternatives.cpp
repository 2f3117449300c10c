#include "ebpf-agent/probes/probe_alternatives.hpp"

#include "ebpf-agent/probes/program_rows.hpp"

#include <vector>

namespace vardex::agent::probes {

namespace {

// Each primary with the stand-ins listed below it, as one set.
std::vector<program_alternatives> table_of(std::span<const program_row> rows)
{
    std::vector<program_alternatives> table;
    for (const program_row& row : rows) {
        switch (row.role) {
        case program_role::primary:
            table.push_back({row.name, {{}}});
            break;
        case program_role::optional_stand_in:
            // Needs a primary row above, as back() on an empty table is undefined;
            // program_list_check.cpp asserts that order at compile time.
            table.back().optional.push_back(row.name);
            [[fallthrough]];
        case program_role::stand_in:
            table.back().alternatives.front().push_back(row.name);
            break;
        case program_role::plain:
            break;
        }
    }
    return table;
}

} // namespace

// Tables built on first use, by the loader of each object.
std::span<const program_alternatives> process_object_alternatives()
{
    static const std::vector<program_alternatives> table = table_of(process_program_rows);
    return table;
}

std::span<const program_alternatives> program_object_alternatives()
{
    static const std::vector<program_alternatives> table = table_of(program_program_rows);
    return table;
}

std::span<const program_alternatives> file_object_alternatives()
{
    static const std::vector<program_alternatives> table = table_of(file_program_rows);
    return table;
}

std::span<const program_alternatives> net_object_alternatives()
{
    static const std::vector<program_alternatives> table = table_of(net_program_rows);
    return table;
}

} // namespace vardex::agent::probes
