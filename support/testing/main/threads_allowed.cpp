// Linked into the test programs of `*_threaded_test.cpp` and `*_soak_test.cpp` files only: their
// tests may start threads (the test main refuses them everywhere else).
extern "C" const bool kalvo_test_threads_allowed = true;
