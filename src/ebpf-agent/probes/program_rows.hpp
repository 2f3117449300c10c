// The objects' program lists (src/ebpf-kernel/<object>_ebpf/<object>_programs.h) as data:
// the only place user space takes program names from.
#pragma once

#include "file_ebpf/file_programs.h"
#include "net_ebpf/net_programs.h"
#include "process_ebpf/process_programs.h"
#include "program_ebpf/program_programs.h"

namespace vardex::agent::probes {

// Each program's role comes from which of the four list macros names it.
enum class program_role { primary, stand_in, optional_stand_in, plain };

struct program_row {
    program_role role;
    // Points at a string literal, so a copied row stays valid for the life of the process.
    const char* name;
};

// The trailing comma lets entries follow one another with no separator: PRIMARY(foo) becomes
// program_row{program_role::primary, "foo"}, inside the array's braces.
#define VARDEX_PROGRAM_ROW(role, id) program_row{program_role::role, VARDEX_PROGRAM_NAME(id)},
#define VARDEX_PROGRAM_NAME(id) #id
#define PRIMARY(id) VARDEX_PROGRAM_ROW(primary, id)
#define STAND_IN(id) VARDEX_PROGRAM_ROW(stand_in, id)
#define OPTIONAL_STAND_IN(id) VARDEX_PROGRAM_ROW(optional_stand_in, id)
#define PLAIN(id) VARDEX_PROGRAM_ROW(plain, id)

// The lists expand here, so the row macros must stay defined until after the last array.
inline constexpr program_row process_program_rows[] = {PROCESS_PROGRAMS};
inline constexpr program_row program_program_rows[] = {PROGRAM_PROGRAMS};
inline constexpr program_row file_program_rows[] = {FILE_PROGRAMS};
inline constexpr program_row net_program_rows[] = {NET_PROGRAMS};

#undef PLAIN
#undef OPTIONAL_STAND_IN
#undef STAND_IN
#undef PRIMARY
#undef VARDEX_PROGRAM_NAME
#undef VARDEX_PROGRAM_ROW

} // namespace vardex::agent::probes
