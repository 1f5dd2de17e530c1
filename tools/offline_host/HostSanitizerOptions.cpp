// Built into the programs that load plug-in bundles (the offline host and the plug-in tests).
//
// When a loaded plug-in's thread-local block happens to sit 16 bytes past a page boundary,
// AddressSanitizer's __tls_get_addr bookkeeping takes it for an old glibc header and records a
// nonsense range, and LeakSanitizer then crashes scanning it at exit. Not intercepting
// __tls_get_addr avoids that; the blocks stay reachable for the leak check through glibc's own
// thread structures. Options given in ASAN_OPTIONS still win.
#if defined (__SANITIZE_ADDRESS__)
extern "C" __attribute__ ((visibility ("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif
