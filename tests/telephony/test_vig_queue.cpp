// The receiving-centre report queue: which channels get a row, with which bearer, tries, par,
// payload and due time, and the ord counter across calls and threads.
#include <set>
#include <thread>
#include "vig_env.h"

namespace {
// Checks the rows that app_vig_def_send and app_vig_test_send put in tbl_exe_vig, and the log
// entries written when a report fails. Most tests walk a table of cases: empty the channel and
// queue tables, set the available bearers, create a channel, send one report and compare what
// rows() returns. The database, the sys flags and the clock outlive a case, so each loop clears or
// sets again what its cases depend on. In the expected values, dev 1 is the landline, 2 the modem
// and 3 the IP path.
class vig_queue_t : public vig_env {};

// Fields not set here stay zero through d{}, and snprintf cuts a subcategory that is too long and
// still terminates it. The id is what shows up as the zone in the payloads, for example 015 or
// NBA15.
app_db_dev_rec_t sensor(u32 id, const char *sub = "ALA010")
{
    app_db_dev_rec_t d{};
    d.id = id;
    snprintf(d.category_str, sizeof(d.category_str), "ALARM");
    snprintf(d.subcategory_str, sizeof(d.subcategory_str), "%s", sub);
    return d;
}
}   // namespace

TEST_F(vig_queue_t, bearer_and_tries_by_channel_type_and_availability)
{
    // The first six numbers set up the case, the last six are the expected row. Tries are 3 for
    // each telephone number on the landline, so two numbers give 6. A bearer that is usable but
    // not chosen still gets its tries: with landline and modem both up, dev is 1 and both counts
    // are 3.
    static const struct {
        const char *what;
        u32 pstn, gsm_kind, wifi_mode, data_ena, ip, two_numbers;
        u32 rows, dev, gsm, pstn_cnt, wifi, extra;
    } cases[] = {
        {"tel, landline only, two numbers", 1, 0, 3, 0, 0, 1, 1, 1, 0, 6, 0, 0},
        {"tel, modem only, one number", 0, 2, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0},
        {"tel, both: landline first", 1, 2, 3, 0, 0, 0, 1, 1, 3, 3, 0, 0},
        {"tel, only IP usable", 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"ip, Wi-Fi station", 0, 0, 2, 0, 1, 0, 1, 3, 0, 0, 3, 0},
        {"ip, wired LAN beside a modem", 0, 2, 5, 0, 1, 0, 1, 3, 3, 0, 3, 0},
        {"ip, no IP: the modem's own stack", 0, 2, 3, 0, 1, 0, 1, 2, 3, 0, 0, 0},
        {"ip, 4G modem: PPP and 5 s later", 0, 3, 3, 0, 1, 0, 1, 3, 3, 0, 3, 5},
        {"ip, clone mode without 4G", 0, 2, 4, 1, 1, 0, 1, 2, 3, 0, 0, 0},
        {"ip, landline only: no path, the dispatcher's tries", 1, 0, 3, 0, 1, 0, 1, 3, 0, 0, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        // A fatal assertion inside a helper only leaves that helper; this wrapper also ends the
        // test, so that no case runs on bearers that were not set.
        ASSERT_NO_FATAL_FAILURE(bearers(c.pstn, c.gsm_kind, c.wifi_mode, c.data_ena));
        u32 id = c.ip ? channel_ip("1234", APP_VIG_PROT_SIA) : channel_tel("1234", "0123", c.two_numbers ? "0456" : "");
        app_db_dev_rec_t d = sensor(12);
        app_vig_def_send(VIG_ALARM, &d, 0x1, 10, 0, nullptr);
        auto v = rows();
        ASSERT_EQ(v.size(), c.rows);
        // Cases that expect no row stop here, since v[0] does not exist for them.
        if (!c.rows) continue;
        const auto &r = v[0];
        EXPECT_EQ(r.num, id);
        EXPECT_EQ(r.type, c.ip);
        EXPECT_EQ(r.dev, c.dev);
        EXPECT_EQ(r.gsm_live_cnt, c.gsm);
        EXPECT_EQ(r.pstn_live_cnt, c.pstn_cnt);
        EXPECT_EQ(r.wifi_live_cnt, c.wifi);
        // The due time is the delay passed to the call plus the wait for the 4G modem's PPP: NOW +
        // 10 as a rule, NOW + 15 in the 4G case.
        EXPECT_EQ(r.ts, NOW + 10 + c.extra);
        EXPECT_EQ(r.par, 0u);
        EXPECT_EQ(r.area_msk, 0x1u);
        // The OR of the three fields is zero only if each of them is zero, so one check covers all
        // three.
        EXPECT_EQ(r.test_mode | r.silent_flg | r.bkup_flg, 0u);
    }
}

TEST_F(vig_queue_t, payload_par_and_copied_fields)
{
    bearers(1, 2, 2);
    u32 tel = channel_tel("1234", "0123", "0456");
    // The address is passed as a number with the first octet highest: C0 A8 01 02 reads back below
    // as 192.168.1.2.
    u32 sia = channel_ip("1234", APP_VIG_PROT_SIA, "00112233445566778899AABBCCDDEEFF", 5001, 1, 0xC0A80102);
    u32 cid = channel_ip("12AB", APP_VIG_PROT_CID);
    app_db_dev_rec_t d = sensor(15);
    app_vig_def_send(VIG_ALARM, &d, 0x1, 0, 0, nullptr);
    app_vig_def_send(VIG_PERIODIC, &d, ALL, 0, 0, nullptr);
    auto v = rows();
    ASSERT_EQ(v.size(), 6u);
    // One row per channel, in the order the channels were created, first for the alarm and then
    // for the periodic report. The last character of a telephone payload brings the digits, with 0
    // counted as 10, to a multiple of 15: 1234 18 1130 01 015 adds up to 61, and the missing 14 is
    // sent as the tone B; 1234 18 1602 07 015 adds up to 71, so the digit is 4. Only the periodic
    // report on an IP channel has par 3.
    const struct { u32 num, par; const char *msg; } want[] = {
        {tel, 0, "123418113001015B"}, {sia, 0, "#1234|NBA15"}, {cid, 0, "12AB|1130 01 015"},
        {tel, 0, "1234181602070154"}, {sia, 3, "#1234|NRP15"}, {cid, 3, "12AB|1602 07 015"},
    };
    for (u32 i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].num, want[i].num);
        EXPECT_EQ(v[i].par, want[i].par);
        EXPECT_STREQ(v[i].message_str, want[i].msg);
        if (i) {
            EXPECT_GT(v[i].ord, v[i - 1].ord);
        }
    }
    EXPECT_STREQ(v[0].telnum_a_str, "0123");
    EXPECT_STREQ(v[0].telnum_b_str, "0456");
    EXPECT_STREQ(v[1].ip_adr_str, "192.168.1.2");
    EXPECT_EQ(v[1].ip_port, 5001u);
    EXPECT_STREQ(v[1].ip_adr_alt_str, "10.0.0.2");
    EXPECT_EQ(v[1].ip_port_alt, 5002u);
    EXPECT_EQ(v[1].udp_flg, 1u);
    // The account text is read as hexadecimal digits, so "1234" becomes 0x1234 and not decimal
    // 1234; this is what lets "12AB" be an account.
    EXPECT_EQ(v[1].accnt, 0x1234u);
    EXPECT_STREQ(v[1].key_str, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(v[2].accnt, 0x12ABu);
}

