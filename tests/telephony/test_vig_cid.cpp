// Contact ID: the code table, the 16 digits and their check digit, and the call procedure against
// a scripted co-processor (PDU 45 confirmations and the result mailbox).
#include <deque>
#include "runtime/board.h"
#include "vig_env.h"

namespace {
// State of the scripted co-processor. It is filled by the three fake functions below and read by
// the tests; those functions take no context argument, so they share the single global instance.
struct fake_psc_t {
    std::vector<std::vector<u8>> pdus;          // PDU 45 data as sent
    std::deque<int> cfm;                        // per request: 1 accept, 0 refuse, -1 the link fails
    std::vector<u8> box;                        // mailbox 2 when not empty
    u32 clears = 0;
};
fake_psc_t fake;
// Stands in for the request link. A return of 0 means no answer, while a return of 1 with out[0] =
// 0 is an answer that refuses, so the two failures stay distinct for the code under test.
int fake_req(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len)
{
    if (code != VIG_PDU_CID_PUT) return 0;
    // Recorded before the scripted outcome is looked up, so refused and failed requests count in
    // pdus too.
    fake.pdus.emplace_back(data, data + n);
    // With the script used up or never set, requests are accepted; {1, 0} therefore means accept,
    // refuse, then accept from there on.
    int c = 1;
    if (!fake.cfm.empty()) {
        c = fake.cfm.front();
        fake.cfm.pop_front();
    }
    if (c < 0) return 0;
    if (out_max < 1) return 0;
    out[0] = static_cast<u8>(c);
    *out_len = 1;
    return 1;
}
int fake_get(u32 box, u8 *data, u32 /*timeout*/)
{
    // An empty box means no message has arrived. A box holding the single byte 0 is a message that
    // reports n = 0, and it is delivered.
    if (box != MOD_IND_BOX_VIG || fake.box.empty()) return 0;
    // The whole buffer is zeroed first, so bytes past the scripted message read as 0 rather than
    // as leftovers. The script must fit in MOD_IND_DATA_SIZE, as the copy is not bounded here.
    memset(data, 0, MOD_IND_DATA_SIZE);
    memcpy(data, fake.box.data(), fake.box.size());
    // A message is handed out once; the next read finds the mailbox empty until a test fills it
    // again.
    fake.box.clear();
    return 1;
}
void fake_clear(u32 box)
{
    if (box == MOD_IND_BOX_VIG) fake.clears++;
}
// Appends one 5-byte result: the ord with its high byte first, then the result byte. Ord 7 with
// result 1 becomes 0, 0, 0, 7, 1. The count byte at the head of the box is up to the caller.
void item(std::vector<u8> &b, u32 ord, u8 res)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<u8>(ord >> s));
    b.push_back(res);
}

class vig_cid_t : public vig_env {
protected:
    void SetUp() override
    {
        vig_env::SetUp();
        fake = {};
        // Static because only its address is passed on, so the table must outlive SetUp.
        static const app_vig_adem_io_t io = {fake_req, fake_get, fake_clear};
        app_vig_adem_io_set(&io);
    }
    void TearDown() override
    {
        app_vig_adem_io_set(nullptr);
        vig_env::TearDown();
    }
    // Three due alarms of one telephone channel (and one of another channel between them).
    std::vector<app_db_exe_vig_rec_t> three(u32 *ch)
    {
        bearers(1, 0, 3);
        *ch = channel_tel("1234", "0123", "");
        // Only the queued rows of this second channel are deleted below. The channel itself stays
        // configured, which the test with a foreign report relies on.
        u32 other = channel_tel("9999", "0777", "");
        app_db_dev_rec_t d{};
        strcpy(d.subcategory_str, "ALA010");
        for (u32 i = 0; i < 3; i++) {
            d.id = 10 + i;
            app_vig_def_send(VIG_ALARM, &d, 1, 0, 0, nullptr);
        }
        EXPECT_EQ(svc_db_conn_exec(SVC_DB_RAM, ("DELETE FROM tbl_exe_vig WHERE num = " + std::to_string(other)).c_str(),
                                   nullptr, 0, nullptr), 1u);
        // Tests that move the clock count from this NOW + 1, not from NOW.
        store_test::clock_ts = NOW + 1;             // due
        auto v = rows();
        EXPECT_EQ(v.size(), 3u);
        return v;
    }
    // Polls until the call ends, at most five times, and returns the last answer, so 0 means it
    // never ended. The clock stands still meanwhile, so the time limit cannot be what ends it.
    static u32 run(app_db_exe_vig_rec_t *rec, u8 *res)
    {
        u32 r = 0;
        for (u32 i = 0; i < 5 && !(r = app_vig_adem_proc(0, rec, res)); i++) {}
        return r;
    }
};
}   // namespace

