// A DLL for the module name tests to load from a path of their choosing.
extern "C" __declspec(dllexport) int depth_hiding_probe() { return 17; }
