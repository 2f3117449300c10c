/*
 * Decides which programs of an opened BPF object the running kernel can take, and sets autoload
 * and attach targets to match. adapt_to_kernel switches all alternatives off, then calls choose
 * for each remaining program. choose tries the primary, then each alternative set, through
 * check_set and check_program, and keeps a verdict for each program checked; those verdicts supply
 * the printed reasons and the renamed targets. It must run after open and before load, because
 * neither setting can change once the object is loaded.
 */
#include "ebpf-agent/probes/kernel_adaptation.hpp"

#include "ebpf-agent/probes/kernel_btf.hpp"

#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <linux/filter.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace vardex::agent::probes {

namespace {

// Kernel functions that moved; an attach target missing from BTF is retried under these names.
// Before 6.2 ACLs were set and read through the extended-attribute calls.
const std::multimap<std::string, std::string> known_renames = {
    {"do_unlinkat", "filename_unlinkat"},
    {"do_filp_open", "do_file_open"},
    {"do_symlinkat", "filename_symlinkat"},
    {"do_linkat", "filename_linkat"},
    {"do_mknodat", "filename_mknodat"},
    {"do_set_acl", "vfs_setxattr"},
    {"do_get_acl", "vfs_getxattr"},
};

// Returns what follows the first slash: "fexit/vfs_read" gives "vfs_read", and
// "tracepoint/syscalls/sys_enter_open" keeps its category as "syscalls/sys_enter_open". A section
// without a slash gives an empty string.
std::string section_target(const bpf_program* program) {
  const std::string section = bpf_program__section_name(program);
  const auto slash = section.find('/');
  return slash == std::string::npos ? std::string() : section.substr(slash + 1);
}

// The kernel accepts the smallest program of this type on this function: type
// and trampoline support, and the function's BTF, in one question.
int try_tracing_program(bpf_attach_type attach_type, int btf_id) {
  // Sets r0 to 0 and exits; the verifier rejects a program that exits without a value in r0.
  const bpf_insn return_zero[] = {
      {BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0},
      {BPF_JMP | BPF_EXIT, 0, 0, 0, 0},
  };
  LIBBPF_OPTS(bpf_prog_load_opts, opts, .expected_attach_type = attach_type,
              .attach_btf_id = static_cast<__u32>(btf_id));
  // The count 2 is the length of return_zero and must change with it.
  const int fd = bpf_prog_load(BPF_PROG_TYPE_TRACING, "vardex_probe", "GPL", return_zero, 2, &opts);
  if (fd < 0) return -errno;
  // The load itself was the question, so closing the only descriptor lets the kernel drop the
  // program.
  close(fd);
  return 0;
}

// Finds the target in the kernel's BTF, under its own name or a known new one, then has the kernel
// load a trial program on it. Each way of failing gives its own reason. A new name is returned in
// attach_target, for adapt_to_kernel to apply.
program_verdict check_tracing(const bpf_program* program) {
  const std::string section = bpf_program__section_name(program);
  const std::shared_ptr<const btf> held = kernel_btf();
  const btf* vmlinux = held.get();
  if (vmlinux == nullptr) return {false, section + ": the kernel exposes no BTF", {}};
  std::string target = section_target(program);
  int btf_id = btf__find_by_name_kind(vmlinux, target.c_str(), BTF_KIND_FUNC);
  std::string renamed;
  // Entered only when the original name was not found, and left at the first new name that is. A
  // target without known renames has an empty range, so btf_id stays negative.
  for (auto [it, end] = known_renames.equal_range(target); btf_id < 0 && it != end; ++it) {
    btf_id = btf__find_by_name_kind(vmlinux, it->second.c_str(), BTF_KIND_FUNC);
    if (btf_id >= 0) renamed = it->second;
  }
  if (btf_id < 0) return {false, section + ": " + target + " is not in the kernel's BTF", {}};
  const int error = try_tracing_program(bpf_program__expected_attach_type(program), btf_id);
  if (error != 0)
    return {false, section + ": the kernel refuses this program type (" + std::strerror(-error) + ")", {}};
  return {true, {}, renamed};
}

program_verdict check_tracepoint(const bpf_program* program) {
  const std::string section = bpf_program__section_name(program);
  // The probe returns 1 for supported, 0 for unsupported and a negative number when it could not
  // tell; only 1 lets the program through.
  if (libbpf_probe_bpf_prog_type(BPF_PROG_TYPE_TRACEPOINT, nullptr) != 1)
    return {false, section + ": the kernel does not support tracepoint programs", {}};
  const std::string event = section_target(program);
  struct stat info;
  // tracefs can be mounted on its own or under debugfs, so either path will do. For
  // "syscalls/sys_enter_open" the first file tried is
  // /sys/kernel/tracing/events/syscalls/sys_enter_open/id.
  for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"})
    if (stat((std::string(root) + "/events/" + event + "/id").c_str(), &info) == 0) return {true, {}, {}};
  return {false, section + ": tracepoint " + event + " not found (is tracefs mounted at /sys/kernel/tracing?)", {}};
}

// Tests the program type alone; whether the attach point exists is not asked.
program_verdict check_other(const bpf_program* program) {
  if (libbpf_probe_bpf_prog_type(bpf_program__type(program), nullptr) == 1) return {true, {}, {}};
  return {false, std::string(bpf_program__section_name(program)) + ": the kernel does not support this program type", {}};
}

// Raw tracepoints come and go with kernel versions; without the kernel's BTF
// only the program type can be checked.
program_verdict check_raw_tracepoint(const bpf_program* program) {
  program_verdict verdict = check_other(program);
  const std::shared_ptr<const btf> held = kernel_btf();
  const btf* vmlinux = held.get();
  const std::string event = section_target(program);
  // Kernel BTF carries a typedef named btf_trace_ plus the event for a raw tracepoint, so
  // sched_switch is looked up as btf_trace_sched_switch. A verdict that already refuses the type
  // skips this and is returned with its own reason.
  if (verdict.loadable && vmlinux != nullptr &&
      btf__find_by_name_kind(vmlinux, ("btf_trace_" + event).c_str(), BTF_KIND_TYPEDEF) < 0)
    return {false, std::string(bpf_program__section_name(program)) + ": raw tracepoint " + event + " not found", {}};
  return verdict;
}

// The result points into the table, so it is valid only as long as the table's storage. Null means
// the program has no alternatives.
const program_alternatives* find_entry(std::span<const program_alternatives> table, const char* name) {
  for (const program_alternatives& entry : table)
    if (std::strcmp(entry.primary, name) == 0) return &entry;
  return nullptr;
}

// A name found here is never handled as a primary by adapt_to_kernel; it loads only if some
// primary's choice takes it.
bool is_alternative(std::span<const program_alternatives> table, const char* name) {
  for (const program_alternatives& entry : table)
    for (const auto& programs : entry.alternatives)
      for (const char* program : programs)
        if (std::strcmp(program, name) == 0) return true;
  return false;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A primary, or one of its alternatives, by the programs it takes.
struct candidate {
  // Identifies the candidate inside choose and appears in the "replaced by" line: the primary's
  // name, or a set's names joined, such as "a, b".
  std::string label;
  std::vector<std::string> programs;
};

// Compares text, not pointers, since name is a std::string. A primary without a table entry has no
// optional programs.
bool is_optional(const program_alternatives* entry, const std::string& name) {
  if (entry == nullptr) return false;
  return std::any_of(entry->optional.begin(), entry->optional.end(),
                     [&](const char* optional) { return name == optional; });
}

std::vector<candidate> candidates_of(const char* primary, const program_alternatives* entry) {
  // The primary goes first and the sets follow in table order; choose_program takes the first that
  // loads, so this order is the preference.
  std::vector<candidate> candidates{{primary, {primary}}};
  if (entry == nullptr) return candidates;
  for (const auto& set : entry->alternatives) {
    candidate alternative{{}, {set.begin(), set.end()}};
    alternative.label = joined(alternative.programs);
    candidates.push_back(std::move(alternative));
  }
  return candidates;
}

// A name missing from the object becomes an ordinary refusal, so a table may list programs that
// this object lacks without check_program being given null.
program_verdict check_named(bpf_object* object, const std::string& name) {
  const bpf_program* found = bpf_object__find_program_by_name(object, name.c_str());
  return found != nullptr ? check_program(found) : program_verdict{false, name + ": not in the object", {}};
}

struct choice {
  std::vector<candidate> candidates;
  std::vector<std::string> programs;  // chosen; empty when none loads
  std::vector<std::string> left_out;  // optional programs of the chosen set that cannot load
  // Includes programs of rejected candidates, so the reason a primary was passed over is still at
  // hand. The primary is the first candidate tried, so it has an entry here.
  std::map<std::string, program_verdict> verdicts;  // of every program checked
};

// Picks the candidate by label, then splits its programs into those that load and the optional
// ones that do not. Nothing in the object is changed.
choice choose(bpf_object* object, const char* primary, const program_alternatives* entry) {
  choice result{candidates_of(primary, entry), {}, {}, {}};
  std::vector<std::string> labels;
  for (const candidate& c : result.candidates) labels.push_back(c.label);
  const auto optional = [&](const std::string& name) { return is_optional(entry, name); };
  const auto check = [&](const std::string& name) {
    return result.verdicts.try_emplace(name, check_named(object, name)).first->second;
  };
  // choose_program knows only labels, so each one is mapped back to its candidate here. The local
  // left_out is thrown away; the final lists are built from the verdicts below.
  const std::string chosen = choose_program(labels, [&](const std::string& label) {
    for (const candidate& c : result.candidates) {
      if (c.label != label) continue;
      std::vector<std::string> left_out;
      return check_set(c.programs, optional, check, left_out);
    }
    return program_verdict{false, label + ": no such candidate", {}};
  });
  // When nothing loads, chosen is empty and both lists stay empty, which adapt_to_kernel takes as
  // "not loaded".
  for (const candidate& c : result.candidates) {
    if (c.label != chosen) continue;
    // Looking up each verdict with at() cannot fail: check_set accepts a set only after checking
    // every program in it.
    for (const std::string& program : c.programs)
      (result.verdicts.at(program).loadable ? result.programs : result.left_out).push_back(program);
  }
  return result;
}

}  // namespace

std::string choose_program(const std::vector<std::string>& candidates,
                           const std::function<program_verdict(const std::string&)>& check) {
  // Stops at the first acceptance, so candidates after it are not checked and get no verdict.
  for (const std::string& candidate : candidates)
    if (check(candidate).loadable) return candidate;
  return {};
}

program_verdict check_set(const std::vector<std::string>& programs,
                          const std::function<bool(const std::string&)>& optional,
                          const std::function<program_verdict(const std::string&)>& check,
                          std::vector<std::string>& left_out) {
  left_out.clear();
  // The answer when nothing loads: it stays "no programs" for an empty set, and otherwise becomes
  // the last optional program's refusal.
  program_verdict refusal{false, "no programs", {}};
  bool any_loads = false;
  for (const std::string& program : programs) {
    program_verdict verdict = check(program);
    if (verdict.loadable) {
      any_loads = true;
    } else if (optional(program)) {
      left_out.push_back(program);
      refusal = std::move(verdict);
    } else {
      // One refused program that is not optional sinks the whole set. left_out may already hold
      // names by then, so it means something only when the set loads.
      return verdict;
    }
  }
  // With A required and B optional: if A loads and B does not, the set loads and left_out is {B};
  // if A is refused, A's verdict is returned. If both are optional and refused, B's reason is
  // returned.
  return any_loads ? program_verdict{true, {}, {}} : refusal;
}

// The type selects how closely the attach point is checked. Types without a case of their own,
// such as kprobes, are tested for kernel support only.
program_verdict check_program(const bpf_program* program) {
  switch (bpf_program__type(program)) {
    case BPF_PROG_TYPE_TRACING:
      return check_tracing(program);
    case BPF_PROG_TYPE_TRACEPOINT:
      return check_tracepoint(program);
    case BPF_PROG_TYPE_RAW_TRACEPOINT:
      return check_raw_tracepoint(program);
    default:
      return check_other(program);
  }
}

std::vector<std::string> chosen_programs(bpf_object* object, const char* primary,
                                         std::span<const program_alternatives> alternatives) {
  // Keeps the parsed BTF alive across the whole choice; each check fetches its own handle and
  // would otherwise parse it again.
  const std::shared_ptr<const btf> held = kernel_btf();
  return choose(object, primary, find_entry(alternatives, primary)).programs;
}

void adapt_to_kernel(bpf_object* object, const char* label, std::span<const program_alternatives> alternatives) {
  // Every program's check reads the kernel's BTF: parsed once for all of them.
  const std::shared_ptr<const btf> held = kernel_btf();
  bpf_program* program;
  // Alternatives stay out unless their primary's choice below takes them in.
  bpf_object__for_each_program(program, object) {
    if (is_alternative(alternatives, bpf_program__name(program))) bpf_program__set_autoload(program, false);
  }
  // A separate pass is needed: in a single loop, an alternative visited after its primary would be
  // switched off again after having been chosen.
  bpf_object__for_each_program(program, object) {
    const char* name = bpf_program__name(program);
    if (is_alternative(alternatives, name)) continue;
    const program_alternatives* entry = find_entry(alternatives, name);
    const choice chosen = choose(object, name, entry);
    for (const candidate& c : chosen.candidates)
      for (const std::string& candidate_program : c.programs) {
        const bool taken = std::find(chosen.programs.begin(), chosen.programs.end(), candidate_program) !=
                           chosen.programs.end();
        if (bpf_program* found = bpf_object__find_program_by_name(object, candidate_program.c_str()))
          bpf_program__set_autoload(found, taken);
      }
    // Empty when the primary itself loads; the lines that print it run only when the primary was
    // refused.
    const std::string& primary_reason = chosen.verdicts.at(name).reason;
    if (chosen.programs.empty()) {
      std::fprintf(stderr, "%s: %s not loaded: %s\n", label, name, primary_reason.c_str());
      continue;
    }
    // The primary's candidate holds only the primary, so a different first name means that an
    // alternative set was taken.
    if (chosen.programs.front() != name)
      std::fprintf(stderr, "%s: %s replaced by %s: %s\n", label, name, joined(chosen.programs).c_str(),
                   primary_reason.c_str());
    else if (entry != nullptr)
      std::fprintf(stdout, "%s: %s loads at %s\n", label, name, bpf_program__section_name(program));
    for (const std::string& left_out : chosen.left_out)
      std::fprintf(stderr, "%s: %s left out: %s\n", label, left_out.c_str(),
                   chosen.verdicts.at(left_out).reason.c_str());
    for (const std::string& chosen_name : chosen.programs) {
      const program_verdict& verdict = chosen.verdicts.at(chosen_name);
      // Only a tracing program found under a new name has a target here; the rest keep the one
      // from their section.
      if (verdict.attach_target.empty()) continue;
      bpf_program* found = bpf_object__find_program_by_name(object, chosen_name.c_str());
      // A descriptor of 0 means the target is a kernel function rather than one in another BPF
      // program.
      bpf_program__set_attach_target(found, 0, verdict.attach_target.c_str());
      // Retargeting leaves the section name alone, so section_target still gives the old function
      // name for the message.
      std::fprintf(stdout, "%s: %s attaches to %s (%s is not in this kernel)\n", label, chosen_name.c_str(),
                   verdict.attach_target.c_str(), section_target(found).c_str());
    }
  }
}

}  // namespace vardex::agent::probes
