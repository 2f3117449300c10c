#include "kernel_support.hpp"

#include "kernel_adaptation.hpp"
#include "file_fentry.skel.h"
#include "net_fentry.skel.h"
#include "process_fentry.skel.h"
#include "program_fentry.skel.h"

#include <cstring>

namespace probe_test {
namespace {

template <class Skeleton>
std::string reason_in(Skeleton* skeleton, void (*destroy)(Skeleton*), const char* program) {
  if (skeleton == nullptr) return "the object cannot be opened";
  bpf_program* found = bpf_object__find_program_by_name(skeleton->obj, program);
  std::string reason = found == nullptr ? "no such program" : check_program(found).reason;
  destroy(skeleton);
  return reason;
}

}  // namespace

std::string unsupported_reason(const char* object, const char* program) {
  if (std::strcmp(object, "process") == 0)
    return reason_in(process_fentry_bpf__open(), process_fentry_bpf__destroy, program);
  if (std::strcmp(object, "file") == 0) return reason_in(file_fentry_bpf__open(), file_fentry_bpf__destroy, program);
  if (std::strcmp(object, "net") == 0) return reason_in(net_fentry_bpf__open(), net_fentry_bpf__destroy, program);
  return reason_in(program_fentry_bpf__open(), program_fentry_bpf__destroy, program);
}

}  // namespace probe_test
