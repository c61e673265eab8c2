// test_queue.cpp: the notification queues and the device command queues on the runtime database,
// with the panel clock injected.
#include <cstring>
#include <string>
#include <vector>
#include "store/store_env.h"

namespace {
// Checks how the notification queues and the device command queues store, order, hand out and drop
// rows of the runtime database. The fixture opens the database, sets the clock to NOW and runs the
// queues' ini functions. A timed row is due only once the clock has passed its ts, so tests reach
// later rows by moving store_test::clock_ts. Notification rows are read in place and leave through
// a delete, a flush or a prune, while a get on a command queue removes the row it returns. A put
// writes the new id into the caller's record, and later requeues, updates and deletes rely on that
// id.
const u32 NOW = 1736942400;

// The event-log line of a report the prunes gave up (telephony's, in the panel), as a log line.
void vig_log_rec(u32 result, u32 channel_id, u32 bearer)
{
    my_printf("[TEST] app_vig_log_write: channel %u bearer %u result %u\n", channel_id, bearer, result);
}

// Fixture for all the tests here: an open database with the queues initialised, a fixed clock and
// the report log hook in place. Its helpers are static because they need no fixture state.
class queue_env : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db(false);
        // The due checks compare against this clock, so the offsets from NOW in the tests are
        // exact to the second. Tests that need time to pass move it forward themselves.
        store_test::clock_ts = NOW;
        app_db_vig_log_hook = vig_log_rec;
        // A failing ini ends SetUp with a fatal failure, and the test body is then not run against
        // a queue that is not ready.
        for (auto ini : {app_db_exe_sms_ini, app_db_exe_vox_ini, app_db_exe_email_ini, app_db_exe_push_ini,
                         app_db_exe_zel_push_ini, app_db_exe_vig_ini, app_db_exe_bus_ini, app_db_exe_concrf_ini,
                         app_db_exe_photopir_ini, app_db_exe_relay_ini, app_db_exe_repeater_ini, app_db_exe_sir_ini,
                         app_db_exe_tagreader_ini, app_db_exe_rf_ini})
            ASSERT_EQ(ini(), 1u);
    }
    void TearDown() override
    {
        // The hook is a global pointer that outlives the fixture object, so it is cleared before
        // the store goes down.
        app_db_vig_log_hook = nullptr;
        store_env::TearDown();
    }
    // Queues one SMS and returns the id that the put wrote into the record. It uses EXPECT because
    // ASSERT needs a function returning void, so a failed put is reported but the test carries on.
    static u32 sms_put(u32 ts, u32 tries, u32 abort_msk = 1, u32 area_msk = 1, const char *text = "alarm")
    {
        app_db_exe_sms_rec_t r;
        app_db_exe_sms_rec_getdef(&r);
        snprintf(r.telnum_str, sizeof(r.telnum_str), "+391234567");
        snprintf(r.message_str, sizeof(r.message_str), "%s", text);
        r.gsm_live_cnt = tries;
        r.ts = ts;
        r.abort_msk = abort_msk;
        r.area_msk = area_msk;
        EXPECT_EQ(app_db_exe_sms_put(&r), 1u);
        return r.id;
    }
    // Counts all rows of a table, due or not, by converting the query's text result to a number.
    static u32 cnt(const char *tbl) { return std::stoul(qr(std::string("SELECT COUNT(*) FROM ") + tbl)); }
};
}  // namespace

