// app_notify_keep.cpp: the failed event-log row of a notification that waited in the queues' copy
// past its life and is given up at the start (store/app_db_exe_keep.h), written as its sender
// writes the failure of a last try: the SMS and voice-call texts of their kind, the receiving
// centre's channel, the mail's channel device.
#include <cstdio>
#include "mail_camera/mail_camera.h"
#include "telephony/telephony.h"
#include "store/store.h"
#include "telephony/app_notify.h"
#include "telephony/app_vig.h"

namespace {
constexpr u32 VOX_OUTCOME_NO_ANSWER = 4;      // a failed call (app_vox_out_log_write)

void keep_sms_fail(const app_db_exe_sms_rec_t &r)
{
    char text[APP_SMS_TXT_MAX * 4 + 1] = "";
    if (r.type == SMS_TYPE_EVENT) app_sms_msg_eve_essential_build(r.num, text, sizeof(text));
    else if (r.type != SMS_TYPE_REQ) return;              // a test message is not logged
    else if (r.num == SMS_REQ_CMD) app_info_str_lang_translate("@MSG_DOMO_CFM_ID", text, sizeof(text));
    else if (r.num >= SMS_REQ_STATUS && r.num <= SMS_REQ_TLG) app_info_str_lang_translate("@MSG_SMS_CFM_ID", text, sizeof(text));
    else return;                                          // the credit request
    app_sms_out_log_write(0, r.user_id, text);
}

void keep_vox_fail(const app_db_exe_vox_rec_t &r)
{
    char text[APP_SMS_TXT_MAX * 4 + 1] = "";
    if (r.type != SMS_TYPE_EVENT || !app_sms_msg_eve_essential_build(r.num, text, sizeof(text))) return;
    app_vox_out_log_write(VOX_OUTCOME_NO_ANSWER, r.dev == APP_DB_EXE_DEV_PSTN ? 0 : 1, r.user_id, text);
}

void keep_email_fail(const app_db_exe_email_rec_t &r)
{
    if (r.type != 0) return;                              // test mails are not logged
    app_db_dev_rec_t dev;
    const char *sub = r.dev == APP_DB_EXE_DEV_GSM ? "ALA004" : "ALA102";
    const u32 found = app_db_dev_unique_info_get(&dev, "ALARM", sub);
    app_email_out_log_write(0, found ? &dev : nullptr, r.user_id, r.message_str);
}
}   // namespace

void app_notify_keep_fail_log(u32 queue, const void *rec)
{
    if (!rec) return;
    switch (queue) {
    case APP_DB_EXE_KEEP_SMS: keep_sms_fail(*static_cast<const app_db_exe_sms_rec_t *>(rec)); break;
    case APP_DB_EXE_KEEP_VOX: keep_vox_fail(*static_cast<const app_db_exe_vox_rec_t *>(rec)); break;
    case APP_DB_EXE_KEEP_EMAIL: keep_email_fail(*static_cast<const app_db_exe_email_rec_t *>(rec)); break;
    case APP_DB_EXE_KEEP_VIG: {
        const auto &r = *static_cast<const app_db_exe_vig_rec_t *>(rec);
        if (r.test_mode == 0) app_vig_log_write(0, r.num, r.dev);
        break;
    }
    default: break;
    }
}
