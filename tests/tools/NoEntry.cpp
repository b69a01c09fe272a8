// A loadable library that is not an FFGL module: it exports no plugMain.
extern "C" __attribute__((visibility("default"))) int NotAnEffect() { return 42; }