TEST_F(vig_queue_t, kind_bits_and_area_filters)
{
    bearers(0, 0, 2);
    app_db_dev_rec_t d = sensor(5);
    // Each case sets the channel's event mask and its two area masks, then names the kind and
    // areas sent. An alarm keeps only the areas common to both: 0x6 with 0x3 leaves 0x2, while 0x1
    // with 0x2 leaves nothing and no row. The restore is queued with ALL although the channel's
    // end mask is 0 and 0xF was sent.
    static const struct {
        const char *what;
        u32 eve_msk, alarm_areas, end_areas, kind, areas, rows, row_areas;
    } cases[] = {
        {"expansion fault rides the trouble bit", 1u << 10, ALL, ALL, VIG_EXP_KO, ALL, 1, ALL},
        {"expansion tamper rides the tamper bit", 1u << 4, ALL, ALL, VIG_EXP_TAMPER, ALL, 1, ALL},
        {"kind without its bit", ~(1u << 4), ALL, ALL, VIG_TAMPER, ALL, 0, 0},
        {"kind 17 has no bit", 0xFFFFFFFFu, ALL, ALL, 17, ALL, 0, 0},
        {"alarm outside the channel's areas", 0xFFFFFFFFu, 0x2, ALL, VIG_ALARM, 0x1, 0, 0},
        {"alarm cut to the channel's areas", 0xFFFFFFFFu, 0x3, ALL, VIG_ALARM, 0x6, 1, 0x2},
        {"restore by the existing areas only", 0xFFFFFFFFu, ALL, 0, VIG_ALARM_END, 0xF, 1, ALL},
        {"no code: technical alarm of a plain sensor", 0xFFFFFFFFu, ALL, ALL, VIG_TECNO, ALL, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        // The channel is created with the helper's values, read back and then updated, so that
        // only the three masks differ from case to case.
        app_db_vig_rec_t ch = channel(channel_ip("1234", APP_VIG_PROT_SIA));
        ch.eve_msk = c.eve_msk;
        ch.eve_alarm_area_msk = c.alarm_areas;
        ch.eve_alarm_end_area_msk = c.end_areas;
        u32 changed = 0;
        ASSERT_EQ(app_db_vig_rec_update(&ch, &changed), 1u);
        app_vig_def_send(c.kind, &d, c.areas, 0, 0, nullptr);
        auto v = rows();
        ASSERT_EQ(v.size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(v[0].area_msk, c.row_areas);
        }
    }
}

// A modem in its first bring-up is a last choice: after the landline (its tries kept for the
// modem), alone when nothing else is up.
TEST_F(vig_queue_t, a_modem_in_its_first_bring_up_is_the_last_choice)
{
    // In the first case the modem has priority and the landline is still chosen: the priority flag
    // does not put a modem that is still coming up ahead of a working landline.
    static const struct {
        const char *what;
        u32 pstn, ip, gsm_priority, dev, gsm_cnt;
    } cases[] = {
        {"tel, landline up: the landline first", 1, 0, 1, 1, 3},
        {"tel, nothing else", 0, 0, 1, 2, 3},
        {"ip, nothing else: the modem's socket", 0, 1, 0, 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        ASSERT_NO_FATAL_FAILURE(gsm_priority(c.gsm_priority));
        ASSERT_NO_FATAL_FAILURE(bearers(c.pstn, 0, 3));
        // bearers() gets modem kind 0, so this flag alone makes the modem eligible. It is cleared
        // straight after the send, ahead of the assertions, because a failed ASSERT leaves the
        // function and would otherwise leave the flag set.
        sys.mod_gsm_coming_flg = 1;
        if (c.ip) channel_ip("1234", APP_VIG_PROT_SIA);
        else channel_tel("1234", "0123", "");
        app_vig_def_send(VIG_ALARM, nullptr, ALL, 0, 0, nullptr);
        sys.mod_gsm_coming_flg = 0;
        auto v = rows();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].dev, c.dev);
        EXPECT_EQ(v[0].gsm_live_cnt, c.gsm_cnt);
    }
}

