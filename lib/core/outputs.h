/* Where the library and the programs write: the check of an output's place,
   and the process's temporaries.

   An output is written only over nothing or over a regular file: a
   symbolic link, a FIFO, a device node or a directory standing under the
   name is refused, never replaced (writing "over" /dev/null as root would
   replace the device with a file).

   Temporaries (files written before they are moved into place, staging and
   scratch directories) are registered for the whole process, without any
   limit on their number, and removed all at once by vcd_temp_remove_all,
   which a program calls from its handler of SIGINT, SIGTERM and SIGHUP (the
   library installs no handler).  Those made by vcd_temp_make carry the
   process id in their names (".strand-PID-XXXXXX..."), so that a later run
   that makes one in the same directory removes those left by a process
   that is gone (killed before it could clean up).

     int fd;
     char *tmp = vcd_temp_make ("out", ".bin", &fd);   out/.strand-PID-XXXXXX.bin
     ... write to fd, close it ...
     if (rename (tmp, "out/disc.bin") == 0)
       vcd_temp_forget (tmp);                            moved: no longer ours
     free (tmp); */
#ifndef STRAND_OUTPUTS_H
#define STRAND_OUTPUTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* NULL when a file may be written at `path': nothing stands there, or a
   regular file (a symbolic link is not followed).  Else why not, as a
   constant text: "not a regular file (a FIFO), not replaced" (a symbolic
   link, a character device, a block device, a directory, a socket). */
const char *vcd_output_problem (const char *path);

/* The same for `name' in the directory open as `dir_fd' (AT_FDCWD: the
   current directory). */
const char *vcd_output_problem_at (int dir_fd, const char *name);

/* Registers `path', a file or directory of the process's own, as a
   temporary.  0, or -1 when out of memory.  Any thread may call it. */
int vcd_temp_add (const char *path);

/* Forgets `path' again (it was moved into place or removed); nothing when
   it is not registered. */
void vcd_temp_forget (const char *path);

/* Removes every registered temporary, the latest first: a file, or a
   directory with what it holds (files and directories two levels down).
   Async-signal-safe: this is what a signal handler calls before the
   program ends; from then on the registry frees nothing it drops, as the
   handler may still be reading it. */
void vcd_temp_remove_all (void);

/* A new temporary in `dir' ("" or NULL: the current directory), registered:
   a file named ".strand-PID-XXXXXX" followed by `suffix' (NULL or "", else
   starting with '.'), created (mode 0666 less the umask, as any file the
   process creates) and opened for writing in *fd; or, with `fd' NULL, a
   directory of that name without a suffix (mode 0700).  Gives its path (free
   it with free()), or NULL with errno set.  The first one a process makes
   in a directory removes the temporaries there of processes that are gone
   (vcd_temp_sweep). */
char *vcd_temp_make (const char *dir, const char *suffix, int *fd);

/* Removes from `dir' the temporaries that vcd_temp_make named after a
   process that no longer runs, when this user owns them. */
void vcd_temp_sweep (const char *dir);

#ifdef __cplusplus
}
#endif

#endif
