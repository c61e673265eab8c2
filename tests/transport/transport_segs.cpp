// The data segment count of the socket tests, for this test program.
#include "runtime/test_socket_segs.cpp"
