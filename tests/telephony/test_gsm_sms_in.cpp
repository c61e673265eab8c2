// Received SMS read from the simulated modem through MOD_GSM's ring-indicator item and its tick:
// each SMS runs once, also when its delete fails or when a 2G modem keeps it at index 0 (and hides
// none after it), and an indication that meets a pause waits for its end.
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include "gsm_env.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "system/system.h"
#include "telephony/app_notify.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_gsm_sms_in.h"

namespace {
constexpr const char *ANN = "+393331112222";
std::mutex ind_mx;
std::vector<std::pair<u32, u32>> ind_posts;          // {code, sender} of items posted to MOD_GSM
void rec(u32 mod, u32 eve, const void *par)
{
    if (mod != MOD_GSM || eve != MOD_EVE_PSC_IND_ITEM || !par) return;
    std::lock_guard<std::mutex> g(ind_mx);
    ind_posts.push_back({static_cast<const mod_psc_ind_t *>(par)->frame[1], 0});
}
}   // namespace

class sms_in_env : public gsm_env {
protected:
    std::string old_cwd;
    void SetUp() override
    {
        gsm_env::SetUp();
        system_hooks_install();                 // the engine's channels (its SMS answers), as at start
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        std::string app = rpath(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(rpath("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chdir(app.c_str()), 0);
        ASSERT_EQ(svc_db_install(1, 1), 1u);
        ASSERT_EQ(app_db_install(1, nullptr), 1u);
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        snprintf(u.telnum_str, sizeof(u.telnum_str), "%s", ANN);
        u.direct_flg = u.ena_flg = 1;
        u.role = 3;
        u.area_ins_msk = u.area_dis_msk = 1;
        ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
        {
            std::lock_guard<std::mutex> g(ind_mx);
            ind_posts.clear();
        }
        gsm_test::stub_rec = rec;
        sys.mod_gsm_present_flg = 1;
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        gsm_test::stub_rec = nullptr;
        if (gsm_var.ring_lock_flg) {
            gsm_var.ring_lock_flg = 0;
            sys_unlock(SYS_MUTEX_GSM_ACT);
        }
        app_info_init(0, nullptr, 0, 0);
        svc_db_install(0, 1);
        if (chdir(old_cwd.c_str()) != 0) {}
        gsm_env::TearDown();
    }
    void up(u32 kind)
    {
        ready(kind);
        gsm_var.ena_flg = 1;
        gsm_status_update(1, 0);                    // GSM_ST_READY: the tick works
    }
    static void item(u32 code)
    {
        mod_psc_ind_t ind = {};
        ind.frame[0] = 3;
        ind.frame[1] = static_cast<u8>(code);
        ind.frame[2] = 1;
        ind.frame[3] = 1;
        mod_gsm(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &ind);
    }
    static void tick(void)
    {
        mod_timer_par_t t = {GSM_TIMER_IDX, 0};
        mod_gsm(MOD_EVE_SYSTEM_TIMER, MOD_SELF, &t);
    }
    // "C?" answers queued since the last call
    static u32 answers(void)
    {
        u32 n = 0;
        svc_db_qres_t q = nullptr;
        app_db_exe_sms_rec_t r;
        if (app_db_exe_sms_rec_select(0, "num = 2", nullptr, 0, 0, &q))
            while (app_db_exe_sms_rec_fetch(&r, &q)) n += std::string(r.telnum_str) == ANN;
        svc_db_qres_free(&q);
        svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr);
        return n;
    }
    static std::string inbox(void)
    {
        std::string s;
        for (const auto &m : sim_modem_store_get()) s += std::to_string(m.idx) + " ";
        return s;
    }
    // Waits (real time, bounded) for an item posted to MOD_GSM.
    static bool ind_posted(void)
    {
        for (int i = 0; i < 500; i++) {
            {
                std::lock_guard<std::mutex> g(ind_mx);
                if (!ind_posts.empty()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The activity lock seen from another thread: 1 when it is free.
    static int act_lock_free(void)
    {
        int free_flg = 0;
        std::thread([&free_flg] {
            if (pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_GSM_ACT]) == 0) {
                free_flg = 1;
                pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_GSM_ACT]);
            }
        }).join();
        return free_flg;
    }
};

TEST_F(sms_in_env, each_sms_runs_once_on_the_4g_modem)
{
    up(GSM_HW_V4);
    // index 123: read on the ring item, answered, deleted by its whole index
    ASSERT_EQ(sim_modem_sms_in(ANN, "c?", 123), 1);
    sim_modem_cmds_clear();
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 1u);
    EXPECT_EQ(inbox(), "");
    EXPECT_EQ(count_cmd("AT+CMGD=123"), 1);
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 0u);
    // a delete the modem refuses: the SMS stays, is tried again and is not run again
    sim_modem_fault_add({"AT+CMGD=*", SIM_MODEM_FAULT_ERROR, 0, 0});
    ASSERT_EQ(sim_modem_sms_in(ANN, "C?", 5), 1);
    sim_modem_cmds_clear();
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 1u);
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 0u);
    EXPECT_EQ(inbox(), "5 ");
    EXPECT_EQ(count_cmd("AT+CMGD= 5"), 2);
    // ... and hides none after it
    ASSERT_EQ(sim_modem_sms_in(ANN, "C?", 9), 1);
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 1u);
    EXPECT_EQ(inbox(), "5 9 ");
    sim_modem_fault_clear("");
    item(GSM_IND_SMS);
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 0u);
    EXPECT_EQ(inbox(), "");
    // once deleted, a new SMS at that index is a new command
    ASSERT_EQ(sim_modem_sms_in(ANN, "C?", 5), 1);
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 1u);
    // the tick reads one every 30 s (after a good status poll)
    ASSERT_EQ(sim_modem_sms_in(ANN, "C?", 7), 1);
    gsm_var.sms_poll_sec = 2;
    tick();
    EXPECT_EQ(answers(), 0u);
    tick();
    EXPECT_EQ(answers(), 1u);
    EXPECT_EQ(gsm_var.sms_poll_sec, GSM_POLL_SEC);
    EXPECT_EQ(inbox(), "");
    // another item and a disabled modem leave the SIM alone
    ASSERT_EQ(sim_modem_sms_in(ANN, "C?", 8), 1);
    item(48);
    gsm_var.ena_flg = 0;
    item(GSM_IND_SMS);
    EXPECT_EQ(inbox(), "8 ");
    EXPECT_EQ(act_lock_free(), 1);
}

