// A library for the tests to load, so that its file is in use as a program's own library is.
extern "C" __declspec(dllexport) int freshen_test_library_version() { return 1; }
