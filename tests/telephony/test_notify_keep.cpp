// The failed event-log row of a queued notification given up at the start (app_notify_keep_fail_log),
// on an installed store: the row its sender writes for a last failed try, and none for tests.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "runtime/prog.h"
#include "runtime/rtc.h"
#include "telephony/telephony.h"
#include "runtime/util.h"
#include "store/store_env.h"
#include "telephony/app_notify.h"

namespace {
// Hands one filled record of each notification kind straight to app_notify_keep_fail_log and
// compares what lands in tbl_log with an expected string of event, result, user and text. The
// fixture opens a store with an empty log and a single tbl_vigilanza row, which the report records
// refer to by number. Each case empties the log again before its call, so the row read back can
// only come from that call, and an empty string means that none was written.
class notify_keep_env : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        prog_db_hooks_install();
        open_db(true);
        // The report cases depend on this row: their num 7 is its id, and the text expected in the
        // log is its name, centre.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log; INSERT INTO tbl_vigilanza (id, ena_flg, type, code_str, name_str) "
                              "VALUES (7, 1, 1, '1234', 'centre');", nullptr), 1u);
    }
    void TearDown() override
    {
        // Both hooks are global, so they are set back to null before the base class takes the
        // store down; a later test in the same process must not run with them set.
        util_pnl_area_cnt_hook_set(nullptr);
        mod_rtc_cfg_hook = nullptr;
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
};
}   // namespace

TEST_F(notify_keep_env, each_queue_gives_its_senders_failed_row)
{
    app_db_exe_sms_rec_t sms_ev = {}, sms_test = {};
    sms_ev.type = SMS_TYPE_EVENT;
    sms_ev.num = SMS_ALARM;
    sms_ev.user_id = 3;
    sms_test.type = SMS_TYPE_TEST;
    app_db_exe_vox_rec_t vox_gsm = {}, vox_pstn = {};
    vox_gsm.num = vox_pstn.num = SMS_ALARM;
    vox_gsm.dev = APP_DB_EXE_DEV_GSM;
    vox_pstn.dev = APP_DB_EXE_DEV_PSTN;
    vox_gsm.user_id = vox_pstn.user_id = 4;
    app_db_exe_email_rec_t mail = {}, mail_test = {};
    mail.dev = mail_test.dev = APP_DB_EXE_DEV_WIFI;
    mail.user_id = 5;
    snprintf(mail.message_str, sizeof(mail.message_str), "Allarme Casa");
    mail_test.type = 1;
    app_db_exe_vig_rec_t vig = {}, vig_test = {};
    vig.num = vig_test.num = 7;
    vig.dev = vig_test.dev = APP_DB_EXE_DEV_WIFI;
    vig_test.test_mode = 1;
    // rec is untyped, so queue alone tells the callee which record type it points to. A new case
    // must pair the two correctly, as the compiler can't check it.
    static const struct { const char *name; u32 queue; const void *rec; const char *row; } cases[] = {
        {"alarm SMS", APP_DB_EXE_KEEP_SMS, &sms_ev, "24|1|3|1"},
        {"test SMS", APP_DB_EXE_KEEP_SMS, &sms_test, ""},
        {"call over the modem", APP_DB_EXE_KEEP_VOX, &vox_gsm, "25|1|4|1"},
        {"call over the landline", APP_DB_EXE_KEEP_VOX, &vox_pstn, "28|1|4|1"},
        {"event mail", APP_DB_EXE_KEEP_EMAIL, &mail, "49|1|5|Allarme Casa"},
        {"test mail", APP_DB_EXE_KEEP_EMAIL, &mail_test, ""},
        {"report", APP_DB_EXE_KEEP_VIG, &vig, "27|1|0|centre"},
        {"periodic test report", APP_DB_EXE_KEEP_VIG, &vig_test, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
        app_notify_keep_fail_log(c.queue, c.rec);
        // the texts of SMS and calls are their kind's: only that there is one is checked
        std::string row = qf("SELECT eve || '|' || res || '|' || user_id || '|' || CASE WHEN eve IN (24, 25, 28) "
                             "THEN message_str <> '' ELSE message_str END FROM tbl_log");
        // For events 24, 25 and 28 the last field is the result of a comparison, 1 for a non-empty
        // text, so the alarm SMS of user 3 reads 24|1|3|1. Events 49 and 27 show the text itself.
        EXPECT_EQ(row, c.row);
    }
}
