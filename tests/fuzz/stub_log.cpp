// stub_log.cpp: the log and heap calls of the conversion sources, for the fuzz targets only
// (the program's own versions live in runtime/log.cpp). Log lines are dropped.
#include <cstdlib>
#include <cstring>
#include "runtime/log.h"

int my_printf(const char *, ...) { return 0; }
void *my_malloc(size_t size) { return malloc(size ? size : 1); }
void *my_realloc(void *ptr, size_t size) { return realloc(ptr, size ? size : 1); }
void my_free(void *ptr) { free(ptr); }
char *my_strdup(const char *text) { return text ? strdup(text) : nullptr; }
int my_printf_lim(my_log_lim_t *, const char *, ...) { return 0; }
int my_printf_pri_lim(u32, my_log_lim_t *, const char *, ...) { return 0; }
