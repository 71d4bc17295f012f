// The module's entry point: the library keeps no state to set up, so it only reports success.

extern "C" int DllMain(void*, unsigned long, void*) { return 1; }