// No bearer at all: the IP channel's report is queued for the IP dispatcher, whose tries find no
// path and log it failed; the telephone channel's fails at once. Neither goes without a row.
TEST_F(vig_queue_t, no_bearer_is_a_failed_report_and_a_disabled_channel_queues_nothing)
{
    bearers(0, 0, 3);
    channel_tel("1234", "0123", "");
    u32 ip = channel_ip("1234", APP_VIG_PROT_SIA);
    app_vig_def_send(VIG_ALARM, nullptr, ALL, 0, 0, nullptr);
    auto v = rows();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].num, ip);
    EXPECT_EQ(v[0].dev, 3u);
    EXPECT_EQ(v[0].wifi_live_cnt, 3u);
    u32 failed = 0;
    // Only the telephone channel's failure is in the log at this point; the IP report is still
    // queued and has no outcome yet.
    ASSERT_EQ(app_db_log_rec_cnt_get(&failed, "eve = 27 AND res = 1", 0), 1u);    // failed
    EXPECT_EQ(failed, 1u);
    ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
    // The landline and Wi-Fi are made available before the channels are disabled, so an empty
    // queue can only come from ena_flg.
    bearers(1, 0, 2);
    ASSERT_EQ(svc_db_exec("UPDATE tbl_vigilanza SET ena_flg = 0", nullptr), 1u);
    app_vig_def_send(VIG_ALARM, nullptr, ALL, 0, 0, nullptr);
    EXPECT_TRUE(rows().empty());
}

