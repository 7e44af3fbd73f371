#pragma once

#include <cstdio>
#include <cstdlib>

// Names the broken promise in the log before stopping.
#define check(ok)                                                            \
  do {                                                                       \
    if (!(ok)) {                                                             \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)
