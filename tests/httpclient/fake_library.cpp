// Takes the place of libcurl in a child's library path: it loads, but holds
// none of the functions the client needs.
extern "C" int vel_fake_library() { return 0; }