// Follows one SMS from not yet due, through two requeues, to its deletion on the last try.
TEST_F(queue_env, sms_due_rule_and_requeue_until_tries_run_out)
{
    u32 id = sms_put(NOW, 3);
    app_db_exe_sms_rec_t r;
    EXPECT_EQ(app_db_exe_sms_ready_to_send_tst(), 0u);     // ts equal to now: not due
    EXPECT_EQ(app_db_exe_sms_rd(&r), 0u);
    EXPECT_EQ(app_db_exe_sms_present_tst(1), 1u);          // pending all the same
    store_test::clock_ts = NOW + 1;
    EXPECT_EQ(app_db_exe_sms_ready_to_send_tst(), 1u);
    // the sender's contract: read, fail, one try less and later, until none is left
    u32 attempts = 0;
    while (app_db_exe_sms_rd(&r)) {
        ASSERT_EQ(r.id, id);
        EXPECT_STREQ(r.message_str, "alarm");
        attempts++;
        // The last try deletes the row instead of requeueing it with a count of 0. Starting from
        // 3, the reads see 3, 2 and 1, which gives the three attempts checked below.
        if (r.gsm_live_cnt <= 1) {
            EXPECT_EQ(app_db_exe_sms_rec_delete(&r.id), 1u);
            break;
        }
        // The new ts is 10 seconds ahead and the clock then moves by 11, one second past it,
        // because a ts equal to the clock is not due. The first round requeues for NOW + 11 and
        // reads again at NOW + 12.
        ASSERT_EQ(app_db_exe_sms_rec_requeue_modify(r.id, r.gsm_live_cnt - 1, store_test::clock_ts + 10), 1u);
        EXPECT_EQ(app_db_exe_sms_rd(&r), 0u);              // not due before its new time
        store_test::clock_ts += 11;
    }
    EXPECT_EQ(attempts, 3u);
    EXPECT_EQ(cnt("tbl_exe_sms"), 0u);
    EXPECT_EQ(app_db_exe_sms_rec_requeue_modify(id, 1, 0), 0u);    // the row is gone
    EXPECT_EQ(app_db_exe_sms_rec_requeue_modify(0, 1, 0), 0u);
}

// The rows are put out of time order, so a read in put order would return "second". The due row
// with the lowest ts, NOW - 9, must come first.
TEST_F(queue_env, oldest_due_row_first_and_long_texts)
{
    sms_put(NOW - 5, 1, 1, 1, "second");
    sms_put(NOW - 9, 1, 1, 1, "first");
    sms_put(NOW + 50, 1, 1, 1, "later");
    app_db_exe_sms_rec_t r;
    ASSERT_EQ(app_db_exe_sms_rd(&r), 1u);
    EXPECT_STREQ(r.message_str, "first");
    // a text longer than its column reads back empty
    ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_sms SET message_str = printf('%.161c', 'x') WHERE message_str = 'first'", nullptr), 1u);
    // The read still succeeds and only the text is emptied: SQLite's printf repeats the character
    // 161 times, which is more than the column takes.
    ASSERT_EQ(app_db_exe_sms_rd(&r), 1u);
    EXPECT_STREQ(r.message_str, "");
    u32 n = 0;
    ASSERT_EQ(app_db_exe_sms_rec_cnt_get(&n), 1u);
    // The count covers the row that is not yet due and the one with the over-long text as well.
    EXPECT_EQ(n, 3u);
}

// Checks that reads and due tests of the call queue are limited to one dev, and that a requeue can
// hand a call to another dev.
TEST_F(queue_env, voice_calls_by_bearer)
{
    for (u32 dev : {0u, 1u, 2u}) {
        app_db_exe_vox_rec_t r;
        app_db_exe_vox_rec_getdef(&r);
        r.dev = dev;
        // Gives the rows the dev_id values 10, 11 and 12, so a read shows which of them it found.
        r.dev_id = 10 + dev;
        r.ts = NOW - 1;
        r.abort_msk = 1;
        ASSERT_EQ(app_db_exe_vox_put(&r), 1u);
    }
    app_db_exe_vox_rec_t r;
    ASSERT_EQ(app_db_exe_vox_rd(&r, 0), 1u);                // dev 0 finds only rows of dev 0
    EXPECT_EQ(r.dev_id, 10u);
    // Leaves the row of dev 2 in r, and the requeue below uses its id.
    ASSERT_EQ(app_db_exe_vox_rd(&r, 2), 1u);
    EXPECT_EQ(r.dev_id, 12u);
    EXPECT_EQ(app_db_exe_vox_ready_to_send_tst(1), 1u);
    EXPECT_EQ(app_db_exe_vox_ready_to_send_tst(3), 0u);
    // a call moved from the modem to the landline
    ASSERT_EQ(app_db_exe_vox_rec_requeue_modify(r.id, 0, 2, NOW - 1, 1), 1u);
    // The moved row was the only one of dev 2. Its ts is still in the past, so it is the change of
    // dev that makes this 0.
    EXPECT_EQ(app_db_exe_vox_ready_to_send_tst(2), 0u);
    EXPECT_EQ(qr("SELECT gsm_live_cnt || ',' || pstn_live_cnt FROM tbl_exe_vox WHERE dev_id = 12"), "0,2");
}