TEST_F(vig_cid_t, message_digits_and_check_digit)
{
    // Expected texts are account, 18, qualifier, code, group, zone and check digit. In the sum a 0
    // counts as 10: for the first row 1+2+3+4, 1+8, 1, 1+3+10, 10+1 and 10+1+5 give 61, and 75 -
    // 61 = 14, written B. A sum of 60 needs nothing added and gets 15, written C, instead of 0.
    static const struct { u16 acc; u8 q; u16 code; u8 g; u16 z; const char *text; } cases[] = {
        {0x1234, 1, 0x130, 0x01, 0x015, "123418113001015B"},    // sum 61: check 14
        {0x1233, 1, 0x130, 0x01, 0x015, "123318113001015C"},    // sum 60: a multiple of 15
        {0xAB12, 1, 0x401, 0x03, 0x003, "0E12181401030035"},    // digit A as "0", B as "E"
        {0x1234, 3, 0x401, 0x03, 0x1234, "1234183401032341"},   // zone 1234 sent as 234
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out[17];
        // Filling with x makes a missing terminator after the 16 digits show up as a wrong text.
        memset(out, 'x', sizeof(out));
        ASSERT_EQ(app_vig_adem_pack(out, c.acc, c.q, c.code, c.g, c.z), 1u);
        EXPECT_STREQ(out, c.text);
    }
    // Values as sent in the PDU, where the letters do not follow hexadecimal: D, E and F are 10 to
    // 12, and A, B and C are 13 to 15. Here 0 is worth 0, although it counts as 10 in the check
    // sum. Characters outside the set, lower case included, give 0xFF.
    static const struct { char c; u8 v; } chars[] = {{'0', 0}, {'9', 9}, {'A', 13}, {'B', 14}, {'C', 15},
                                                     {'D', 10}, {'E', 11}, {'F', 12}, {'a', 0xFF}, {' ', 0xFF}};
    for (const auto &c : chars) EXPECT_EQ(app_vig_adem_chr_val(c.c), c.v) << c.c;
}

