# SPDX-License-Identifier: GPL-2.0-or-later
# One switch for sanitizer builds of every target:
#   -DORVANTA_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DORVANTA_SANITIZE=thread              ThreadSanitizer
# Use a separate build folder for each; the two cannot be combined.
set(ORVANTA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

if(ORVANTA_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "ORVANTA_SANITIZE is for GCC and Clang builds")
  endif()
  set(_san_flags -fsanitize=${ORVANTA_SANITIZE} -fno-omit-frame-pointer)
  if(ORVANTA_SANITIZE MATCHES "undefined")
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
  message(STATUS "Sanitizers: ${ORVANTA_SANITIZE}")
endif()