// A flush clears the given bits from abort_msk and deletes the rows whose mask is then 0. Mask 3
// goes to 2 after flush 0x1, stays 2 after 0x4 and reaches 0 after 0x2, which removes the row.
TEST_F(queue_env, flush_by_area_in_every_queue)
{
    struct q_t {
        const char *tbl;
        u32 (*flush)(u32);
    };
    // The flush functions share one signature, so the same steps run on five queues; the trace
    // names the table when a check fails.
    const q_t qs[] = {{"tbl_exe_sms", app_db_exe_sms_flush}, {"tbl_exe_vox", app_db_exe_vox_flush},
                      {"tbl_exe_email", app_db_exe_email_flush}, {"tbl_exe_push", app_db_exe_push_flush},
                      {"tbl_exe_zel_push", app_db_exe_zel_push_flush}};
    for (const q_t &q : qs) {
        SCOPED_TRACE(q.tbl);
        std::string t = q.tbl;
        ASSERT_EQ(svc_db_ram_exec(("INSERT INTO " + t + "(abort_msk, ts) VALUES (3, 0)").c_str(), nullptr), 1u);
        ASSERT_EQ(svc_db_ram_exec(("INSERT INTO " + t + "(abort_msk, ts) VALUES (0, 0)").c_str(), nullptr), 1u);
        ASSERT_EQ(q.flush(0x1), 1u);                        // any flush takes the row of mask 0
        EXPECT_EQ(qr("SELECT group_concat(abort_msk) FROM " + t), "2");
        ASSERT_EQ(q.flush(0x4), 1u);
        EXPECT_EQ(cnt(q.tbl), 1u);
        ASSERT_EQ(q.flush(0x2), 1u);
        EXPECT_EQ(cnt(q.tbl), 0u);
    }
}

// A pending test asks whether a queued row shares at least one area bit with the given mask,
// whatever its due time: the SMS here is due only in 100 seconds and still counts.
TEST_F(queue_env, pending_tests_by_area)
{
    sms_put(NOW + 100, 1, 0x4, 0x4);
    EXPECT_EQ(app_db_exe_sms_present_tst(0x4), 1u);
    EXPECT_EQ(app_db_exe_sms_present_tst(0x3), 0u);
    app_db_exe_vox_rec_t v;
    app_db_exe_vox_rec_getdef(&v);
    v.area_msk = 0x10;
    ASSERT_EQ(app_db_exe_vox_put(&v), 1u);
    // 0x30 and 0x10 share one bit, which is enough; the masks need not be equal.
    EXPECT_EQ(app_db_exe_vox_present_tst(0x30), 1u);
    EXPECT_EQ(app_db_exe_vox_present_tst(0x01), 0u);
    app_db_exe_zel_push_rec_t z;
    app_db_exe_zel_push_rec_getdef(&z);
    z.area_msk = 0x1;
    ASSERT_EQ(app_db_exe_zel_push_put(&z), 1u);
    EXPECT_EQ(app_db_exe_zel_push_present_tst(0x1), 1u);
    app_db_exe_vig_rec_t g;
    app_db_exe_vig_rec_getdef(&g);
    g.area_msk = 0x8;
    ASSERT_EQ(app_db_exe_vig_put(&g), 1u);
    EXPECT_EQ(app_db_exe_vig_present_tst(0x8), 1u);
    EXPECT_EQ(app_db_exe_vig_present_tst(0x7), 0u);
}

