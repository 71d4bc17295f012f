/*
 * Defines the macros that say which lock guards a field and which locks a function needs, takes,
 * releases or must not hold, all passed through VEL_THREAD_ANNOTATION so that one compiler test
 * switches them together.
 */
#pragma once

// Clang's thread-safety analysis attributes. g++ ignores them; the clang build checks them.
#if defined(__clang__)
#define VEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument vanishes here, so a wrong lock name in an annotation shows up only under clang.
#define VEL_THREAD_ANNOTATION(x)
#endif

#define VEL_CAPABILITY(x) VEL_THREAD_ANNOTATION(capability(x))
#define VEL_SCOPED_CAPABILITY VEL_THREAD_ANNOTATION(scoped_lockable)
#define VEL_GUARDED_BY(x) VEL_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points to; VEL_GUARDED_BY guards the field itself.
#define VEL_PT_GUARDED_BY(x) VEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define VEL_REQUIRES(...) VEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VEL_EXCLUDES(...) VEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VEL_ACQUIRE(...) VEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VEL_RELEASE(...) VEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VEL_TRY_ACQUIRE(...) VEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VEL_RETURN_CAPABILITY(x) VEL_THREAD_ANNOTATION(lock_returned(x))
#define VEL_NO_THREAD_SAFETY_ANALYSIS VEL_THREAD_ANNOTATION(no_thread_safety_analysis)
