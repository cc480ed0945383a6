#pragma once
// QUORVAN_SANITIZED is defined when this test is built under a sanitizer.
// Sanitizers keep resources of their own (memory for shadow and quarantine,
// a pipe now and then to probe memory): a test that measures a process's
// memory, or leaves it no spare file descriptor, means nothing under them.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVAN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVAN_SANITIZED 1
#endif
#endif