// Follows an attachment from the caller's buffer through the database to a heap block that the
// reader must free, using sys.heap_cnt to show who holds memory.
TEST_F(queue_env, email_attachments_owned_by_the_reader)
{
    u32 heap0 = sys.heap_cnt;
    std::vector<u8> pic(5000);
    // The pattern runs through all 256 byte values and starts with 0, so handling the data as text
    // would cut it short and fail the comparison.
    for (size_t i = 0; i < pic.size(); i++) pic[i] = static_cast<u8>(i * 7);
    app_db_exe_email_rec_t r;
    app_db_exe_email_rec_getdef(&r);
    snprintf(r.to_str, sizeof(r.to_str), "user@example.org");
    // The quotes check that the subject passes through the SQL unchanged.
    snprintf(r.subject_str, sizeof(r.subject_str), "Alarm 'area 1'");
    snprintf(r.attach_name_str, sizeof(r.attach_name_str), "snap.jpg");
    app_db_exe_email_attach_set(&r, pic.data(), static_cast<u32>(pic.size()));
    r.dev = 3;
    r.ts = NOW - 1;
    r.abort_msk = 1;
    ASSERT_EQ(app_db_exe_email_put(&r), 1u);
    app_db_exe_email_rec_t e;
    app_db_exe_email_rec_getdef(&e);
    e.dev = 3;
    // One second older than the mail with the attachment, so it is read first and must be deleted
    // before the other can be reached.
    e.ts = NOW - 2;
    ASSERT_EQ(app_db_exe_email_put(&e), 1u);               // no attachment

    app_db_exe_email_rec_t got;
    EXPECT_EQ(app_db_exe_email_rd(&got, 2), 0u);
    ASSERT_EQ(app_db_exe_email_rd(&got, 3), 1u);
    EXPECT_EQ(got.id, e.id);
    EXPECT_EQ(got.attach_len, 0u);
    EXPECT_EQ(app_db_exe_email_attach_get(&got), nullptr);
    ASSERT_EQ(app_db_exe_email_rec_delete(&got.id), 1u);
    ASSERT_EQ(app_db_exe_email_rd(&got, 3), 1u);
    EXPECT_STREQ(got.subject_str, "Alarm 'area 1'");
    ASSERT_EQ(got.attach_len, pic.size());
    ASSERT_NE(app_db_exe_email_attach_get(&got), nullptr);
    EXPECT_NE(app_db_exe_email_attach_get(&got), pic.data());
    EXPECT_EQ(memcmp(app_db_exe_email_attach_get(&got), pic.data(), pic.size()), 0);
    // Exactly one block more than at the start: the reader's copy. Neither the put nor the read of
    // the mail without attachment left one behind.
    EXPECT_EQ(sys.heap_cnt, heap0 + 1);
    app_db_exe_email_attach_free(&got);
    app_db_exe_email_attach_free(&got);                    // the handle is cleared: no second free
    EXPECT_EQ(sys.heap_cnt, heap0);
    EXPECT_EQ(got.attach_len, 0u);
    // Reading did not remove the mail. The row has dev 3, so a first argument of 0 matches any
    // dev, while 2 on the next line finds nothing.
    EXPECT_EQ(app_db_exe_email_ready_to_send_tst(0, 1), 1u);
    EXPECT_EQ(app_db_exe_email_ready_to_send_tst(2, 0), 0u);
    ASSERT_EQ(app_db_exe_email_rec_requeue_modify(r.id, 0, 1, NOW + 60, 2), 1u);
    EXPECT_EQ(app_db_exe_email_ready_to_send_tst(0, 0), 0u);
    // With the second argument set, a mail that is not yet due counts too: this one is due only at
    // NOW + 60.
    EXPECT_EQ(app_db_exe_email_ready_to_send_tst(0, 1), 1u);
}

