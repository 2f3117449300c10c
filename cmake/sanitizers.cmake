# Any sanitizer report must fail the run: no recovery, abort on the first finding.
set(VARDEX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${VARDEX_SANITIZER_FLAGS})
add_link_options(${VARDEX_SANITIZER_FLAGS})
# GCC's flow analysis gives false "maybe uninitialized" reports inside libstdc++ (<regex>,
# std::function) once sanitizer instrumentation is on; the plain build keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
