// The alternatives tables against the objects they describe: a misspelt or
// unlisted program would either never stand in, or load beside its primary
// and report every event twice.
#include "file_fentry.skel.h"
#include "net_fentry.skel.h"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "process_fentry.skel.h"
#include "program_fentry.skel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace vardex::agent::probes;

namespace {

// Matches on the section prefix: rfind with position 0 can find the text at the very start alone,
// so "fentry/do_exit" counts while a name that holds "fentry/" further in does not.
bool needs_trampoline(const bpf_program* program) {
  const std::string section = bpf_program__section_name(program);
  return section.rfind("fentry/", 0) == 0 || section.rfind("fexit/", 0) == 0;
}

// `plain`: the programs that need no stand-in and stand in for nothing.
void expect_table_matches(bpf_object* object, std::span<const program_alternatives> table,
                          const std::set<std::string>& plain) {
  // Both sets span the whole table, not one entry, so a name reused by two entries is noticed too.
  std::set<std::string> primaries, alternatives;
  for (const program_alternatives& entry : table) {
    primaries.insert(entry.primary);
    EXPECT_FALSE(entry.alternatives.empty()) << entry.primary;
    // An optional name has to appear in one of this same entry's sets; a match in another entry
    // does not help it.
    for (const char* name : entry.optional) {
      bool listed = false;
      for (const auto& set : entry.alternatives)
        for (const char* program : set) listed = listed || std::strcmp(program, name) == 0;
      EXPECT_TRUE(listed) << name << " is optional but stands in for nothing";
    }
    for (const auto& set : entry.alternatives)
      for (const char* name : set) {
        // insert() reports false for a name already present, which catches a repeat within one
        // set, across the sets of an entry, or across entries.
        EXPECT_TRUE(alternatives.insert(name).second) << name << " stands in twice";
        const bpf_program* program = bpf_object__find_program_by_name(object, name);
        // A failed ASSERT returns from this helper and not from the calling test, so the caller
        // still goes on to destroy its skeleton.
        ASSERT_NE(program, nullptr) << name;
        EXPECT_FALSE(needs_trampoline(program)) << name;
      }
  }
  for (const std::string& name : primaries)
    EXPECT_NE(bpf_object__find_program_by_name(object, name.c_str()), nullptr) << name;
  bpf_program* program;
  bpf_object__for_each_program(program, object) {
    const std::string name = bpf_program__name(program);
    // Every trampoline program has a stand-in; every other program is listed.
    if (needs_trampoline(program)) {
      EXPECT_EQ(primaries.count(name), 1u) << name << " has no alternative";
    }
    EXPECT_EQ(primaries.count(name) + alternatives.count(name) + plain.count(name), 1u) << name;
  }
}

TEST(AlternativesTable, ProcessObject) {
  // Opening parses the object embedded in the skeleton and loads nothing into the kernel, so the
  // names and sections can be compared even where BPF programs may not be loaded.
  process_fentry_bpf* skeleton = process_fentry_bpf__open();
  ASSERT_NE(skeleton, nullptr);
  expect_table_matches(skeleton->obj, process_object_alternatives(), {"handle_exec", "handle_fork"});
  process_fentry_bpf__destroy(skeleton);
}

TEST(AlternativesTable, ProgramObject) {
  program_fentry_bpf* skeleton = program_fentry_bpf__open();
  ASSERT_NE(skeleton, nullptr);
  expect_table_matches(skeleton->obj, program_object_alternatives(), {"handle_execve_cmd"});
  program_fentry_bpf__destroy(skeleton);
}

TEST(AlternativesTable, FileObject) {
  file_fentry_bpf* skeleton = file_fentry_bpf__open();
  ASSERT_NE(skeleton, nullptr);
  expect_table_matches(skeleton->obj, file_object_alternatives(), {});
  file_fentry_bpf__destroy(skeleton);
}

TEST(AlternativesTable, NetObject) {
  net_fentry_bpf* skeleton = net_fentry_bpf__open();
  ASSERT_NE(skeleton, nullptr);
  expect_table_matches(skeleton->obj, net_object_alternatives(), {});
  net_fentry_bpf__destroy(skeleton);
}

}  // namespace
