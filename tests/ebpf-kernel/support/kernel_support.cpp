#include "kernel_support.hpp"

#include "kernel_adaptation.hpp"
#include "probe_alternatives.hpp"
#include "process_fentry.skel.h"
#include "program_fentry.skel.h"

#include <cstring>
#include <functional>

namespace probe_test {
namespace {

// Runs `ask` on the opened object of that name and closes it again.
template <class Result>
Result ask_object(const char* object, const std::function<Result(bpf_object*)>& ask, Result when_unopened) {
  if (std::strcmp(object, "process") == 0) {
    process_fentry_bpf* skeleton = process_fentry_bpf__open();
    if (skeleton == nullptr) return when_unopened;
    Result result = ask(skeleton->obj);
    process_fentry_bpf__destroy(skeleton);
    return result;
  }
  program_fentry_bpf* skeleton = program_fentry_bpf__open();
  if (skeleton == nullptr) return when_unopened;
  Result result = ask(skeleton->obj);
  program_fentry_bpf__destroy(skeleton);
  return result;
}

std::span<const program_alternatives> alternatives_of(const char* object) {
  return std::strcmp(object, "process") == 0 ? process_object_alternatives() : program_object_alternatives();
}

}  // namespace

std::string unsupported_reason(const char* object, const char* program) {
  return ask_object<std::string>(
      object,
      [&](bpf_object* bpf) {
        const bpf_program* found = bpf_object__find_program_by_name(bpf, program);
        return found == nullptr ? std::string("no such program") : check_program(found).reason;
      },
      "the object cannot be opened");
}

std::vector<std::string> serving_programs(const char* object, const char* program) {
  return ask_object<std::vector<std::string>>(
      object, [&](bpf_object* bpf) { return chosen_programs(bpf, program, alternatives_of(object)); }, {});
}

}  // namespace probe_test
