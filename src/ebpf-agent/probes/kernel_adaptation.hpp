// Before an object is loaded, every program is checked against the running
// kernel: its program type must be supported and its attach point must exist.
// A program that cannot load is left out with one line naming it and why; the
// rest of the object loads. A program may name alternatives (same record, other
// attach points) that are loaded only when it cannot be; one alternative may
// take several programs, which load all together or not at all, except those
// marked optional (a newer system call's tracepoint), which are left out with a
// line where their attach point is missing.
#pragma once

#include <bpf/libbpf.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vardex::agent::probes {

struct program_verdict {
  bool loadable = false;
  std::string reason;           // why not, when not loadable
  std::string attach_target;    // a renamed kernel function to attach to instead, or empty
};

struct program_alternatives {
  const char* primary;
  std::vector<std::vector<const char*>> alternatives;  // tried in order when the primary cannot load
  std::vector<const char*> optional = {};  // alternative programs a set may go without
};

// The programs that serve `primary` on this kernel: itself, the first of its
// alternatives that loads, or none.
std::vector<std::string> chosen_programs(bpf_object* object, const char* primary,
                                         std::span<const program_alternatives> alternatives);

// The first candidate the checker accepts; empty when none is.
std::string choose_program(const std::vector<std::string>& candidates,
                              const std::function<program_verdict(const std::string&)>& check);

// Checks one set of alternative programs: it loads when every program the
// checker accepts or is optional, and at least one is accepted. The optional
// programs refused go to `left_out`.
program_verdict check_set(const std::vector<std::string>& programs,
                          const std::function<bool(const std::string&)>& optional,
                          const std::function<program_verdict(const std::string&)>& check,
                          std::vector<std::string>& left_out);

// Checks one program against the running kernel.
program_verdict check_program(const bpf_program* program);

// Sets autoload and attach targets of every program of an opened object.
// Lines go to standard error (left out, replaced) and standard output
// (retargeted, or a primary chosen over its alternatives).
void adapt_to_kernel(bpf_object* object, const char* label,
                     std::span<const program_alternatives> alternatives = {});

}  // namespace vardex::agent::probes
