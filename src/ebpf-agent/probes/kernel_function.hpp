// Facts about kernel functions taken from the running kernel's BTF.
#pragma once

namespace vardex::agent::probes {

// True when the function exists and returns a pointer (false when it returns
// anything else or is unknown).
bool kernel_function_returns_pointer(const char* name);

// True when the kernel has the function.
bool kernel_function_exists(const char* name);

}  // namespace vardex::agent::probes
