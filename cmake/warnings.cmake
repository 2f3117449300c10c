# Warnings on for our own code; -Werror only where the caller asks for it.
option(VARDEX_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(VARDEX_WERROR)
  add_compile_options(-Werror)
endif()
