/*
 * Answers questions about kernel functions from BTF; false can also mean that the kernel exposes
 * none.
 */
#include "ebpf-agent/probes/kernel_function.hpp"

#include "ebpf-agent/probes/kernel_btf.hpp"

namespace vardex::agent::probes {

bool kernel_function_returns_pointer(const char* name) {
  const std::shared_ptr<const btf> vmlinux = kernel_btf();
  if (vmlinux == nullptr) return false;
  const int id = btf__find_by_name_kind(vmlinux.get(), name, BTF_KIND_FUNC);
  if (id < 0) return false;
  // A function entry refers to its prototype, and the prototype's own type field is the return
  // type.
  const btf_type* proto = btf__type_by_id(vmlinux.get(), btf__type_by_id(vmlinux.get(), id)->type);
  if (proto == nullptr || !btf_is_func_proto(proto)) return false;
  const btf_type* result = btf__type_by_id(vmlinux.get(), proto->type);
  // Looks through const, volatile and typedefs, so a typedef of a pointer counts as a pointer. A
  // void or int result ends the loop and gives false.
  while (result != nullptr && (btf_is_mod(result) || btf_is_typedef(result)))
    result = btf__type_by_id(vmlinux.get(), result->type);
  return result != nullptr && btf_is_ptr(result);
}

bool kernel_function_exists(const char* name) {
  const std::shared_ptr<const btf> vmlinux = kernel_btf();
  return vmlinux != nullptr && btf__find_by_name_kind(vmlinux.get(), name, BTF_KIND_FUNC) >= 0;
}

}  // namespace vardex::agent::probes
