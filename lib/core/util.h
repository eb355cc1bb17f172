/* String vectors and small string and memory helpers. */
#ifndef STRAND_UTIL_H
#define STRAND_UTIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Splits at every `delim'; empty tokens are dropped.  Free with _vcd_strfreev. */
char **_vcd_strsplit (const char str[], char delim);
/* The first `count' strings joined with `delim' between neighbours; new string. */
char *_vcd_strjoin (char *strv[], unsigned count, const char delim[]);
/* Strings before the terminating null pointer. */
size_t _vcd_strlenv (char **str_array);
void _vcd_strfreev (char **strv);

/* New copy with ASCII letters upper-cased; NULL for NULL. */
char *_vcd_strdup_upper (const char str[]);
/* New copy of `size' bytes; NULL for NULL. */
void *_vcd_memdup (const void *mem, size_t count);

#ifdef __cplusplus
}
#endif

#endif