// A prune drops rows older than the given age that belong to the IP side, and leaves the rest.
// Rows of dev 2 stay however old they are.
TEST_F(queue_env, prunes_of_the_ip_dispatcher)
{
    u32 heap0 = sys.heap_cnt;
    u8 pic[64] = {1, 2, 3};
    for (u32 type : {0u, 1u, 2u}) {
        app_db_exe_email_rec_t r;
        app_db_exe_email_rec_getdef(&r);
        r.type = type;
        r.dev = 3;
        // One second past the limit of 300, while the fresh mail below is exactly 300 seconds old
        // and stays.
        r.ts = NOW - 301;
        app_db_exe_email_attach_set(&r, pic, sizeof(pic));
        ASSERT_EQ(app_db_exe_email_put(&r), 1u);
    }
    app_db_exe_email_rec_t fresh;
    app_db_exe_email_rec_getdef(&fresh);
    fresh.ts = NOW - 300;                                   // not older than the age
    fresh.dev = 3;
    ASSERT_EQ(app_db_exe_email_put(&fresh), 1u);
    app_db_exe_email_rec_t modem;                           // moved to the modem: MOD_GSM's
    app_db_exe_email_rec_getdef(&modem);
    modem.dev = 2;
    modem.ts = NOW - 1000;
    ASSERT_EQ(app_db_exe_email_put(&modem), 1u);
    // The result tells whether anything was dropped and is not a count: three mails go and it is
    // 1, and the second run below returns 0.
    EXPECT_EQ(app_db_exe_email_prune(300), 1u);
    EXPECT_EQ(log.count("[PPP ] EMAIL aborted"), 3);
    EXPECT_EQ(cnt("tbl_exe_email"), 2u);
    EXPECT_EQ(qr("SELECT group_concat(dev) FROM tbl_exe_email"), "3,2");
    // The pruned mails carried attachments, so this also shows that the prune leaves no heap block
    // behind.
    EXPECT_EQ(sys.heap_cnt, heap0);
    EXPECT_EQ(app_db_exe_email_prune(300), 0u);

    app_db_exe_push_rec_t p;
    app_db_exe_push_rec_getdef(&p);
    p.ts = NOW - 400;
    ASSERT_EQ(app_db_exe_push_put(&p), 1u);
    EXPECT_EQ(app_db_exe_push_ready_to_send_tst(0), 1u);
    EXPECT_EQ(app_db_exe_push_prune(300), 1u);
    EXPECT_EQ(log.count("[PPP ] PUSH aborted"), 1);
    EXPECT_EQ(app_db_exe_push_ready_to_send_tst(1), 0u);

    // Queues four old reports, one for each pairing of type and test_mode. Only the two of type 1
    // are pruned, and of those only the one with test_mode 0 reaches the log hook.
    for (u32 type : {0u, 1u}) {
        for (u32 test_mode : {0u, 1u}) {
            app_db_exe_vig_rec_t g;
            app_db_exe_vig_rec_getdef(&g);
            g.type = type;
            g.test_mode = test_mode;
            g.ts = NOW - 1000;
            g.dev = 3;
            ASSERT_EQ(app_db_exe_vig_put(&g), 1u);
        }
    }
    app_db_exe_vig_rec_t on_modem;                          // a DC-09 report moved to the modem
    app_db_exe_vig_rec_getdef(&on_modem);
    on_modem.type = 1;
    on_modem.dev = 2;
    on_modem.ts = NOW - 1000;
    ASSERT_EQ(app_db_exe_vig_put(&on_modem), 1u);
    EXPECT_EQ(app_db_exe_vig_prune(300), 1u);
    EXPECT_EQ(log.count("[PPP ] VIG aborted"), 2);
    EXPECT_EQ(log.count("app_vig_log_write"), 1);          // the test report is not logged
    // telephone reports and the modem's stay
    EXPECT_EQ(qr("SELECT group_concat(type || ':' || dev) FROM tbl_exe_vig"), "0:3,0:3,1:2");
}

