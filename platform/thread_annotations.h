// Lock rules as attributes that clang's -Wthread-safety checks at compile
// time: which mutex guards a field, which a function needs held or takes.
// Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define STROVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define STROVA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock, and a type whose objects hold one for their scope.
#define CAPABILITY(x) STROVA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY STROVA_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only with the mutex held.
#define GUARDED_BY(x) STROVA_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points at is read and written only with the mutex held.
#define PT_GUARDED_BY(x) STROVA_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the mutex / must not hold it.
#define REQUIRES(...) STROVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) STROVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the mutex / lets it go.
#define ACQUIRE(...) STROVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) STROVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// After the call the mutex is known to be held (a check, or a type that
// holds it by construction).
#define ASSERT_CAPABILITY(x) STROVA_THREAD_ANNOTATION(assert_capability(x))
// The function is not checked: its lock rule is one the analysis cannot
// follow, and the comment beside it says what it is.
#define NO_THREAD_SAFETY_ANALYSIS STROVA_THREAD_ANNOTATION(no_thread_safety_analysis)
