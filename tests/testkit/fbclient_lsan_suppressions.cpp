// The Firebird client library keeps static big-number and plugin data for its
// whole life and never frees it; those are not leaks of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfbclient.so\n"
           "leak:libtommath.so\n";
}
