// The SIA exchange over the real TCP and UDP socket adapters against the simulated receiving
// centre on loopback: plain and AES accounts, every scripted answer, and one link for all due reports.
#include "sim/sim_vig.h"
#include "vig_link_env.h"

namespace {
const char *const KEY = "2B7E151628AED2A6ABF7158809CF4F3C";

class vig_link_t : public vig_env {
protected:
    void SetUp() override
    {
        vig_env::SetUp();
        ASSERT_EQ(sim_vig_start(0, 0), 1);
        sim_vig_frames_clear();
        sim_vig_script_clear();
        sim_vig_account_set("1234", "");
        sim_vig_account_set("4321", KEY);
        sim_vig_clock_set(NOW + 1);
        bearers(0, 0, 2);
    }
    void TearDown() override
    {
        sim_vig_stop();
        sim_vig_clock_set(0);
        vig_env::TearDown();
    }
    // Runs the exchange for the lowest-ord due row over a new link; the result.
    static u8 exchange(u32 udp)
    {
        store_test::clock_ts = NOW + 1;
        return vig_link::exchange(udp, udp ? sim_vig_udp_port() : sim_vig_tcp_port(), 2);   // silence: 2 s
    }
};
}   // namespace

TEST_F(vig_link_t, scripted_answers)
{
    const struct {
        const char *what;
        const char *acct;
        u32 prot, udp, test;
        std::vector<u32> script;
        u8 res;
        u32 frames, left;
        const char *token;
    } cases[] = {
        {"plain SIA over TCP", "1234", APP_VIG_PROT_SIA, 0, 0, {}, 1, 1, 0, "SIA-DCS"},
        {"AES SIA over TCP", "4321", APP_VIG_PROT_SIA, 0, 0, {}, 1, 1, 0, "SIA-DCS"},
        {"plain Contact ID data", "1234", APP_VIG_PROT_CID, 0, 0, {}, 1, 1, 0, "ADM-CID"},
        {"AES Contact ID over UDP", "4321", APP_VIG_PROT_CID, 1, 0, {}, 1, 1, 0, "ADM-CID"},
        {"plain over UDP", "1234", APP_VIG_PROT_SIA, 1, 0, {}, 1, 1, 0, "SIA-DCS"},
        {"plain link test", "1234", APP_VIG_PROT_SIA, 0, 1, {}, 1, 1, 0, "NULL"},
        {"AES link test", "4321", APP_VIG_PROT_SIA, 0, 1, {}, 1, 1, 0, "NULL"},
        {"DUH", "1234", APP_VIG_PROT_SIA, 0, 0, {SIM_VIG_DUH}, 2, 1, 1, "SIA-DCS"},
        {"silence over TCP", "1234", APP_VIG_PROT_SIA, 0, 0, {SIM_VIG_SILENT}, 2, 1, 1, "SIA-DCS"},
        {"silence over UDP", "4321", APP_VIG_PROT_SIA, 1, 0, {SIM_VIG_SILENT}, 2, 1, 1, "SIA-DCS"},
        {"plain link test unanswered", "1234", APP_VIG_PROT_SIA, 0, 1, {SIM_VIG_SILENT}, 2, 1, 1, "NULL"},
        {"AES link test unanswered", "4321", APP_VIG_PROT_SIA, 1, 1, {SIM_VIG_SILENT}, 2, 1, 1, "NULL"},
        {"link test refused", "1234", APP_VIG_PROT_SIA, 0, 1, {SIM_VIG_DUH}, 2, 1, 1, "NULL"},
        {"three NAKs", "1234", APP_VIG_PROT_SIA, 0, 0, {SIM_VIG_NAK, SIM_VIG_NAK, SIM_VIG_NAK}, 2, 3, 1, "SIA-DCS"},
        {"wrong CRC, then ACK", "4321", APP_VIG_PROT_SIA, 0, 0, {SIM_VIG_BADCRC}, 1, 2, 0, "SIA-DCS"},
        {"ACK of an older sequence", "1234", APP_VIG_PROT_SIA, 0, 0,
         {SIM_VIG_OLDACK, SIM_VIG_OLDACK, SIM_VIG_OLDACK}, 2, 3, 1, "SIA-DCS"},
        {"plain ACK on an encrypted account", "4321", APP_VIG_PROT_SIA, 0, 0,
         {SIM_VIG_PLAINACK, SIM_VIG_PLAINACK, SIM_VIG_PLAINACK}, 2, 3, 1, "SIA-DCS"},
        {"another token, then ACK", "1234", APP_VIG_PROT_SIA, 1, 0, {SIM_VIG_TOKEN}, 1, 2, 0, "SIA-DCS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        sim_vig_frames_clear();
        sim_vig_script_clear();
        for (u32 a : c.script) sim_vig_script_push(a);
        store_test::clock_ts = NOW;
        std::string key = std::string(c.acct) == "4321" ? KEY : "";
        u32 ch = channel_ip(c.acct, c.prot, key.c_str(), sim_vig_tcp_port(), c.udp);
        if (c.test) app_vig_test_send(ch, nullptr, 3);
        else app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
        EXPECT_EQ(exchange(c.udp), c.res);
        auto f = sim_vig_frames();
        ASSERT_EQ(f.size(), c.frames);
        for (const auto &x : f) {
            EXPECT_EQ(x.fault, "");                 // every frame passed the centre's checks
            EXPECT_EQ(x.token, c.token);
            EXPECT_EQ(x.udp, c.udp);
            EXPECT_EQ(x.enc, !key.empty());
            EXPECT_EQ(x.accnt, c.acct);
            EXPECT_EQ(x.seq, c.test ? 0u : 1u);
        }
        if (!c.test) {
            EXPECT_EQ(f[0].data, "#" + std::string(c.acct) + "|" + (c.prot == APP_VIG_PROT_CID ? "1130 01 000" : "NBA"));
        }
        EXPECT_EQ(rows().size(), c.left);
    }
}

TEST_F(vig_link_t, due_reports_share_one_link_and_a_clock_two_hours_off_is_followed)
{
    u32 ch = channel_ip("4321", APP_VIG_PROT_SIA, KEY, sim_vig_tcp_port());
    app_db_vig_rec_t c = channel(ch);
    c.ip.connect_cnt = 41;
    u32 changed = 0;
    ASSERT_EQ(app_db_vig_rec_update(&c, &changed), 1u);
    for (u32 k : {VIG_ALARM, VIG_TAMPER, VIG_PANIC}) app_vig_def_send(k, nullptr, 1, 0, 0, nullptr);
    sim_vig_clock_set(NOW + 1 + 7200);             // the centre is two hours ahead
    EXPECT_EQ(exchange(0), 1);
    auto f = sim_vig_frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].fault, "time");                 // drew a NAK with the centre's clock
    EXPECT_EQ(f[0].answ, SIM_VIG_NAK);
    const u32 seqs[] = {42, 42, 43, 44};
    for (u32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f[i].seq, seqs[i]);
        if (i) {
            EXPECT_EQ(f[i].fault, "");
            EXPECT_EQ(f[i].answ, SIM_VIG_ACK);
        }
    }
    EXPECT_EQ(f[1].data, "#4321|NBA");
    EXPECT_EQ(f[2].data, "#4321|NTA");
    EXPECT_EQ(f[3].data, "#4321|NPA");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(channel(ch).ip.connect_cnt, 44u);
}

