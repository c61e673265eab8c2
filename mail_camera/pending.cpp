// mail_camera/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "runtime/log.h"
#include "store/store.h"

int mod_tvcc(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// The e-mail outcome in the event log (the e-mail queue's prune calls it).
void app_email_out_log_write(u32 /*ok*/, const app_db_dev_rec_t * /*dev*/, u32 /*user_id*/, const char * /*text*/)
{
    my_printf("[MAIL] app_email_out_log_write: not built, outcome not logged\n");
}

// Camera snapshot jobs of those areas dropped: none run yet.
void mod_tvcc_alarm_async_abort(u32 /*area_msk*/) {}
