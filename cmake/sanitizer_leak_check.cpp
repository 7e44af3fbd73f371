// The sanitizer defaults of a program that also checks for leaks at exit.
#define KV_LEAK_CHECK 1
#include "sanitizer_defaults.cpp"