TEST_F(vig_cid_t, code_table)
{
    app_db_dev_rec_t sen{}, cen = builtin("ALA001"), gsm = builtin("ALA004");
    sen.id = 1234;
    strcpy(sen.subcategory_str, "ALA010");
    app_db_user_rec_t u3{};
    u3.id = 3;
    // Group and zone are expected in BCD: device 1234 gives 0x1234 and user 3 gives 0x003. When
    // both a user and a device are given, the user supplies the zone. Setting inv swaps qualifiers
    // 1 and 3 for arming and disarming, while the code stays the same.
    const struct {
        u32 inv, kind;
        const app_db_dev_rec_t *dev;
        const app_db_user_rec_t *user;
        u32 areas, ok;
        u8 q;
        u16 code;
        u8 g;
        u16 z;
    } cases[] = {
        {0, VIG_ALARM, &sen, nullptr, 0x1, 1, 1, 0x130, 0x01, 0x1234},
        {0, VIG_ALARM_END, &sen, nullptr, 0x1, 1, 3, 0x130, 0x01, 0x1234},
        {0, VIG_INS, nullptr, &u3, 0x3, 1, 1, 0x401, 0x03, 0x003},       // arming by user 3 of areas 1, 2
        {1, VIG_INS, nullptr, &u3, 0x3, 1, 3, 0x401, 0x03, 0x003},
        {0, VIG_DIS, &sen, &u3, 0x3, 1, 3, 0x401, 0x03, 0x003},
        {1, VIG_DIS, &sen, nullptr, 0x3, 1, 1, 0x401, 0x03, 0x1234},
        {0, VIG_INS, &cen, nullptr, 0x7, 1, 1, 0x403, 0x07, 0},
        {0, VIG_INS, &gsm, nullptr, 0x7, 1, 1, 0x407, 0x07, static_cast<u16>(util_ui_to_bcdui(gsm.id))},
        {0, VIG_TAMPER, &sen, nullptr, 0x1, 1, 1, 0x137, 0x01, 0x1234},
        {0, VIG_MEDIC, &sen, nullptr, 0x1, 1, 1, 0x100, 0x01, 0x1234},
        {0, VIG_PANIC, nullptr, nullptr, 0x1, 1, 1, 0x123, 0x01, 0},
        {0, VIG_RAPINA, &sen, nullptr, 0x1, 1, 1, 0x122, 0x01, 0x1234},
        {0, VIG_TECNO, &sen, nullptr, 0x1, 1, 1, 0x150, 0x01, 0x1234},
        {0, VIG_BAT, &cen, nullptr, 0x1, 1, 1, 0x302, 0, 0},
        {0, VIG_BAT, &sen, nullptr, 0x1, 1, 1, 0x384, 0x01, 0x1234},
        {0, VIG_ANOM, &sen, nullptr, 0x1, 1, 1, 0x141, 0x01, 0x1234},
        {0, VIG_PERIODIC, &cen, nullptr, 0x7, 1, 1, 0x602, 0, 0},
        {0, VIG_POW_KO, &cen, nullptr, 0x7, 1, 1, 0x301, 0, 0},
        {0, VIG_POW_OK, &cen, nullptr, 0x7, 1, 3, 0x301, 0, 0},
        {0, VIG_SPV, &sen, nullptr, 0x1, 1, 1, 0x381, 0x01, 0x1234},
        {0, VIG_JAM, &sen, nullptr, 0x1, 1, 1, 0x344, 0x01, 0x1234},
        {0, VIG_DOOR, &sen, nullptr, 0x1, 1, 1, 0x371, 0x01, 0x1234},
        {0, VIG_EXP_KO, &sen, nullptr, 0x1, 1, 1, 0x143, 0x01, 0x1234},
        {0, VIG_EXP_TAMPER, &sen, nullptr, 0x1, 1, 1, 0x145, 0x01, 0x1234},
        {0, VIG_ALARM, &sen, nullptr, 0x1FF, 1, 1, 0x130, 0x55, 0x1234},  // group 255: its last two digits
        {0, 17, &sen, nullptr, 0x1, 0, 0, 0, 0, 0},
        {0, 20, &sen, nullptr, 0x1, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " inv " << c.inv);
        // Presets that no valid case expects, so an output left unwritten is noticed.
        u8 q = 0xEE, g = 0xEE;
        u16 code = 0xEEEE, z = 0xEEEE;
        ASSERT_EQ(app_vig_adem_par_build(c.inv, c.kind, c.dev, c.areas, c.user, &q, &code, &g, &z), c.ok);
        if (!c.ok) {
            EXPECT_EQ(q, 0xEE);                     // outputs untouched
            continue;
        }
        EXPECT_EQ(q, c.q);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(z, c.z);
    }
}