TEST_F(vig_queue_t, gsm_priority_and_troubled_bearer)
{
    bearers(1, 2, 3);
    channel_tel("1234", "0123", "");
    ASSERT_EQ(app_db_exe_vdev_eve_anom_ini(), 1u);
    // priority flag, bearer in trouble -> the bearer chosen
    const struct { u32 prio; const char *trouble; u32 dev; } cases[] = {
        {0, nullptr, 1}, {1, nullptr, 2}, {0, "ALA005", 2}, {1, "ALA004", 1}, {1, "ALA005", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "priority " << c.prio << " trouble " << (c.trouble ? c.trouble : "-"));
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        // A trouble left over from the case before would steer the choice in this one. The channel
        // itself is created once and serves all the cases.
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vdev_eve_anom", nullptr, 0, nullptr), 1u);
        ASSERT_NO_FATAL_FAILURE(gsm_priority(c.prio));
        if (c.trouble) {
            app_db_exe_vdev_eve_anom_rec_t a;
            app_db_exe_vdev_eve_anom_rec_getdef(&a);
            a.vdev_id = builtin(c.trouble).id;
            a.st = 1;
            ASSERT_EQ(app_db_exe_vdev_eve_anom_rec_insert(&a), 1u);
        }
        app_vig_def_send(VIG_PANIC, nullptr, ALL, 0, 0, nullptr);
        auto v = rows();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].dev, c.dev);
        EXPECT_EQ(v[0].gsm_live_cnt, 3u);               // both stay usable for the other module
        EXPECT_EQ(v[0].pstn_live_cnt, 3u);
    }
}

TEST_F(vig_queue_t, ord_rises_across_calls_and_threads)
{
    bearers(0, 0, 2);
    channel_ip("1234", APP_VIG_PROT_SIA);
    channel_ip("5678", APP_VIG_PROT_CID);
    std::vector<std::thread> th;
    for (u32 t = 0; t < 4; t++)
        th.emplace_back([] {
            for (u32 i = 0; i < 5; i++) app_vig_def_send(VIG_POW_KO, nullptr, ALL, 0, 0, nullptr);
        });
    for (auto &t : th) t.join();
    auto v = rows();
    // 4 threads with 5 calls each, for 2 channels, make 40 rows.
    ASSERT_EQ(v.size(), 40u);
    std::set<u32> ords;
    for (const auto &r : v) ords.insert(r.ord);
    // The set drops duplicates, so 40 entries running from 1 to 40 mean that no number was given
    // twice and none was skipped, even with the threads competing. The counter in sys.info must
    // end on the last number given.
    EXPECT_EQ(ords.size(), 40u);
    EXPECT_EQ(*ords.begin(), 1u);
    EXPECT_EQ(*ords.rbegin(), 40u);
    EXPECT_EQ(sys.info.vig_seq_num, 40u);
}

