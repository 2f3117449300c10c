#pragma once

#include <bpf/btf.h>

#include <memory>

namespace vardex::agent::probes {

// The running kernel's BTF, parsed once for every loader checking its programs at the
// same time. It takes megabytes, so it is released when the last holder lets go:
// hold the handle for the whole of a check rather than fetching it per question.
// Null when the kernel exposes no BTF.
std::shared_ptr<const btf> kernel_btf();

}  // namespace vardex::agent::probes
