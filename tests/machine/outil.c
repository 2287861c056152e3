/* The test machine's own helper, for what busybox cannot do:
 *   outil capacite FICHIER...          give the files cap_sys_rawio+ep
 *   outil comme UID[:GID] PROGRAMME ARG...
 *                                      run a program as that user (and group),
 *                                      GID its one supplementary group
 *   outil remplace PROGRAMME ARG...    run a program whose file is replaced by
 *                                      a copy of itself once it is running
 * Exit status of the last two: the program's, or 128 + the signal. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

static int erreur(const char *quoi)
{
    fprintf(stderr, "outil: %s: %s\n", quoi, strerror(errno));
    return 125;
}

/* The extended attribute that setcap writes: revision 2, the effective bit,
 * cap_sys_rawio permitted. Little-endian words, as x86-64 stores them. */
static int capacite(char **fichiers)
{
    struct vfs_cap_data d;
    memset(&d, 0, sizeof d);
    d.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    d.data[0].permitted = 1u << CAP_SYS_RAWIO;
    for (; *fichiers != NULL; fichiers++)
        if (setxattr(*fichiers, "security.capability", &d, XATTR_CAPS_SZ_2, 0) != 0)
            return erreur(*fichiers);
    return 0;
}

static int comme(const char *uid_texte, char **commande)
{
    char *fin;
    uid_t uid = (uid_t)strtoul(uid_texte, &fin, 10);
    gid_t groupe = *fin == ':' ? (gid_t)strtoul(fin + 1, NULL, 10) : 0;
    if (setgroups(*fin == ':' ? 1 : 0, &groupe) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
        return erreur("setuid");
    execv(commande[0], commande);
    return erreur(commande[0]);
}

static int copier(const char *de, const char *vers)
{
    int e = open(de, O_RDONLY), s = open(vers, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    struct stat st;
    if (e < 0 || s < 0 || fstat(e, &st) != 0) return -1;
    off_t fait = 0;
    while (fait < st.st_size)
        if (sendfile(s, e, &fait, (size_t)(st.st_size - fait)) <= 0) return -1;
    return close(e) | close(s);
}

/* The program is held by ptrace at its first stop, right after exec, so that
 * its file is replaced while it runs, before it has done anything. */
static int remplace(char **commande)
{
    char nouveau[4096];
    snprintf(nouveau, sizeof nouveau, "%s.nouveau", commande[0]);
    pid_t pid = fork();
    if (pid < 0) return erreur("fork");
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execv(commande[0], commande);
        _exit(127);
    }
    int statut;
    if (waitpid(pid, &statut, 0) != pid || !WIFSTOPPED(statut)) return erreur("ptrace");
    if (copier(commande[0], nouveau) != 0 || rename(nouveau, commande[0]) != 0) return erreur(nouveau);
    ptrace(PTRACE_DETACH, pid, NULL, NULL);
    if (waitpid(pid, &statut, 0) != pid) return erreur("waitpid");
    return WIFSIGNALED(statut) ? 128 + WTERMSIG(statut) : WEXITSTATUS(statut);
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "capacite") == 0) return capacite(argv + 2);
    if (argc >= 4 && strcmp(argv[1], "comme") == 0) return comme(argv[2], argv + 3);
    if (argc >= 3 && strcmp(argv[1], "remplace") == 0) return remplace(argv + 2);
    fprintf(stderr, "usage: outil capacite FICHIER... | comme UID[:GID] PROGRAMME ARG... | "
                    "remplace PROGRAMME ARG...\n");
    return 2;
}
