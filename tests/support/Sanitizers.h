// Which sanitizer a test program is built with. GCC says it with
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang (which builds the
// sanitizer trees where it is installed) only through __has_feature: tests
// ask these two instead of either compiler's way.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KEZ_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KEZ_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEZ_TEST_THREAD_SANITIZER 1
#endif
#endif
