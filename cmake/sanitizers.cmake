# Any sanitizer report must fail the run: no recovery, abort on the first finding.
set(VARDEX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${VARDEX_SANITIZER_FLAGS})
add_link_options(${VARDEX_SANITIZER_FLAGS})
