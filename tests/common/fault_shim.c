/* Faults for the station tool's tests, put in front of the C library with
 * LD_PRELOAD. Each fault is chosen by an environment variable; without any
 * the calls go through unchanged.
 *
 *   ORVO_FAULT_WRITE=SUFFIX       write() to a file whose path ends in SUFFIX
 *                                 fails with ENOSPC (a full disk)
 *   ORVO_FAULT_WRITE_MODE=half    ... after writing half of the first buffer
 *                                 (a write torn by a full disk)
 *   ORVO_FAULT_FSYNC=SUFFIX       fsync() of such a file fails with EIO
 *   ORVO_FAULT_NO_SYNC=1          fsync() and fdatasync() return at once and
 *                                 sync nothing (a build without its syncs)
 *   ORVO_FAULT_NO_EXCHANGE=1      renameat2(RENAME_EXCHANGE) fails with EINVAL,
 *                                 as on a file system without the exchange
 *   ORVO_FAULT_KILL_AT_RENAME=N   the process is killed (SIGKILL) in its N-th
 *                                 rename(), before it is done (a power cut)
 *   ORVO_FAULT_STOP_AT_COMMIT=1   the process stops itself (SIGSTOP) right
 *                                 before and right after each rename() and
 *                                 renameat2() and right after each fsync() of
 *                                 a folder (the steps of a commit), for a test
 *                                 to look at the disk meanwhile
 *   ORVO_FAULT_CLOCK_BACK_AFTER=N the system clock (CLOCK_REALTIME) goes back
 *                                 one hour after its N-th reading
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int ends_with_fd(int fd, const char* suffix) {
  if (suffix == NULL || *suffix == '\0') return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const size_t len = strlen(suffix);
  return (size_t)n >= len && strcmp(path + n - len, suffix) == 0;
}

static void stop_at_commit(void) {
  const char* stop = getenv("ORVO_FAULT_STOP_AT_COMMIT");
  if (stop != NULL && *stop == '1') raise(SIGSTOP);
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t) = NULL;
  static int torn = 0;
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (fd > 2 && ends_with_fd(fd, getenv("ORVO_FAULT_WRITE"))) {
    const char* mode = getenv("ORVO_FAULT_WRITE_MODE");
    if (mode != NULL && strcmp(mode, "half") == 0 && !torn && size > 1) {
      torn = 1;
      return real(fd, data, size / 2);
    }
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, size);
}

static int no_sync(void) {
  const char* no = getenv("ORVO_FAULT_NO_SYNC");
  return no != NULL && *no == '1';
}

int fdatasync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (no_sync()) return 0;
  return real(fd);
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  if (no_sync()) return 0;
  if (ends_with_fd(fd, getenv("ORVO_FAULT_FSYNC"))) {
    errno = EIO;
    return -1;
  }
  const int status = real(fd);
  const int error = errno;
  struct stat st;
  if (status == 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) stop_at_commit();
  errno = error;
  return status;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  const char* no_exchange = getenv("ORVO_FAULT_NO_EXCHANGE");
  if ((flags & RENAME_EXCHANGE) && no_exchange != NULL && *no_exchange == '1') {
    errno = EINVAL;
    return -1;
  }
  stop_at_commit();
  const int status = real(olddirfd, oldpath, newdirfd, newpath, flags);
  const int error = errno;
  stop_at_commit();
  errno = error;
  return status;
}

int rename(const char* oldpath, const char* newpath) {
  static int (*real)(const char*, const char*) = NULL;
  static int count = 0;
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const char* kill_at = getenv("ORVO_FAULT_KILL_AT_RENAME");
  if (kill_at != NULL && ++count == atoi(kill_at)) raise(SIGKILL);
  stop_at_commit();
  const int status = real(oldpath, newpath);
  const int error = errno;
  stop_at_commit();
  errno = error;
  return status;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  static int (*real)(clockid_t, struct timespec*) = NULL;
  static int count = 0;
  if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int status = real(clock, ts);
  const char* after = getenv("ORVO_FAULT_CLOCK_BACK_AFTER");
  if (status == 0 && clock == CLOCK_REALTIME && after != NULL && ++count > atoi(after)) ts->tv_sec -= 3600;
  return status;
}
