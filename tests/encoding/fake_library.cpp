// Takes the place of libcrypto in a child's library path: it loads, but holds
// none of the functions the digests need.
extern "C" int vel_fake_library() { return 0; }
