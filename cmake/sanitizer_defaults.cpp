// Default options of the sanitizer runtimes, linked into every program of the sanitized build, so a program
// started by hand behaves as under CTest. ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS still override them.
// Leak checking is off unless the program asks for it (sanitizer_leak_check.cpp): Qt's screens, fonts and
// style keep caches alive until exit.
#ifndef KV_LEAK_CHECK
#define KV_LEAK_CHECK 0
#endif

extern "C" {

// A leak's allocation stack is recorded with the slow unwinder: Qt's libraries keep no frame pointers, so the
// fast one stops at their first frame and no suppression could name the function. Sixteen frames reach the
// suppressed function and halve the cost of the unwinder, which dominates the programs that start many children.
const char* __asan_default_options() {
  return KV_LEAK_CHECK ? "abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=16"
                       : "abort_on_error=1:detect_leaks=0";
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1:abort_on_error=1"; }

// Qt D-Bus builds one meta-object per remote interface and keeps it in a process-wide cache that is never
// freed. Nothing else is suppressed.
const char* __lsan_default_suppressions() { return "leak:QDBusMetaObject::createMetaObject\n"; }

}