// Queues eight reports: ord 0 to 5 have type 1, ord 6 and 7 type 0, and even ords go to num 1, odd
// ones to num 2. The reads, the postponing and the delete each pick from this set.
TEST_F(queue_env, receiving_centre_reports)
{
    for (u32 ord = 0; ord < 8; ord++) {
        app_db_exe_vig_rec_t g;
        app_db_exe_vig_rec_getdef(&g);
        g.type = ord < 6 ? 1 : 0;
        g.num = ord % 2 ? 2 : 1;
        g.dev = 3;
        g.ord = ord;
        g.ts = NOW - 10;
        snprintf(g.key_str, sizeof(g.key_str), "k%u", ord);
        snprintf(g.message_str, sizeof(g.message_str), "R%u", ord);
        ASSERT_EQ(app_db_exe_vig_put(&g), 1u);
    }
    app_db_exe_vig_rec_t r;
    ASSERT_EQ(app_db_exe_vig_rd(0, 1, 0, 5, &r), 1u);       // skips ord 0 to 4
    EXPECT_EQ(r.ord, 5u);
    EXPECT_STREQ(r.key_str, "k5");
    // The fourth argument is the lowest ord to accept, not a number of rows to skip. For num 1 the
    // candidates are 0, 2 and 4, and the first one from 1 upwards is 2.
    ASSERT_EQ(app_db_exe_vig_rd(3, 1, 1, 1, &r), 1u);       // channel 1: even ords
    EXPECT_EQ(r.ord, 2u);
    // Type 1 ends at ord 5, so nothing is found from 6 on. The update further down relies on r
    // still holding the report with ord 2 after this failed read and the next.
    EXPECT_EQ(app_db_exe_vig_rd(0, 1, 0, 6, &r), 0u);
    EXPECT_EQ(app_db_exe_vig_rd(2, 1, 0, 0, &r), 0u);
    // No report has type 2, so 2 is not matched as a type here. The first argument is the dev, and
    // 0 accepts any.
    EXPECT_EQ(app_db_exe_vig_ready_to_send_tst(0, 2, 0), 1u);
    EXPECT_EQ(app_db_exe_vig_ready_to_send_tst(1, 2, 0), 0u);
    // postponed: no telephone report due any more
    ASSERT_EQ(app_db_exe_vig_recs_postdate(0, 1, NOW + 100), 1u);
    // The two reports of type 0 have different nums, ord 6 num 1 and ord 7 num 2, so both calls
    // are needed to postpone them.
    ASSERT_EQ(app_db_exe_vig_recs_postdate(0, 2, NOW + 100), 1u);
    EXPECT_EQ(app_db_exe_vig_ready_to_send_tst(0, 0, 0), 0u);
    // A last argument of 1 ignores the due time, so the postponed reports count again. The next
    // line shows that those of type 1 were not postponed.
    EXPECT_EQ(app_db_exe_vig_ready_to_send_tst(0, 0, 1), 1u);
    EXPECT_EQ(app_db_exe_vig_ready_to_send_tst(0, 1, 0), 1u);
    // every column written back
    r.wifi_live_cnt = 7;
    snprintf(r.ip_adr_alt_str, sizeof(r.ip_adr_alt_str), "192.0.2.44");
    r.area_msk = 0x5;
    ASSERT_EQ(app_db_exe_vig_rec_update(&r), 1u);
    app_db_exe_vig_rec_t back;
    // Asking from ord 2 finds the updated report itself; skipping two rows would have given ord 4.
    ASSERT_EQ(app_db_exe_vig_rd(3, 1, 1, 2, &back), 1u);
    EXPECT_EQ(back.wifi_live_cnt, 7u);
    EXPECT_STREQ(back.ip_adr_alt_str, "192.0.2.44");
    EXPECT_EQ(back.area_msk, 0x5u);
    EXPECT_STREQ(back.key_str, "k2");
    ASSERT_EQ(app_db_exe_vig_recs_delete(1, 1), 1u);
    // The delete took type 1 with num 1, which is ord 0, 2 and 4, so 8 - 3 = 5 rows are left.
    EXPECT_EQ(cnt("tbl_exe_vig"), 5u);
}

