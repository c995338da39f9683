# The hardening Debian builds its packages with: bounds-checked string and
# memory functions (_FORTIFY_SOURCE, which needs an optimised build) and
# relocations made read-only before the program starts (RELRO with
# immediate binding). Left out of Debug builds and of sanitized ones, whose
# own checks stand in for it.
option(TAMBLIX_HARDENING "Build with _FORTIFY_SOURCE and full RELRO (not in Debug or sanitized builds)" ON)
if(TAMBLIX_HARDENING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  # The compiler may define it already, at another level. glibc marks calls
  # such as ftruncate warn_unused_result only under _FORTIFY_SOURCE; the
  # warnings stay those of an unhardened build, where a clean-up that may
  # fail without harm ignores the result on purpose.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-unused-result>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
