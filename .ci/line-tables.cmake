# SPDX-License-Identifier: GPL-2.0-or-later
# CI's GCC build (cmake -C): -O2 as everywhere, so the warnings and the timings stay the same,
# but line tables only: the full debug information, which nobody reads there, takes a third of
# GCC's compile time.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