// Checks that a get returns due commands by ts and then id, removes them, and reads payloads back
// up to the capacity of the buffer.
TEST_F(queue_env, device_command_queue_pop_order_and_payloads)
{
    // Queues a command with a payload counting up from 0xA0, so any byte can be checked from its
    // index. It returns the id for comparing the pop order.
    auto put = [](u32 target, u32 ts, u32 len) {
        app_db_exe_bus_rec_t r;
        app_db_exe_bus_rec_getdef(&r);
        r.bus_id = target;
        r.cmd = 1;
        r.live_cnt = 3;
        r.ts = ts;
        r.blob_len = len;
        for (u32 i = 0; i < len; i++) r.blob_buf[i] = static_cast<u8>(0xA0 + i);
        EXPECT_EQ(app_db_exe_bus_put(&r), 1u);
        return r.id;
    };
    u32 later = put(7, NOW + 5, 2);
    u32 a = put(7, NOW - 1, 64);
    u32 b = put(8, NOW - 1, 1);
    u32 now_row = put(9, NOW, 1);
    u32 zero = put(9, 0, 0);
    u32 n = 0;
    // The filter is an SQL condition and ignores the due time: both commands for target 7 count,
    // though one is due only at NOW + 5. A null filter counts the whole queue.
    ASSERT_EQ(app_db_exe_bus_rec_cnt_get(&n, "bus_id = 7"), 1u);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(app_db_exe_bus_rec_cnt_get(&n, nullptr), 1u);
    EXPECT_EQ(n, 5u);
    app_db_exe_bus_rec_t r;
    std::vector<u32> popped;
    while (app_db_exe_bus_get(&r)) popped.push_back(r.id);
    // The loop ends at the first get that finds nothing due, leaving two rows queued. The rows a
    // and b share a ts, so their ids decide.
    EXPECT_EQ(popped, (std::vector<u32>{zero, a, b}));      // ts, then id; not the one due now or later
    (void)later;
    (void)now_row;
    // One second past the later row, so both remaining rows are due and come out by ts, NOW before
    // NOW + 5.
    store_test::clock_ts = NOW + 6;
    ASSERT_EQ(app_db_exe_bus_get(&r), 1u);
    EXPECT_EQ(r.id, now_row);
    ASSERT_EQ(app_db_exe_bus_get(&r), 1u);
    EXPECT_EQ(r.id, later);
    EXPECT_EQ(r.blob_len, 2u);
    EXPECT_EQ(r.blob_buf[1], 0xA1);
    EXPECT_EQ(app_db_exe_bus_get(&r), 0u);
    // the whole capacity reads back; one byte more reads back empty
    put(1, 0, 64);
    ASSERT_EQ(app_db_exe_bus_get(&r), 1u);
    EXPECT_EQ(r.blob_len, 64u);
    EXPECT_EQ(r.blob_buf[63], static_cast<u8>(0xA0 + 63));
    // Inserted by SQL because the 65 bytes exceed the 64 that the queue reads back. The row is
    // still popped with its other columns intact, and only the payload is dropped.
    ASSERT_EQ(svc_db_ram_exec("INSERT INTO tbl_exe_bus(bus_id, cmd, live_cnt, blob_buf, ts) VALUES (1, 2, 3, zeroblob(65), 0)", nullptr), 1u);
    ASSERT_EQ(app_db_exe_bus_get(&r), 1u);
    EXPECT_EQ(r.blob_len, 0u);
    EXPECT_EQ(r.cmd, 2u);
    EXPECT_EQ(r.ts, 0u);
}