TEST_F(vig_cid_t, one_call_carries_every_due_report_of_the_receiver)
{
    u32 ch = 0;
    auto v = three(&ch);
    app_db_exe_vig_rec_t rec = v[0];
    u8 res = 0;
    // A first argument of 1 starts the call and 0 polls it. A return of 0 means still running and
    // 1 means ended, with the outcome in res.
    EXPECT_EQ(app_vig_adem_proc(1, &rec, &res), 0u);
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 0u);            // all handed over, waiting
    ASSERT_EQ(fake.pdus.size(), 3u);
    for (u32 i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const auto &p = fake.pdus[i];
        ASSERT_EQ(p.size(), VIG_CID_PDU_LEN);
        // Byte 0 is 0 in the first message of the call and 1 in the following ones. Then come four
        // bytes of ord, high byte first, and from byte 5 the 16 digits.
        EXPECT_EQ(p[0], i ? 1 : 0);
        EXPECT_EQ(static_cast<u32>(p[1] << 24 | p[2] << 16 | p[3] << 8 | p[4]), v[i].ord);
        // The queued row holds the digits as characters, but the PDU carries their values: a check
        // digit B travels as 14.
        for (u32 k = 0; k < 16; k++) EXPECT_EQ(p[5 + k], app_vig_adem_chr_val(v[i].message_str[k]));
    }
    EXPECT_EQ(fake.clears, 1u);
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 0u);            // no results yet
    // The count byte comes first, then one 5-byte item per report, 16 bytes in all.
    fake.box = {3};
    for (const auto &r : v) item(fake.box, r.ord, 1);
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 1u);
    EXPECT_EQ(res, 1);
    EXPECT_TRUE(rows().empty());
}

TEST_F(vig_cid_t, endings_without_full_kiss_off_keep_the_rows)
{
    const struct {
        const char *what;
        std::vector<int> cfm;
        // Rows are named by index because their ords are known only once three() has queued them.
        // A row without an item counts as not acknowledged, like row 2 in the partial case.
        std::vector<std::pair<u32, u8>> items;  // index of the row, result
        bool n_zero;
        u8 res;
        std::vector<u32> left;                  // rows still queued
        u32 caller;                             // index the caller's row becomes
    } cases[] = {
        {"partial kiss-off", {}, {{0, 1}, {1, 0}}, false, 2, {1, 2}, 1},
        {"later row acknowledged, first not", {}, {{0, 0}, {1, 1}, {2, 1}}, false, 2, {0}, 0},
        {"n = 0", {}, {}, true, 2, {0, 1, 2}, 0},
        {"first message refused", {0}, {}, false, 2, {0, 1, 2}, 0},
        {"second refused: the first stays queued too", {1, 0}, {}, false, 2, {0, 1, 2}, 0},
        {"link fails", {-1}, {}, false, 2, {0, 1, 2}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, not per case, so channels, queue, clock and script
        // are reset here. Otherwise rows left by one case would break the count of three in the
        // next.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        store_test::clock_ts = NOW;
        fake = {};
        u32 ch = 0;
        auto v = three(&ch);
        for (int x : c.cfm) fake.cfm.push_back(x);
        app_db_exe_vig_rec_t rec = v[0];
        u8 res = 0;
        app_vig_adem_proc(1, &rec, &res);
        u32 done = app_vig_adem_proc(0, &rec, &res);
        // A mailbox message is scripted only if the call is still running; if a refusal or link
        // failure has already ended it, its result is checked directly.
        if (!done) {
            if (c.n_zero) fake.box = {0};
            else {
                fake.box = {static_cast<u8>(c.items.size())};
                for (auto [i, r] : c.items) item(fake.box, v[i].ord, r);
            }
            done = run(&rec, &res);
        }
        ASSERT_EQ(done, 1u);
        EXPECT_EQ(res, c.res);
        auto left = rows();
        ASSERT_EQ(left.size(), c.left.size());
        for (u32 i = 0; i < left.size(); i++) EXPECT_EQ(left[i].ord, v[c.left[i]].ord);
        // When the caller's own row has been deleted, its record must now hold the first row left:
        // in the partial case v[0] is gone and rec becomes v[1]. If v[0] is still queued, rec
        // stays on it.
        EXPECT_EQ(rec.ord, v[c.caller].ord);
    }
}

TEST_F(vig_cid_t, silence_ends_after_30_s)
{
    u32 ch = 0;
    auto v = three(&ch);
    app_db_exe_vig_rec_t rec = v[0];
    u8 res = 77;
    app_vig_adem_proc(1, &rec, &res);
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 0u);
    // The limit is exclusive: with the call started at NOW + 1, exactly 30 s later it still waits,
    // and one second more ends it with result 3 and all rows kept.
    store_test::clock_ts = NOW + 1 + 30;
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 0u);
    EXPECT_EQ(res, 77);                                         // the caller's preset is kept
    store_test::clock_ts = NOW + 1 + 31;
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 1u);
    EXPECT_EQ(res, 3);
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(vig_cid_t, a_result_for_a_report_not_of_the_call_deletes_nothing)
{
    u32 ch = 0;
    auto v = three(&ch);
    // With this channel switched off, the tamper report below is queued for the other channel
    // alone. The three rows already queued remain and are still sent.
    const std::string off = std::string("UPDATE tbl_vigilanza SET ena_flg = 0 WHERE id = ") + std::to_string(ch);
    ASSERT_EQ(svc_db_exec(off.c_str(), nullptr), 1u);
    app_vig_def_send(VIG_TAMPER, nullptr, 1, 0, 0, nullptr);   // the other receiver's report
    auto all = rows();
    ASSERT_EQ(all.size(), 4u);
    ASSERT_NE(all[3].num, ch);
    app_db_exe_vig_rec_t rec = v[0];
    u8 res = 0;
    app_vig_adem_proc(1, &rec, &res);
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 0u);
    ASSERT_EQ(fake.pdus.size(), 3u);                            // only this receiver's reports
    // The foreign item goes first, so the reader must step over it and still match the three that
    // follow. Result 1 shows that it does not spoil a fully acknowledged call.
    fake.box = {4};
    item(fake.box, all[3].ord, 1);                              // a kiss-off this call did not send
    for (const auto &r : v) item(fake.box, r.ord, 1);
    EXPECT_EQ(run(&rec, &res), 1u);
    EXPECT_EQ(res, 1);
    auto left = rows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ord, all[3].ord);
}

