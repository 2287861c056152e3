/* Wall time and processor time of one run: spawns PROGRAM with its standard
   output to the file SORTIE (standard error as this one's) and prints
   "WALL_S CPU_S" (user + system, the children included) once it ended.
   Usage: processeur SORTIE PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static double secondes(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s SORTIE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    posix_spawn_file_actions_t f;
    posix_spawn_file_actions_init(&f);
    posix_spawn_file_actions_addopen(&f, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    pid_t p;
    if (posix_spawn(&p, argv[2], &f, NULL, argv + 2, environ) != 0) {
        perror(argv[2]);
        return 2;
    }
    int s;
    struct rusage u;
    wait4(p, &s, 0, &u);
    clock_gettime(CLOCK_MONOTONIC, &b);
    if (!WIFEXITED(s) || WEXITSTATUS(s) != 0) {
        fprintf(stderr, "%s: status %d\n", argv[2], s);
        return 2;
    }
    double mur = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
    printf("%.3f %.3f\n", mur, secondes(u.ru_utime) + secondes(u.ru_stime));
    return 0;
}
