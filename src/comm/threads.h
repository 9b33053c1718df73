// Threads unit: the small set of synchronisation objects the communication
// library is written against (recursive mutexes, auto-reset condition
// variables, counting semaphores, joinable threads), over POSIX threads.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    pthread_mutex_t m;
    int valid;
} mutex_t;

/* A condition made of its own mutex and an auto-reset signal: a signal given
   while nobody waits is kept until the next wait or until condvar_unlock. */
typedef struct {
    pthread_mutex_t m;
    pthread_cond_t c;
    int waiters; /* threads inside condvar_timedwait */
    int wakeups; /* signals handed to waiting threads, not yet taken */
    int stored;  /* signal given while nobody waited */
    int valid;
} condvar_t;

typedef struct {
    pthread_t handle;
    int valid;
} thread_t;

typedef struct {
    sem_t s;
    int valid;
} semaphore_t;

typedef void *(*thread_func_t)(void *arg);

int mutex_init(mutex_t *m);
int mutex_destroy(mutex_t *m);
int mutex_lock(mutex_t *m);
int mutex_trylock(mutex_t *m);
int mutex_unlock(mutex_t *m);

int condvar_init(condvar_t *cv);
int condvar_destroy(condvar_t *cv);
int condvar_lock(condvar_t *cv);
int condvar_unlock(condvar_t *cv);
int condvar_signal(condvar_t *cv);
/* Wakes every thread waiting on the condition (a signal is kept when none
   waits). Call with the condition locked. */
int condvar_broadcast(condvar_t *cv);
/* Call with the condition locked. 0 signalled, 1 timed out; the lock is held
   again on return. A time-out below 0 waits without limit. */
int condvar_timedwait(condvar_t *cv, int timeout_ms);

int thread_create(thread_t *t, thread_func_t func, void *arg, int stack_size);
int thread_join(thread_t *t);
thread_t thread_self(void);
int thread_is_equal(const thread_t *a, const thread_t *b);
int thread_proc_start(void);

int semaphore_init(semaphore_t *s, int initial);
int semaphore_destroy(semaphore_t *s);
int semaphore_wait(semaphore_t *s);
int semaphore_post(semaphore_t *s);

int number_of_processors(void);

#ifdef __cplusplus
}
#endif