// A centre that holds the panel to the rules refuses "R0", a pad of no byte and event data that
// does not begin with "#acct|": the frames leave the receiver field out and carry "L0", Contact ID
// data carries its "#", and it acknowledges them plain and encrypted, reports and link tests, over
// TCP and UDP.
TEST_F(vig_link_t, a_strict_centre_acknowledges_plain_and_encrypted_frames)
{
    sim_vig_strict_set(1);
    struct strict_off_t {
        ~strict_off_t() { sim_vig_strict_set(0); }
    } strict_off;
    const struct {
        const char *what, *acct;
        u32 prot, udp, test;
    } cases[] = {
        {"plain SIA over TCP", "1234", APP_VIG_PROT_SIA, 0, 0},
        {"AES SIA over TCP", "4321", APP_VIG_PROT_SIA, 0, 0},
        {"AES Contact ID over UDP", "4321", APP_VIG_PROT_CID, 1, 0},
        {"AES Contact ID over TCP", "4321", APP_VIG_PROT_CID, 0, 0},
        {"plain Contact ID over TCP", "1234", APP_VIG_PROT_CID, 0, 0},
        {"plain Contact ID over UDP", "1234", APP_VIG_PROT_CID, 1, 0},
        {"plain link test", "1234", APP_VIG_PROT_SIA, 0, 1},
        {"AES link test", "4321", APP_VIG_PROT_SIA, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        sim_vig_frames_clear();
        store_test::clock_ts = NOW;
        const std::string key = std::string(c.acct) == "4321" ? KEY : "";
        u32 ch = channel_ip(c.acct, c.prot, key.c_str(), sim_vig_tcp_port(), c.udp);
        if (c.test) app_vig_test_send(ch, nullptr, 3);
        else app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
        EXPECT_EQ(exchange(c.udp), 1);
        auto f = sim_vig_frames();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].fault, "");
        EXPECT_EQ(f[0].answ, SIM_VIG_ACK);
        EXPECT_EQ(f[0].rl, "L0");
        EXPECT_EQ(f[0].enc, !key.empty());
        EXPECT_TRUE(rows().empty());
    }
}

