// The roles the program lists give against the attach types of the objects' programs, the
// one thing of the lists the build cannot check (program_list_check.cpp holds the names): a
// trampoline program without stand-ins would go unloaded, and its probe tests skipped, on
// kernels without BPF trampolines; a stand-in that needs one would stand in for nothing there.
#include "ebpf-agent/probes/probe_objects.hpp"
#include "ebpf-agent/probes/program_rows.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace {

using vardex::agent::probes::probe_object;
using vardex::agent::probes::program_role;
using vardex::agent::probes::program_row;

bool needs_trampoline(const bpf_program* program)
{
    const std::string section = bpf_program__section_name(program);
    return section.starts_with("fentry/") || section.starts_with("fexit/");
}

TEST(ProgramLists, OnlyPrimariesNeedATrampoline)
{
    namespace probes = vardex::agent::probes;
    const struct {
        const probe_object& object;
        std::span<const program_row> rows;
    } lists[] = {
        {probes::process_probes, probes::process_program_rows},
        {probes::program_probes, probes::program_program_rows},
        {probes::file_probes, probes::file_program_rows},
        {probes::net_probes, probes::net_program_rows},
    };
    for (const auto& list : lists) {
        void* opened = list.object.ops.open();
        ASSERT_NE(opened, nullptr) << list.object.label;
        const bpf_object* object = *list.object.ops.skeleton(opened)->obj;
        for (const program_row& row : list.rows) {
            const bpf_program* program = bpf_object__find_program_by_name(object, row.name);
            ASSERT_NE(program, nullptr) << row.name;
            EXPECT_EQ(needs_trampoline(program), row.role == program_role::primary)
                << list.object.label << ": " << row.name << " at " << bpf_program__section_name(program);
        }
        list.object.ops.destroy(opened);
    }
}

} // namespace
