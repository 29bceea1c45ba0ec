// Caches that the font and encoder libraries keep for the life of the
// process, which the leak checker of the sanitizer builds would report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libx265.so\n";
}
