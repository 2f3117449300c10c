/*
 * Finds out what the running kernel accepts by opening a skeleton, putting a question to its
 * object and destroying it again. Both public functions pass their question as a callable to
 * ask_object, which picks the skeleton by name and leaves opening failures and cleanup to
 * ask_skeleton. The caller supplies the answer for an object that does not open.
 */
#include "kernel_support.hpp"

#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "file_fentry.skel.h"
#include "net_fentry.skel.h"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "process_fentry.skel.h"
#include "program_fentry.skel.h"

#include <cstring>
#include <functional>

using namespace vardex::agent::probes;

namespace probe_test {
namespace {

// Opens one skeleton, runs `ask` on its object and closes it again.
template <class Result, class Skeleton>
Result ask_skeleton(Skeleton* skeleton, void (*destroy)(Skeleton*), const std::function<Result(bpf_object*)>& ask,
                    Result when_unopened) {
  if (skeleton == nullptr) return when_unopened;
  // The answer must own its data, as strings and vectors do: a pointer into the object would
  // dangle after the destroy below.
  Result result = ask(skeleton->obj);
  destroy(skeleton);
  return result;
}

// Runs `ask` on the opened object of that name and closes it again.
template <class Result>
Result ask_object(const char* object, const std::function<Result(bpf_object*)>& ask, Result when_unopened) {
  if (std::strcmp(object, "process") == 0)
    return ask_skeleton(process_fentry_bpf__open(), process_fentry_bpf__destroy, ask, when_unopened);
  if (std::strcmp(object, "file") == 0)
    return ask_skeleton(file_fentry_bpf__open(), file_fentry_bpf__destroy, ask, when_unopened);
  if (std::strcmp(object, "net") == 0)
    return ask_skeleton(net_fentry_bpf__open(), net_fentry_bpf__destroy, ask, when_unopened);
  // Any name other than the three above, "program" included, ends up at this skeleton.
  return ask_skeleton(program_fentry_bpf__open(), program_fentry_bpf__destroy, ask, when_unopened);
}

std::span<const program_alternatives> alternatives_of(const char* object) {
  if (std::strcmp(object, "process") == 0) return process_object_alternatives();
  if (std::strcmp(object, "program") == 0) return program_object_alternatives();
  if (std::strcmp(object, "file") == 0) return file_object_alternatives();
  if (std::strcmp(object, "net") == 0) return net_object_alternatives();
  return {};
}

}  // namespace

std::string unsupported_reason(const char* object, const char* program) {
  // The result type is spelled out because it cannot be deduced from a lambda through
  // std::function.
  return ask_object<std::string>(
      object,
      [&](bpf_object* bpf) {
        // A name that is not in the object gets a reason of its own, since an empty string would
        // mean that the program loads.
        const bpf_program* found = bpf_object__find_program_by_name(bpf, program);
        return found == nullptr ? std::string("no such program") : check_program(found).reason;
      },
      "the object cannot be opened");
}

std::vector<std::string> serving_programs(const char* object, const char* program) {
  // An object that does not open gives an empty list, which SKIP_UNLESS_SUPPORTED treats like a
  // program with no usable alternative.
  return ask_object<std::vector<std::string>>(
      object, [&](bpf_object* bpf) { return chosen_programs(bpf, program, alternatives_of(object)); }, {});
}

}  // namespace probe_test
