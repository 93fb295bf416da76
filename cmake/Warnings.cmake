# SPDX-License-Identifier: GPL-2.0-or-later
# One place for the warning flags of every target we build.
option(ORVANTA_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)

function(orvanta_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${ORVANTA_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow $<$<BOOL:${ORVANTA_WERROR}>:-Werror>)
  endif()
endfunction()
