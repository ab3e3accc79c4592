/* Preloaded into the countdown binary to act out a wall-clock step back
 * during a wait. After SIGUSR2, the next wait on an absolute CLOCK_REALTIME
 * deadline (sem_timedwait, pthread_cond_timedwait) waits as if the clock had
 * been set back one hour while it waited: its deadline moves an hour later,
 * which is what the kernel does to a wait in progress when the clock is set
 * back. Everything else passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <time.h>

static const time_t kStepSeconds = 3600;
static int gStepPending; /* set by SIGUSR2, taken by one wait */

static void OnStepSignal(int sig)
{
    (void)sig;
    __atomic_store_n(&gStepPending, 1, __ATOMIC_SEQ_CST);
}

__attribute__((constructor)) static void InstallStepSignal(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnStepSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, NULL);
}

/* The deadline to wait for: an hour later for the one wait that takes the step. */
static struct timespec Deadline(const struct timespec *abstime)
{
    struct timespec deadline = *abstime;
    if (__atomic_exchange_n(&gStepPending, 0, __ATOMIC_SEQ_CST))
        deadline.tv_sec += kStepSeconds;
    return deadline;
}

int sem_timedwait(sem_t *sem, const struct timespec *abstime)
{
    static int (*real)(sem_t *, const struct timespec *);
    if (!real)
        real = (int (*)(sem_t *, const struct timespec *))dlsym(RTLD_NEXT, "sem_timedwait");
    struct timespec deadline = Deadline(abstime);
    return real(sem, &deadline);
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *abstime)
{
    static int (*real)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
    if (!real)
        real = (int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *))dlvsym(
            RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2");
    struct timespec deadline = Deadline(abstime);
    return real(cond, mutex, &deadline);
}
