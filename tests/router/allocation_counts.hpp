// The router test program replaces the global operator new and delete (lookup_test.cpp) to count
// what its tests allocate and free.
#pragma once

#include <cstddef>

// Blocks freed through operator delete by the calling thread so far.
extern thread_local std::size_t t_router_test_frees;
