// MOD_GSM's incoming calls against the simulated modem: the ring item answered and handed to the
// voice menu with the caller's user, the call ended by the menu or by the caller.
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include "gsm_env.h"
#include "store/store.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_remote.h"

namespace {
// The voice menu stands in: it ends at once, or waits for the stop.
enum menu_mode_t { MENU_END_AT_ONCE, MENU_CALLER_HANGS_UP };
// Set by the test before it rings and read in rec. It is atomic because the recorder may be called
// from another thread.
std::atomic<int> menu_mode{MENU_END_AT_ONCE};
// Guards remote_evs between the recorder and remote_log, which the test polls.
std::mutex rx;
std::vector<std::string> remote_evs;        // "start <tel_dev> <user> <out> [<caller>]", "stop", "end"

// Writes the result and the end state under the remote mutex, so that a reader holding it sees
// both or neither.
void menu_end(void)
{
    sys_guard g(SYS_MUTEX_REMOTE);
    remote_var.res = REMOTE_RES_ACK;
    remote_var.st = REMOTE_ST_END;
}

// Plays the voice menu and turns each of its events into one text. At the start it either ends the
// menu at once or makes the simulated caller hang up. In the second mode nothing ends the menu
// until the stop event arrives, which gives "start 1 0 0 [+39111222333], stop, end".
void rec(u32 mod, u32 eve, const void *par)
{
    if (mod != MOD_REMOTE) return;
    std::string e;
    if (eve == MOD_EVE_REMOTE_START) {
        mod_remote_start_t s;
        // Copied, not cast, so par needs no particular alignment.
        memcpy(&s, par, sizeof(s));
        e = "start " + std::to_string(s.tel_dev) + " " + std::to_string(s.user_id) + " " + std::to_string(s.vox_mode_out_flg) +
            " [" + s.tel_str + "]";
        if (menu_mode == MENU_END_AT_ONCE) menu_end();
        else sim_modem_remote_hang_up();
    } else if (eve == MOD_EVE_REMOTE_STOP) {
        e = "stop";
        menu_end();
    } else if (eve == MOD_EVE_REMOTE_END) {
        e = "end";
    } else {
        // Other events are not recorded, because the test compares the whole list exactly.
        return;
    }
    // Taken only after menu_end has returned, so rx is never held while the remote mutex is being
    // locked.
    std::lock_guard<std::mutex> g(rx);
    remote_evs.push_back(e);
}

std::string remote_log(void)
{
    std::lock_guard<std::mutex> g(rx);
    std::string s;
    for (const auto &e : remote_evs) s += (s.empty() ? "" : ", ") + e;
    return s;
}

mod_psc_ind_t ring_item(u8 code)
{
    mod_psc_ind_t ind = {};
    ind.frame[0] = 3;
    ind.frame[1] = code;
    ind.frame[2] = 1;
    ind.frame[3] = 1;
    return ind;
}
}   // namespace

// Adds to the base fixture a fresh database with one direct user, and a MOD_GSM installed and
// brought to ready, so that each test can start with a ring.
class gsm_ring_env : public gsm_env {
protected:
    std::string old_cwd;
    u32 user_d = 0;
    void SetUp() override
    {
        gsm_env::SetUp();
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
        snprintf(u.code_str, sizeof(u.code_str), "54321");
        // The first case rings with this same number, which is how the caller is matched to the
        // user.
        snprintf(u.telnum_str, sizeof(u.telnum_str), "+39333999888");
        u.role = 3;
        u.direct_flg = 1;
        ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
        user_d = u.id;
        remote_evs.clear();
        menu_mode = MENU_END_AT_ONCE;
        gsm_test::stub_rec = rec;
        sys.mod_gsm_present_flg = 0;
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        // Clears the end state that menu_end left in an earlier test, which would otherwise look
        // like a menu already over.
        remote_var = {};
        gsm_test::fast_flg = true;
        modem_kind(3);
        sys.gsm_hw_type = 0;
        mod_gsm_init_req_t r = {1, 1};
        mod_gsm(MOD_EVE_GSM_INIT, MOD_APP, &r);
        mod_gsm_status_t st;
        mod_gsm_status_rd(reinterpret_cast<u8 *>(&st));
        ASSERT_EQ(st.st, GSM_ST_READY);
    }
    void TearDown() override
    {
        gsm_test::stub_rec = nullptr;
        app_info_init(0, nullptr, 0, 0);
        svc_db_install(0, 1);
        // The working directory belongs to the whole process, so it must be put back for later
        // tests. The empty if only consumes the result, and a failure is ignored.
        if (chdir(old_cwd.c_str()) != 0) {}
        gsm_env::TearDown();
    }
    // The activity lock is free for another thread.
    static bool act_free(void)
    {
        bool ok = false;
        // Tried from a thread of its own, since a recursive mutex would let its owner lock it
        // again and hide a lock left behind. The join makes ok readable here.
        std::thread t([&ok] {
            ok = pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_GSM_ACT]) == 0;
            if (ok) pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_GSM_ACT]);
        });
        t.join();
        return ok;
    }
};

TEST_F(gsm_ring_env, incoming_call_handed_to_the_menu_with_the_callers_user)
{
    const struct {
        const char *name, *number;
        int mode;
        u32 user;                           // the user the menu is started with
        const char *evs, *end;              // the menu's events, how the call ended at the modem
    } cases[] = {
        {"a direct user: the menu ends the call", "+39333999888", MENU_END_AT_ONCE, user_d, "start 1 D 0 [+39333999888], end", "hung up"},
        {"the same number withheld: nobody", "", MENU_END_AT_ONCE, 0, "start 1 0 0 [], end", "hung up"},
        {"an unknown number", "+39111222333", MENU_END_AT_ONCE, 0, "start 1 0 0 [+39111222333], end", "hung up"},
        {"the caller hangs up: the menu is stopped", "+39111222333", MENU_CALLER_HANGS_UP, 0, "start 1 0 0 [+39111222333], stop, end", "remote"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        remote_evs.clear();
        menu_mode = c.mode;
        sim_modem_ring(c.number);
        const mod_psc_ind_t ind = ring_item(6);
        gsm_ring_ind(&ind, MOD_PSC);
        std::string want = c.evs;
        // The user's id is known only at run time, so the table holds "D" in its place. With id 7,
        // "start 1 D 0" becomes "start 1 7 0"; texts without " D " stay as they are.
        if (const size_t d = want.find(" D "); d != std::string::npos) {
            const std::string user = std::to_string(c.user);
            want.erase(d + 1, 1);
            want.insert(d + 1, user);
        }
        EXPECT_TRUE(test_wait_until([&] { return remote_log() == want; })) << remote_log();
        auto calls = sim_modem_calls_get();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().number, c.number);
        EXPECT_EQ(calls.back().end, c.end);
        EXPECT_EQ(gsm_var.vox_in_run_msk.load(), 0u);
        EXPECT_TRUE(act_free());
        u32 n = 0;
        std::string w = "eve = " + std::to_string(LOG_EVE_VOX_IN_GSM) + " AND message_str = '" + c.number + "'";
        app_db_log_rec_cnt_get(&n, w.c_str(), 0);
        // At least one, because two cases ring with the same unknown number and the log is not
        // emptied between them.
        EXPECT_GE(n, 1u);
    }
}