TEST_F(vig_queue_t, test_reports)
{
    // The bearer is the one asked for in the call, and a test does not fall back to another: a
    // telephone channel asked to use IP, or an IP channel without Wi-Fi, gets no row. The landline
    // is up in all the cases. For an IP channel over a 4G modem the row uses the IP path, with
    // test_mode 2 and a due time 5 s later.
    static const struct {
        const char *what;
        u32 gsm_kind, wifi_mode, ip, udp, bearer;
        u32 rows, dev, test_mode, gsm, pstn, wifi, par, extra;
    } cases[] = {
        {"tel over the landline", 0, 3, 0, 0, 1, 1, 1, 1, 0, 2, 0, 0, 0},
        {"tel over the modem", 2, 3, 0, 0, 2, 1, 2, 1, 2, 0, 0, 0, 0},
        {"tel over IP refused", 0, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
        {"ip over Wi-Fi: a link test", 0, 2, 1, 0, 3, 1, 3, 1, 0, 0, 1, 1, 0},
        {"ip over the 2G modem", 2, 3, 1, 0, 2, 1, 2, 1, 1, 0, 1, 1, 0},
        {"ip over the 4G modem waits for PPP", 3, 3, 1, 0, 2, 1, 3, 2, 0, 0, 1, 1, 5},
        {"ip over IP without Wi-Fi", 0, 3, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
        {"bearer 4", 2, 2, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        ASSERT_NO_FATAL_FAILURE(bearers(1, c.gsm_kind, c.wifi_mode));
        u32 id = c.ip ? channel_ip("1234", APP_VIG_PROT_SIA, "", 5000, c.udp) : channel_tel("1234", "0123", "0456");
        app_vig_test_send(id, "0999", c.bearer);
        auto v = rows();
        ASSERT_EQ(v.size(), c.rows);
        if (!c.rows) continue;
        EXPECT_EQ(v[0].dev, c.dev);
        EXPECT_EQ(v[0].test_mode, c.test_mode);
        EXPECT_EQ(v[0].gsm_live_cnt, c.gsm);
        EXPECT_EQ(v[0].pstn_live_cnt, c.pstn);
        EXPECT_EQ(v[0].wifi_live_cnt, c.wifi);
        EXPECT_EQ(v[0].par, c.par);
        EXPECT_EQ(v[0].ts, NOW + c.extra);
        EXPECT_EQ(v[0].area_msk, ALL);
        if (!c.ip) {
            // The number given to the call replaces the channel's own "0123".
            EXPECT_STREQ(v[0].telnum_a_str, "0999");
            // A test carries the periodic code 602 with zone 000. Its digits add up to 85 with 0
            // counted as 10, so the check digit 5 brings them to 90, a multiple of 15.
            EXPECT_STREQ(v[0].message_str, "1234181602070005");
        } else {
            EXPECT_STREQ(v[0].message_str, "#1234|NRP");
        }
    }
}

TEST_F(vig_queue_t, outcome_and_failed_insert_reach_the_event_log)
{
    bearers(0, 0, 2);
    u32 id = channel_ip("1234", APP_VIG_PROT_SIA);
    // A first argument of 1 is logged as res 2 and 0 as res 1. The bearer selects the device of
    // the entry: 3 gives ALA102 and 2 gives ALA004.
    app_vig_log_write(1, id, 3);
    app_vig_log_write(0, id, 2);
    app_vig_log_write(1, id, 7);                    // no such bearer
    app_vig_log_write(1, 99, 3);                    // no such channel
    // Without its table the insert of the next report has to fail, and that failure must show up
    // in the log as the third entry.
    ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DROP TABLE tbl_exe_vig", nullptr, 0, nullptr), 1u);
    app_vig_def_send(VIG_ALARM, nullptr, ALL, 0, 0, nullptr);
    std::string wifi = std::to_string(builtin("ALA102").id), gsm = std::to_string(builtin("ALA004").id);
    std::string got;
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(svc_db_conn_query(SVC_DB_FILE, "SELECT dev_id, res, message_str FROM tbl_log WHERE eve = 27 ORDER BY id",
                                nullptr, 0, &q), 1u);
    while (svc_db_step(q))
        got += std::string(svc_db_col_text(q, 0, nullptr)) + "/" + svc_db_col_text(q, 1, nullptr) + "/" +
               svc_db_col_text(q, 2, nullptr) + ";";
    svc_db_qres_free(&q);
    // Five attempts leave three entries: the unknown bearer 7 and the unknown channel 99 write
    // nothing. Ordering by id keeps them in the order they were written.
    EXPECT_EQ(got, wifi + "/2/ip 1234;" + gsm + "/1/ip 1234;" + wifi + "/1/ip 1234;");
}
