// The fuzz targets' check of a property: says which one broke (line and
// condition) before stopping, so that a crash input comes with its reason.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #cond); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)
