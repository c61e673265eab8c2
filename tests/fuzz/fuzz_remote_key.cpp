// Fuzzes the keys of the voice menu (MOD_REMOTE's key and code reader, mod_remote_key.cpp) on the
// modem line and on the landline, with the real code judge (MOD_LOGIN's, called on this thread) on
// an in-memory store: a user of code 12345 with the number +39333111222, a direct user. The first
// byte picks the call: bit 0 the landline, bit 1 an outgoing notification call, bit 2 the caller's
// number shown (bit 3: the owner's, else a stranger's), bit 4 the caller is the direct user. Every
// other byte is one received symbol as the co-processor codes it (any value, the codes that are no
// key among them); 0xF0 and above instead let the 60 s entry window run out or end the call.
// Checks: the entry stays terminated and within its eight symbols; the menu is never in a state
// outside its five; an arming, disarming or alarm stop reaches the engine only for a user the menu
// let in (an accepted code, a direct caller on the modem line, a notification call); every code
// reaches the judge with a source of the call ("TEL ..."), never an empty one, and only a wrong
// code of that source counts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/util.h"
#include "sim/sim_platform.h"
#include "store/store.h"
#include "telephony/mod_remote.h"
#include "engine/mod_login.h"

namespace {
u32 owner_id = 0, direct_id = 0;
u32 accepted = 0;                           // codes the judge accepted during this input
u32 commands = 0;                           // arming, disarming and alarm stops sent to the engine
std::string bad_src;                        // a source the judge was given that belongs to no call

int hook(u32 dest, u32, u32 eve, const void *par, u32)
{
    if (dest == MOD_PSC && eve == MOD_EVE_PSC_PDU_REQ) {     // the co-processor confirms every request
        mod_psc_pdu_req_t req;
        memcpy(&req, par, sizeof(req));
        auto *res = reinterpret_cast<mod_psc_pdu_res_t *>(static_cast<uintptr_t>(req.res_handle));
        res->ok = 1;
        res->frame[0] = 2;
        res->frame[1] = req.frame[1];
        res->frame[2] = 0;
        __atomic_store_n(&res->done, 1, __ATOMIC_RELEASE);
        return 1;
    }
    if (dest == MOD_CEN && (eve == MOD_EVE_CEN_INS_REQ || eve == MOD_EVE_CEN_DIS_REQ || eve == MOD_EVE_CEN_FLUSH)) commands++;
    return 1;                               // everything else is dropped
}

int judge(mod_login_req_t *req, mod_login_res_t *res)
{
    char src[sizeof(req->src_str) + 1] = {};
    memcpy(src, req->src_str, sizeof(req->src_str));
    if (strncmp(src, "TEL ", 4) != 0 || !src[4]) bad_src = src;
    login_req_proc(req, res);
    if (res->result == MOD_LOGIN_RES_ACCEPTED) accepted++;
    return 1;
}

int aud_play(u32, const u16 *, u32) { return 1; }
int aud_busy(void) { return 0; }
int aud_swi(u32, u16, u32) { return 1; }
int aud_vol(u32, u32) { return 1; }
const remote_aud_ops_t aud_fake = {aud_play, aud_busy, aud_swi, aud_vol};

void sink(const char *, void *) {}

// One step of the menu, the clock 100 ms on.
void tick(void)
{
    sim_mono_fake_add(100ull * 1000000ull);
    mod_timer_par_t t = {SVC_HW_TIMER_REMOTE, 0};
    mod_remote(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
}

bool waiting(void) { return (remote_var.st == REMOTE_ST_LOGIN || remote_var.st == REMOTE_ST_CMD) && remote_var.step == 3; }

void settle(void)
{
    for (u32 i = 0; i < 400 && !waiting() && remote_var.st != REMOTE_ST_END && remote_var.st != REMOTE_ST_IDLE; i++) tick();
}

void check(void)
{
    if (strnlen(remote_var.dtmf_buf, sizeof(remote_var.dtmf_buf)) > REMOTE_DTMF_MAX) __builtin_trap();
    if (remote_var.st > REMOTE_ST_END) __builtin_trap();
    if (!bad_src.empty()) __builtin_trap();
}

u32 user_add(const char *code, const char *telnum, u32 direct)
{
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    snprintf(u.code_str, sizeof(u.code_str), "%s", code);
    snprintf(u.telnum_str, sizeof(u.telnum_str), "%s", telnum);
    u.role = 3;
    u.ena_flg = 1;
    u.direct_flg = direct;
    u.area_ins_msk = u.area_dis_msk = u.area_grp_msk = 3;
    return app_db_user_rec_insert(&u) ? u.id : 0;
}

bool setup(void)
{
    char tmpl[] = "/tmp/panel-fuzz-XXXXXX";
    const char *root = mkdtemp(tmpl);
    if (!root || !plat_install(plat_sim_ops_get(root))) return false;
    sys_ini();
    my_log_sink_set(sink, nullptr);
    std::string app = path_map(PLAT_APP_DIR);
    std::string cmd = "mkdir -p '" + app + "/data' && cp -r '" PANEL_DATA_DIR "/catalog' '" PANEL_DATA_DIR "/language' '" +
                      app + "/data/'";
    if (system(cmd.c_str()) != 0 || chdir(app.c_str()) != 0) return false;
    if (!svc_db_open_path(":memory:") || !app_db_install(1, nullptr)) return false;
    prog_db_hooks_install();
    mod_send_hook_set(hook);
    sim_mono_fake_set(1, 1000ull * 1000000000ull);
    owner_id = user_add("12345", "+39333111222", 0);
    direct_id = user_add("54321", "+39333999888", 1);
    if (!owner_id || !direct_id) return false;
    remote_aud_ops = &aud_fake;
    remote_login_fn = judge;
    mod_remote(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    return true;
}
}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!setup()) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 200) return 0;
    const u8 pick = data[0];
    accepted = commands = 0;
    bad_src.clear();
    mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);       // each input with every source's tries
    mod_remote(MOD_EVE_REMOTE_END, MOD_NUM, nullptr);
    mod_remote_start_t s = {};
    s.tel_dev = (pick & 1) ? 0 : static_cast<u8>(REMOTE_TEL_GSM);
    s.vox_mode_out_flg = (pick & 2) ? 1 : 0;
    const bool direct = pick & 16;
    if (pick & 4) snprintf(s.tel_str, sizeof(s.tel_str), "%s", direct ? "+39333999888" : (pick & 8) ? "+39333111222" : "+39999000111");
    s.user_id = s.vox_mode_out_flg ? owner_id : direct && (pick & 4) ? direct_id : 0;
    mod_remote(MOD_EVE_REMOTE_START, MOD_NUM, &s);
    settle();
    // who may command without typing a code: the called user, a direct user on the modem line
    const bool let_in = s.vox_mode_out_flg || (direct && (pick & 4) && s.tel_dev == REMOTE_TEL_GSM);
    for (size_t i = 1; i < size; i++) {
        const u8 b = data[i];
        if (b >= 0xF8) {
            mod_remote(MOD_EVE_REMOTE_STOP, MOD_NUM, nullptr);
        } else if (b >= 0xF0) {
            for (u32 t = 0; t < 610 && remote_var.st != REMOTE_ST_END; t++) tick();
        } else if (waiting()) {
            mod_psc_ind_t ind = {};
            ind.frame[0] = 3;
            ind.frame[1] = REMOTE_ITEM_DTMF;
            ind.frame[2] = 1;
            ind.frame[3] = b;
            mod_remote(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &ind);
        }
        settle();
        check();
        if (commands && !accepted && !let_in) __builtin_trap();
        if (remote_var.st == REMOTE_ST_END || remote_var.st == REMOTE_ST_IDLE) break;
    }
    u8 res = 0;
    u32 uid = 0;
    mod_remote(MOD_EVE_REMOTE_STOP, MOD_NUM, nullptr);
    mod_remote_res_get(&res, &uid);
    if (res > REMOTE_RES_ALARM_STOP) __builtin_trap();
    // only this call's source may have counted a wrong code
    for (const login_src_t &r : login_var.src)
        if (r.key[0] && strncmp(r.key, "TEL ", 4) != 0 && strncmp(r.key, "KIND", 4) != 0) __builtin_trap();
    svc_db_exec("DELETE FROM tbl_log", nullptr);
    return 0;
}