// Every data length from 1 to 48 characters, encrypted, over TCP and UDP, to a strict centre: each
// frame's pad is 1 to 16 bytes and the centre acknowledges it. Data shorter than "#4321|" cannot
// begin with its account (no report of the panel is so short): the centre refuses it for that
// alone, its pad passing.
TEST_F(vig_link_t, a_strict_centre_acknowledges_encrypted_data_of_every_length)
{
    sim_vig_strict_set(1);
    struct strict_off_t {
        ~strict_off_t() { sim_vig_strict_set(0); }
    } strict_off;
    for (u32 udp = 0; udp <= 1; udp++)
        for (u32 len = 1; len <= 48; len++) {
            SCOPED_TRACE(std::string(udp ? "UDP, " : "TCP, ") + std::to_string(len) + " characters");
            ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
            ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
            sim_vig_frames_clear();
            store_test::clock_ts = NOW;
            channel_ip("4321", APP_VIG_PROT_SIA, KEY, sim_vig_tcp_port(), udp);
            app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
            std::string data = "#4321|NBA";
            while (data.size() < len) data += static_cast<char>('0' + data.size() % 10);
            data.resize(len);
            const svc_db_bind_t b[1] = {svc_db_bind_text(data.c_str())};
            ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "UPDATE tbl_exe_vig SET message_str = ?", b, 1, nullptr), 1u);
            const bool whole = len >= 6;
            EXPECT_EQ(exchange(udp), whole ? 1 : 2);
            auto f = sim_vig_frames();
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f[0].data, data);
            EXPECT_EQ(f[0].enc, 1u);
            EXPECT_EQ(f[0].udp, udp);
            EXPECT_EQ(f[0].fault, whole ? "" : "data account");
            EXPECT_EQ(f[0].answ, whole ? SIM_VIG_ACK : SIM_VIG_DUH);
            EXPECT_EQ(rows().size(), whole ? 0u : 1u);
        }
}

// A new channel reports an arming as a Contact ID closing and a disarming as an opening; a channel
// whose flag is cleared the other way round.
TEST_F(vig_link_t, contact_id_arming_of_a_new_channel_is_a_closing)
{
    const struct {
        const char *what;
        int inv;                                    // -1: the new channel's own
        const char *arm, *disarm;
    } cases[] = {
        {"a new channel", -1, "closing 401", "opening 401"},
        {"flag cleared", 0, "opening 401", "closing 401"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        sim_vig_frames_clear();
        store_test::clock_ts = NOW;
        u32 ch = channel_ip("1234", APP_VIG_PROT_CID, "", sim_vig_tcp_port());
        if (c.inv >= 0) {
            app_db_vig_rec_t r = channel(ch);
            r.inv_flg = static_cast<u32>(c.inv);
            u32 changed = 0;
            ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);
        }
        app_vig_def_send(VIG_INS, nullptr, 1, 0, 0, nullptr);
        app_vig_def_send(VIG_DIS, nullptr, 1, 0, 0, nullptr);
        EXPECT_EQ(exchange(0), 1);
        auto f = sim_vig_frames();
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0].cid, c.arm) << f[0].data;
        EXPECT_EQ(f[1].cid, c.disarm) << f[1].data;
    }
}