TEST(vig_cid_box, reader_bounds_and_items)
{
    const u32 sent[3] = {7, 8, 9};
    // The return value tells whether the message was usable, not whether anything matched: an
    // unknown ord such as 0, 0, 1, 7 (263) still gives 1 with no flag set. Three announced items
    // need 16 bytes, so the 11-byte box is rejected whole, including its two complete items.
    const struct {
        const char *what;
        std::vector<u8> box;
        u32 ok;
        std::vector<u8> acked;
    } cases[] = {
        {"empty", {}, 0, {0, 0, 0}},
        {"n = 0", {0}, 0, {0, 0, 0}},
        {"one acked, one not", {2, 0, 0, 0, 7, 1, 0, 0, 0, 9, 0}, 1, {1, 0, 0}},
        {"result byte any non-zero", {1, 0, 0, 0, 8, 0x80}, 1, {0, 1, 0}},
        {"n beyond the bytes", {3, 0, 0, 0, 7, 1, 0, 0, 0, 8, 1}, 0, {0, 0, 0}},
        {"an ord not sent", {1, 0, 0, 1, 7, 1}, 1, {0, 0, 0}},
        {"big-endian ord", {1, 7, 0, 0, 0, 1}, 1, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The preset of 9 proves that all three flags are written, and set to 0 even when the
        // message is rejected.
        u8 acked[3] = {9, 9, 9};
        EXPECT_EQ(app_vig_adem_box_rd(c.box.data(), static_cast<u32>(c.box.size()), sent, 3, acked), c.ok);
        EXPECT_EQ(std::vector<u8>(acked, acked + 3), c.acked);
    }
}
