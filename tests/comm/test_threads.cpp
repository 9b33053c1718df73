// The threads unit: recursive mutexes, auto-reset conditions, semaphores,
// thread records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/threads.h"

// The owning thread takes the mutex three times: two locks and one trylock. Another thread's
// trylock fails until all three unlocks are done, and succeeds afterwards.
TEST(Threads, MutexIsRecursiveAndTrylockSeesOtherHolders)
{
    mutex_t m;
    ASSERT_EQ(mutex_init(&m), 0);
    EXPECT_EQ(mutex_lock(&m), 0);
    EXPECT_EQ(mutex_lock(&m), 0);
    EXPECT_EQ(mutex_trylock(&m), 0);
    int other = -1;
    std::thread([&] { other = mutex_trylock(&m); }).join();
    EXPECT_NE(other, 0);
    mutex_unlock(&m);
    mutex_unlock(&m);
    mutex_unlock(&m);
    std::thread([&] {
        other = mutex_trylock(&m);
        if (other == 0)
            mutex_unlock(&m);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(mutex_destroy(&m), 0);
    // After destroy, locking reports an error instead of succeeding.
    EXPECT_NE(mutex_lock(&m), 0) << "destroyed";
}

// condvar_timedwait returns 1 on timeout and 0 when signalled. A signal stays pending until the
// next wait consumes it, but unlocking the condition discards a pending signal.
TEST(Threads, ConditionKeepsASignalUntilTheWaitButNotPastTheUnlock)
{
    condvar_t cv;
    ASSERT_EQ(condvar_init(&cv), 0);
    condvar_lock(&cv);
    EXPECT_EQ(condvar_timedwait(&cv, 10), 1) << "nothing signalled";
    condvar_signal(&cv);
    EXPECT_EQ(condvar_timedwait(&cv, 10000), 0) << "kept for the next wait";
    EXPECT_EQ(condvar_timedwait(&cv, 10), 1) << "auto-reset";
    condvar_signal(&cv);
    condvar_unlock(&cv);
    condvar_lock(&cv);
    EXPECT_EQ(condvar_timedwait(&cv, 10), 1) << "cleared by the unlock";
    condvar_unlock(&cv);
    condvar_destroy(&cv);
}

TEST(Threads, SignalAfterTheWaiterReleasedTheMutexIsNotLost)
{
    condvar_t cv;
    ASSERT_EQ(condvar_init(&cv), 0);
    // 200 rounds give many interleavings between the waiter entering its wait and the main thread
    // signalling.
    for (int round = 0; round < 200; round++) {
        std::atomic<int> ready{0};
        int flag = 0, result = -1;
        std::thread waiter([&] {
            condvar_lock(&cv);
            ready = 1;
            // flag, set under the lock, ends the loop. result 1 would mean the wait timed out, so
            // the signal was missed.
            while (!flag && (result = condvar_timedwait(&cv, 20000)) == 0) {}
            condvar_unlock(&cv);
        });
        // The spin ends once the waiter holds the lock, so the signal below follows the waiter's
        // condvar_lock.
        while (!ready) {}
        condvar_lock(&cv);
        flag = 1;
        condvar_signal(&cv);
        condvar_unlock(&cv);
        waiter.join();
        EXPECT_NE(result, 1) << round;
    }
    condvar_destroy(&cv);
}

static void *set_flag(void *arg)
{
    static_cast<std::atomic<int> *>(arg)->store(1);
    return nullptr;
}

TEST(Threads, ThreadRecordsJoinAndCompare)
{
    std::atomic<int> ran{0};
    thread_t t;
    // Starts set_flag on a new thread with &ran as its argument and 1 << 20 = 1048576 as the last
    // argument.
    ASSERT_EQ(thread_create(&t, set_flag, &ran, 1 << 20), 0);
    thread_t self = thread_self();
    EXPECT_EQ(thread_is_equal(&self, &self), 1);
    // A freshly created thread's record differs from the caller's own record.
    EXPECT_EQ(thread_is_equal(&t, &self), 0);
    EXPECT_EQ(thread_join(&t), 0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(t.valid, 0) << "cleared";
    EXPECT_EQ(thread_join(&t), 0) << "a cleared record is skipped";
    // A cleared record no longer compares equal to the running thread.
    EXPECT_EQ(thread_is_equal(&t, &self), 0);
    EXPECT_EQ(thread_proc_start(), 0);
    EXPECT_GE(number_of_processors(), 1);
}

TEST(Threads, SemaphoreCounts)
{
    semaphore_t s;
    // An initial count of 2 lets two waits pass at once. The third wait, on the other thread,
    // blocks until the post.
    ASSERT_EQ(semaphore_init(&s, 2), 0);
    EXPECT_EQ(semaphore_wait(&s), 0);
    EXPECT_EQ(semaphore_wait(&s), 0);
    std::atomic<int> passed{0};
    std::thread t([&] {
        semaphore_wait(&s);
        passed = 1;
    });
    EXPECT_EQ(semaphore_post(&s), 0);
    t.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(semaphore_destroy(&s), 0);
    // A negative initial count is refused.
    EXPECT_NE(semaphore_init(&s, -1), 0);
}
