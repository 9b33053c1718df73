/*
 * Implements the `threads.h` primitives over POSIX threads. Each object carries a `valid` flag
 * that is set by a successful init and cleared by destroy; calls on an invalid object fail without
 * touching the POSIX object. The condition variable couples a pthread condition with its own mutex
 * and the `waiters`, `wakeups` and `stored` counters, so each signal is consumed by one wait.
 * Callers lock the condition, then signal or wait, then unlock it.
 */
#include "comm/threads.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern "C" {

// Recursive: the owning thread may lock again and must unlock as many times. `valid` is set only
// when the init succeeds.
int mutex_init(mutex_t *m)
{
    if (!m)
        return -1;
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0)
        return -1;
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    int r = pthread_mutex_init(&m->m, &a);
    pthread_mutexattr_destroy(&a);
    m->valid = (r == 0);
    return r == 0 ? 0 : -1;
}

// `valid` is cleared before the destroy, so later calls are refused even if the destroy fails.
int mutex_destroy(mutex_t *m)
{
    if (!m || !m->valid)
        return -1;
    m->valid = 0;
    return pthread_mutex_destroy(&m->m) == 0 ? 0 : -1;
}

int mutex_lock(mutex_t *m)
{
    if (!m || !m->valid)
        return -1;
    return pthread_mutex_lock(&m->m) == 0 ? 0 : -1;
}

int mutex_trylock(mutex_t *m)
{
    if (!m || !m->valid)
        return -1;
    return pthread_mutex_trylock(&m->m) == 0 ? 0 : -1;
}

int mutex_unlock(mutex_t *m)
{
    if (!m || !m->valid)
        return -1;
    return pthread_mutex_unlock(&m->m) == 0 ? 0 : -1;
}

int condvar_init(condvar_t *cv)
{
    if (!cv)
        return -1;
    memset(cv, 0, sizeof *cv);
    if (pthread_mutex_init(&cv->m, nullptr) != 0)
        return -1;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // The monotonic clock matches the clock `condvar_timedwait` reads for its deadline, so changes
    // to the wall clock do not move deadlines.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    int r = pthread_cond_init(&cv->c, &a);
    pthread_condattr_destroy(&a);
    if (r != 0) {
        pthread_mutex_destroy(&cv->m);
        return -1;
    }
    cv->valid = 1;
    return 0;
}

int condvar_destroy(condvar_t *cv)
{
    if (!cv || !cv->valid)
        return -1;
    cv->valid = 0;
    pthread_cond_destroy(&cv->c);
    pthread_mutex_destroy(&cv->m);
    return 0;
}

int condvar_lock(condvar_t *cv)
{
    if (!cv || !cv->valid)
        return -1;
    pthread_mutex_lock(&cv->m);
    return 0;
}

int condvar_unlock(condvar_t *cv)
{
    if (!cv || !cv->valid)
        return -1;
    cv->stored = 0; // an unconsumed signal does not outlive the lock holder
    pthread_mutex_unlock(&cv->m);
    return 0;
}

int condvar_signal(condvar_t *cv)
{
    if (!cv || !cv->valid)
        return -1;
    // Callers hold the condition's mutex (condvar_lock) when they signal.
    if (cv->waiters > cv->wakeups) {
        cv->wakeups++;
        pthread_cond_signal(&cv->c);
    } else if (cv->waiters == 0) {
        cv->stored = 1;
    }
    return 0;
}

int condvar_broadcast(condvar_t *cv)
{
    if (!cv || !cv->valid)
        return -1;
    // Gives a wakeup to every waiter that has none yet.
    if (cv->waiters > cv->wakeups) {
        cv->wakeups = cv->waiters;
        pthread_cond_broadcast(&cv->c);
    } else if (cv->waiters == 0) {
        cv->stored = 1;
    }
    return 0;
}

int condvar_timedwait(condvar_t *cv, int timeout_ms)
{
    if (!cv || !cv->valid)
        return 1;
    // A stored signal is taken without waiting, and the lock stays held.
    if (cv->stored) {
        cv->stored = 0;
        return 0;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // For example, 1500 ms at `tv_nsec` 700000000 adds 1 s and 500000000 ns, giving 1200000000,
    // which carries to one more second and 200000000 ns.
    if (timeout_ms >= 0) {
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    cv->waiters++;
    int timed_out = 0;
    // The wakeup count is the predicate, so spurious returns from the wait loop back. Any waiter
    // may take any wakeup.
    while (cv->wakeups == 0) {
        int r = timeout_ms >= 0 ? pthread_cond_timedwait(&cv->c, &cv->m, &deadline) : pthread_cond_wait(&cv->c, &cv->m);
        // A time-out that races with an arriving wakeup counts as signalled, and the wakeup is
        // consumed.
        if (r == ETIMEDOUT && cv->wakeups == 0) {
            timed_out = 1;
            break;
        }
    }
    if (!timed_out)
        cv->wakeups--;
    cv->waiters--;
    return timed_out;
}

int thread_create(thread_t *t, thread_func_t func, void *arg, int stack_size)
{
    (void)stack_size; // the system default stack is used
    if (!t || !func)
        return -1;
    memset(t, 0, sizeof *t);
    if (pthread_create(&t->handle, nullptr, func, arg) != 0)
        return -1;
    t->valid = 1;
    return 0;
}

// Returns 0 for a thread that was never created; the handle is cleared afterwards, so a second
// join does nothing.
int thread_join(thread_t *t)
{
    if (!t || !t->valid)
        return 0;
    pthread_join(t->handle, nullptr);
    memset(t, 0, sizeof *t);
    return 0;
}

// Marked valid so the result can be compared with `thread_is_equal`.
thread_t thread_self(void)
{
    thread_t t;
    memset(&t, 0, sizeof t);
    t.handle = pthread_self();
    t.valid = 1;
    return t;
}

int thread_is_equal(const thread_t *a, const thread_t *b)
{
    if (!a || !b || !a->valid || !b->valid)
        return 0;
    return pthread_equal(a->handle, b->handle) ? 1 : 0;
}

int thread_proc_start(void)
{
    return 0;
}

int semaphore_init(semaphore_t *s, int initial)
{
    if (!s || initial < 0)
        return -1;
    if (sem_init(&s->s, 0, (unsigned)initial) != 0) {
        s->valid = 0;
        return -1;
    }
    s->valid = 1;
    return 0;
}

int semaphore_destroy(semaphore_t *s)
{
    if (!s || !s->valid)
        return -1;
    s->valid = 0;
    return sem_destroy(&s->s) == 0 ? 0 : -1;
}

int semaphore_wait(semaphore_t *s)
{
    if (!s || !s->valid)
        return -1;
    int r;
    // Retries when a signal interrupts the wait.
    while ((r = sem_wait(&s->s)) != 0 && errno == EINTR) {}
    return r == 0 ? 0 : -1;
}

int semaphore_post(semaphore_t *s)
{
    if (!s || !s->valid)
        return -1;
    int v = 0;
    sem_getvalue(&s->s, &v);
    if (v >= INT_MAX)
        return -1; // the count's maximum is INT_MAX
    return sem_post(&s->s) == 0 ? 0 : -1;
}

int number_of_processors(void)
{
    // Reports at least 1 even when the count is unavailable.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

} // extern "C"
