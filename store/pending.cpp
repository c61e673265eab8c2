// store/pending.cpp: stand-ins until the real functions land; delete each as it does.
#include "runtime/log.h"
#include "runtime/prog.h"

int prog_db_start(void)
{
    my_printf("[DB  ] prog_db_start: database not built, no tables\n");
    return 1;                               // the start-up goes on without a database
}

void prog_db_start_log(void) {}

int prog_identity_update(void) { return 0; }