// Checks what differs in the other command queues: a larger payload, updating a queued row, and
// tables filled by SQL and read through their own get.
TEST_F(queue_env, other_command_queues)
{
    app_db_exe_photopir_rec_t p;
    app_db_exe_photopir_rec_getdef(&p);
    p.photopir_id = 4;
    p.blob_len = 300;
    memset(p.blob_buf, 0x5A, 300);
    ASSERT_EQ(app_db_exe_photopir_put(&p), 1u);
    app_db_exe_photopir_rec_t pg;
    ASSERT_EQ(app_db_exe_photopir_get(&pg), 1u);
    EXPECT_EQ(pg.blob_len, 300u);
    EXPECT_EQ(pg.blob_buf[299], 0x5A);

    app_db_exe_relay_rec_t r;
    app_db_exe_relay_rec_getdef(&r);
    r.relay_id = 3;
    r.exe_scene_id = 12;
    r.blob_len = 6;
    r.ts = NOW + 10;
    ASSERT_EQ(app_db_exe_relay_put(&r), 1u);
    // The relay command was queued for NOW + 10, so the get below can succeed only if the update
    // really wrote the new ts to the row.
    r.ts = 0;
    r.live_cnt = 2;
    ASSERT_EQ(app_db_exe_relay_rec_update(&r), 1u);
    app_db_exe_relay_rec_t rg;
    ASSERT_EQ(app_db_exe_relay_get(&rg), 1u);
    EXPECT_EQ(rg.exe_scene_id, 12u);
    EXPECT_EQ(rg.live_cnt, 2u);
    EXPECT_EQ(rg.blob_len, 6u);
    // Id 0 names no row, so the update must report 0.
    r.id = 0;
    EXPECT_EQ(app_db_exe_relay_rec_update(&r), 0u);

    for (auto q : {"concrf", "repeater", "sir", "tagreader"}) {
        SCOPED_TRACE(q);
        std::string t = std::string("tbl_exe_") + q;
        // The id column is named after the queue, as in sir_id, so one statement serves the four
        // tables. A ts of 0 makes the rows due at once.
        ASSERT_EQ(svc_db_ram_exec(("INSERT INTO " + t + "(" + q + "_id, cmd, live_cnt, ts) VALUES (5, 1, 1, 0)").c_str(), nullptr), 1u);
    }
    app_db_exe_concrf_rec_t c;
    ASSERT_EQ(app_db_exe_concrf_get(&c), 1u);
    EXPECT_EQ(c.concrf_id, 5u);
    app_db_exe_repeater_rec_t rp;
    ASSERT_EQ(app_db_exe_repeater_get(&rp), 1u);
    app_db_exe_sir_rec_t s;
    ASSERT_EQ(app_db_exe_sir_get(&s), 1u);
    EXPECT_EQ(s.sir_id, 5u);
    app_db_exe_tagreader_rec_t tr;
    // Starts at a value other than the expected 1, so a count that was not written would show.
    u32 n = 9;
    ASSERT_EQ(app_db_exe_tagreader_rec_cnt_get(&n, "tagreader_id = 5"), 1u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(app_db_exe_tagreader_get(&tr), 1u);
    EXPECT_EQ(app_db_exe_tagreader_get(&tr), 0u);
}

// The radio queue is ordered by put order alone. The payloads are filled with 3, 2 and 1, so
// sorting by content would return the rows in reverse.
TEST_F(queue_env, radio_fifo_in_put_order)
{
    app_db_exe_rf_rec_t r;
    EXPECT_EQ(app_db_exe_rf_get(&r), 0u);
    EXPECT_EQ(app_db_exe_rf_rd(&r), 0u);
    for (u32 i = 0; i < 3; i++) {
        app_db_exe_rf_rec_t p;
        app_db_exe_rf_rec_getdef(&p);
        p.mod_id = 10 + i;
        p.blob_len = 252;
        memset(p.blob_buf, static_cast<int>(3 - i), 252);     // contents do not order the FIFO
        ASSERT_EQ(app_db_exe_rf_put(&p), 1u);
    }
    u32 n = 0;
    ASSERT_EQ(app_db_exe_rf_rec_cnt_get(&n), 1u);
    EXPECT_EQ(n, 3u);
    // A read leaves the row in place: the first get in the loop below returns mod_id 10 again.
    ASSERT_EQ(app_db_exe_rf_rd(&r), 1u);
    EXPECT_EQ(r.mod_id, 10u);
    for (u32 i = 0; i < 3; i++) {
        ASSERT_EQ(app_db_exe_rf_get(&r), 1u);
        EXPECT_EQ(r.mod_id, 10 + i);
        EXPECT_EQ(r.blob_len, 252u);
        EXPECT_EQ(r.blob_buf[251], 3 - i);
    }
    EXPECT_EQ(app_db_exe_rf_get(&r), 0u);
}