TEST_F(sms_in_env, the_2g_modems_keep_index_0_and_run_it_once)
{
    up(GSM_HW_V3);
    ASSERT_EQ(sim_modem_sms_in_at(ANN, "C?", 0), 1);
    sim_modem_cmds_clear();
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 1u);
    for (int i = 0; i < 3; i++) item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 0u);
    EXPECT_EQ(count_cmd("AT+CMGD="), 0);
    EXPECT_EQ(inbox(), "0 ");
    // the kept one hides none after it
    ASSERT_EQ(sim_modem_sms_in_at(ANN, "C?", 1), 1);
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 1u);
    EXPECT_EQ(inbox(), "0 ");
}

TEST_F(sms_in_env, an_indication_during_a_pause_waits_for_its_end)
{
    up(GSM_HW_V4);
    ASSERT_EQ(sim_modem_sms_in(ANN, "C?", 3), 1);
    ASSERT_TRUE(ind_posted());                              // the co-processor's own item 72
    {
        std::lock_guard<std::mutex> g(ind_mx);
        ind_posts.clear();
    }
    gsm_var.paused_flg = 1;
    for (int i = 0; i < 3; i++) item(GSM_IND_SMS);          // MOD_PPP is to see the modem busy
    EXPECT_EQ(act_lock_free(), 0);
    EXPECT_EQ(gsm_var.ring_lock_flg, 1u);
    EXPECT_EQ(answers(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> g(ind_mx);
        EXPECT_TRUE(ind_posts.empty());                     // not posted again while paused
    }
    // the pause ends (with a bring-up request waiting): the SMS item is posted once
    gsm_var.init_pending_flg = 1;
    mod_gsm_pause_req_t req = {0, 0, 0};
    mod_gsm(MOD_EVE_GSM_PAUSE, MOD_PPP, &req);
    EXPECT_EQ(gsm_var.paused_flg.load(), 0u);
    ASSERT_TRUE(ind_posted());
    {
        std::lock_guard<std::mutex> g(ind_mx);
        EXPECT_EQ(ind_posts.size(), 1u);
        EXPECT_EQ(ind_posts[0].first, GSM_IND_SMS);
    }
    // handled as it arrives: the SMS is read and the lock of the pause given back
    item(GSM_IND_SMS);
    EXPECT_EQ(answers(), 1u);
    EXPECT_EQ(gsm_var.ring_lock_flg, 0u);
    EXPECT_EQ(act_lock_free(), 1);
    // a pause that ends with the modem switched off gives the lock back too
    gsm_var.paused_flg = 1;
    item(GSM_IND_RING);
    EXPECT_EQ(act_lock_free(), 0);
    gsm_var.paused_flg = 0;
    gsm_var.ena_flg = 0;
    item(GSM_IND_RING);
    EXPECT_EQ(gsm_var.ring_lock_flg, 0u);
    EXPECT_EQ(act_lock_free(), 1);
}

namespace {
std::string cmgl(u32 idx, const char *status, const std::string &text, bool with_time = true)
{
    return "\r\n+CMGL: " + std::to_string(idx) + ",\"" + status + "\",\"" + ANN + "\"," +
           (with_time ? ",\"26/12/15,12:00:00+04\"" : "") + "\r\n" + text;
}
sim_modem_fault_t listing(const std::string &entries, u32 cnt)
{
    sim_modem_fault_t f{"AT+CMGL=\"REC READ\"", SIM_MODEM_FAULT_ANSWER, 0, cnt};
    f.text = entries + "\r\n\r\nOK\r\n";
    return f;
}
}   // namespace

// A stored SMS runs once whatever the listings show of it: its index listed twice (a broken status
// and no time the second time, as a fuzzed listing had it), or its text read differently later.
TEST_F(sms_in_env, a_stored_sms_runs_once_whatever_the_listing_holds)
{
    static const struct { const char *name; u32 kind; std::string first, later; bool del_ko; } cases[] = {
        {"index 0 twice", GSM_HW_V3, cmgl(0, "REC READ", "C?") + cmgl(0, "RBC READ", "c?", false),
         cmgl(0, "REC READ", "C?") + cmgl(0, "RBC READ", "c?", false), false},
        {"index 0 read differently", GSM_HW_V3, cmgl(0, "REC READ", "C?"), cmgl(0, "REC READ", "c?"), false},
        {"a kept index twice", GSM_HW_V4, cmgl(5, "REC READ", "C?"), cmgl(5, "REC READ", "C?") + cmgl(5, "REC READ", "c?"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_modem_reset();
        up(c.kind);
        gsm_sms_in_install();
        answers();
        sim_modem_fault_add(listing(c.first, 1));
        sim_modem_fault_add(listing(c.later, 0));
        if (c.del_ko) sim_modem_fault_add({"AT+CMGD=*", SIM_MODEM_FAULT_ERROR, 0, 0});
        sim_modem_cmds_clear();
        for (int i = 0; i < 3; i++) item(GSM_IND_SMS);
        EXPECT_EQ(count_cmd("AT+CMGL=\"REC READ\""), 3);
        EXPECT_EQ(answers(), 1u);
        sim_modem_fault_clear("");
    }
}

// An SMS the interpreter cannot take (303 characters) is not run and holds up none of the SMS
// after it: deleted, or passed over where it stays (index 0 of a 2G modem, a refused delete). In
// UCS2 its listing (1212 hexadecimal digits) is longer than the port's receive ring, and the
// simulated modem sends it at once: bytes are lost, its text line may never end.
TEST_F(sms_in_env, an_sms_the_panel_cannot_take_holds_up_none)
{
    static const struct { const char *name; u32 kind, idx; const char *del_fault; u32 cs; } cases[] = {
        {"deleted", GSM_HW_V4, 1, nullptr, GSM_CS_IRA},
        {"deleted, its listing longer than the port's ring", GSM_HW_V4, 1, nullptr, GSM_CS_UCS2},
        {"kept at index 0", GSM_HW_V3, 0, nullptr, GSM_CS_IRA},
        {"its delete refused", GSM_HW_V4, 1, "AT+CMGD= 1", GSM_CS_IRA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_modem_reset();
        up(c.kind);
        svc_gsm_cs_set(c.cs);
        gsm_sms_in_install();
        if (c.del_fault) sim_modem_fault_add({c.del_fault, SIM_MODEM_FAULT_ERROR, 0, 0});
        ASSERT_EQ(sim_modem_sms_in_at(ANN, std::string(303, 'x'), c.idx), 1);
        item(GSM_IND_SMS);
        EXPECT_EQ(answers(), 0u);
        ASSERT_EQ(sim_modem_sms_in_at(ANN, "C?", 2), 1);
        item(GSM_IND_SMS);
        EXPECT_EQ(answers(), 1u);
        ASSERT_EQ(sim_modem_sms_in_at(ANN, "c?", 3), 1);
        item(GSM_IND_SMS);
        item(GSM_IND_SMS);
        EXPECT_EQ(answers(), 1u);
        EXPECT_EQ(inbox(), c.idx == 0 || c.del_fault ? std::to_string(c.idx) + " " : "");
        sim_modem_fault_clear("");
    }
}
