// The program lists against the skeletons bpftool generated from the objects, at compile
// time: a list that names a program its object lacks, names one twice or leaves one out,
// or a stand-in listed outside a primary's set, does not build. Which programs need a
// trampoline the skeleton does not say; loader_test holds the roles against the sections.
#include "ebpf-agent/probes/program_rows.hpp"

#include "file_fentry.skel.h"
#include "net_fentry.skel.h"
#include "process_fentry.skel.h"
#include "program_fentry.skel.h"

#include <span>

namespace vardex::agent::probes {

namespace {

constexpr bool is_stand_in(const program_row& row)
{
    return row.role == program_role::stand_in || row.role == program_role::optional_stand_in;
}

// Every stand-in belongs to the primary above it, and every primary has one.
constexpr bool stand_ins_follow_primaries(std::span<const program_row> rows)
{
    bool in_set = false; // below a primary, with only stand-ins between
    bool set_empty = false; // ... and none of them yet
    for (const program_row& row : rows) {
        if (is_stand_in(row)) {
            if (!in_set)
                return false;
            set_empty = false;
        } else {
            if (set_empty)
                return false;
            in_set = row.role == program_role::primary;
            set_empty = in_set;
        }
    }
    return !set_empty;
}

static_assert(stand_ins_follow_primaries(process_program_rows));
static_assert(stand_ins_follow_primaries(program_program_rows));
static_assert(stand_ins_follow_primaries(file_program_rows));
static_assert(stand_ins_follow_primaries(net_program_rows));

// One byte-sized member per row, named after its program and pointing the check at the
// skeleton's member of that name: a program listed twice is a member declared twice, one
// the object lacks has nothing to point at, and the size counts the rows.
#define ROW(id)                                                                                                        \
    static_assert(&programs::id != nullptr);                                                                           \
    char id;
#define PRIMARY(id) ROW(id)
#define STAND_IN(id) ROW(id)
#define OPTIONAL_STAND_IN(id) ROW(id)
#define PLAIN(id) ROW(id)

struct process_list {
    using programs = decltype(process_fentry_bpf::progs);
    PROCESS_PROGRAMS
};

struct program_list {
    using programs = decltype(program_fentry_bpf::progs);
    PROGRAM_PROGRAMS
};

struct file_list {
    using programs = decltype(file_fentry_bpf::progs);
    FILE_PROGRAMS
};

struct net_list {
    using programs = decltype(net_fentry_bpf::progs);
    NET_PROGRAMS
};

#undef PLAIN
#undef OPTIONAL_STAND_IN
#undef STAND_IN
#undef PRIMARY
#undef ROW

// As many rows as the skeleton has programs: none left out.
template <class List> constexpr bool lists_every_program()
{
    return sizeof(List) * sizeof(bpf_program*) == sizeof(typename List::programs);
}

static_assert(lists_every_program<process_list>(), "the process list leaves out a program of the object");
static_assert(lists_every_program<program_list>(), "the program list leaves out a program of the object");
static_assert(lists_every_program<file_list>(), "the file list leaves out a program of the object");
static_assert(lists_every_program<net_list>(), "the net list leaves out a program of the object");

} // namespace

} // namespace vardex::agent::probes
