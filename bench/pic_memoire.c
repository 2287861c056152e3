/* Peak memory of one run: spawns PROGRAM (output to /dev/null) without a
   forked copy of this process, and prints its ru_maxrss in KiB.
   Usage: pic_memoire PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    posix_spawn_file_actions_t f;
    posix_spawn_file_actions_init(&f);
    posix_spawn_file_actions_addopen(&f, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&f, 2, "/dev/null", O_WRONLY, 0);
    pid_t p;
    if (posix_spawn(&p, argv[1], &f, NULL, argv + 1, environ) != 0) {
        perror(argv[1]);
        return 2;
    }
    int s;
    struct rusage u;
    wait4(p, &s, 0, &u);
    if (!WIFEXITED(s) || WEXITSTATUS(s) != 0) {
        fprintf(stderr, "%s: status %d\n", argv[1], s);
        return 2;
    }
    printf("%ld\n", u.ru_maxrss);
    return 0;
}
