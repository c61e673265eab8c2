// vig_env.h: receiving-centre reports on an installed configuration with its built-in devices
// (panel, modem, landline, Wi-Fi), three areas, an injected panel clock and set bearers.
#pragma once
#include <mxml.h>
#include <cstring>
#include <string>
#include <vector>
#include "../store/store_env.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "system/system.h"
#include "telephony/app_vig.h"

namespace vig_test {
// Fixed answer for the area count hook: 3 areas and a return of 1. It has to agree with the three
// area records that SetUp inserts, myid 0 to 2, and with the three bits of the mask ALL.
inline u32 area_cnt(u32 *count)
{
    *count = 3;
    return 1;
}
}

class vig_env : public store_env {
protected:
    static constexpr u32 ALL = 0x7;
    static constexpr u32 NOW = 1736942400;
    void SetUp() override
    {
        store_env::SetUp();
        system_hooks_install();                 // the engine's terminal indications, as at start
        util_pnl_area_cnt_hook_set(vig_test::area_cnt);
        open_db(true);
        for (u32 i = 0; i < 3; i++) {
            app_db_exe_area_rec_t a;
            app_db_exe_area_rec_getdef(&a);
            a.myid = i;
            ASSERT_EQ(app_db_exe_area_rec_insert(&a), 1u);
        }
        // Leaves no channel from the installed database, so the ones a test inserts are the only
        // ones present.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        for (const char *sub : {"ALA004", "ALA005"}) {      // the modem and the landline interface
            app_db_dev_rec_t d;
            // A device the installation already created is kept as it is; only a missing one is
            // inserted. bearers() below asserts that ALA004 exists.
            if (app_db_dev_unique_info_get(&d, "ALARM", sub)) continue;
            app_db_dev_rec_getdef(&d, "ALARM", sub);
            snprintf(d.name_str, sizeof(d.name_str), "%s", sub);
            ASSERT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
        }
        // An ASSERT inside a helper returns from the helper alone; the wrapper makes its failure
        // end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(gsm_priority(0));
        sys.info.vig_seq_num = 0;
        bearers(0, 0, 0);
    }
    void TearDown() override
    {
        util_pnl_area_cnt_hook_set(nullptr);
        // Both trees hang on sys, which outlives the fixture object, so they are freed here and
        // the pointers cleared; a stale pointer would reach the next test.
        for (void **t : {&sys.info.catalog_tree, &sys.info.lang_tree})
            if (*t) {
                mxmlDelete(static_cast<mxml_node_t *>(*t));
                *t = nullptr;
            }
        store_env::TearDown();
    }
    // Landline, modem (kind 0 none, 3 the 4G one) and the Wi-Fi device's mode.
    static void bearers(u32 pstn, u32 gsm_kind, u32 wifi_mode, u32 data_ena = 0)
    {
        // One argument drives presence and line state together, so a fitted landline interface has
        // a live line here.
        sys.pstn_present_flg = pstn;
        sys.pstn_line_st = pstn;
        sys.mod_gsm_present_flg = gsm_kind != 0;
        sys.gsm_hw_type = static_cast<u8>(gsm_kind);
        app_db_dev_rec_t d;
        u32 changed = 0;
        ASSERT_EQ(app_db_dev_unique_info_get(&d, "ALARM", "ALA102"), 1u);
        // The record is loaded whole, one field is changed and the whole record is written back,
        // which keeps the device's other settings. The lookup of ALA004 then reuses d for the
        // modem.
        d.par.wifi.wifi_mode = wifi_mode;
        ASSERT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
        ASSERT_EQ(app_db_dev_unique_info_get(&d, "ALARM", "ALA004"), 1u);
        d.par.gsm.data_ena_flg = data_ena;
        ASSERT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
    }
    static void gsm_priority(u32 on)
    {
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.gsm_priority_flg = on;
        ASSERT_EQ(app_db_set_save(&s), 1u);
    }
    static app_db_dev_rec_t builtin(const char *sub)
    {
        // A function that returns a value cannot use ASSERT, so a failed lookup is recorded by
        // EXPECT and the caller still gets a record, zeroed beforehand.
        app_db_dev_rec_t d{};
        EXPECT_EQ(app_db_dev_unique_info_get(&d, "ALARM", sub), 1u);
        return d;
    }
    // A channel: telephone (numbers) or IP (address 10.0.0.1:port, key, UDP), every kind, all areas.
    static u32 channel_tel(const char *code, const char *num_a, const char *num_b, u32 inv = 0)
    {
        app_db_vig_rec_t r;
        app_db_vig_rec_getdef(&r);
        snprintf(r.name_str, sizeof(r.name_str), "tel %s", code);
        r.ena_flg = 1;
        r.inv_flg = inv;
        r.eve_msk = 0xFFFFFFFFu;
        r.type = APP_VIG_TYPE_TEL;
        r.prot = APP_VIG_PROT_SIA;
        snprintf(r.code_str, sizeof(r.code_str), "%s", code);
        snprintf(r.tel.telnum_a_str, sizeof(r.tel.telnum_a_str), "%s", num_a);
        snprintf(r.tel.telnum_b_str, sizeof(r.tel.telnum_b_str), "%s", num_b);
        EXPECT_EQ(app_db_vig_rec_insert(&r), 1u);
        return r.id;
    }
    static u32 channel_ip(const char *code, u32 prot, const char *key = "", u32 port = 5000, u32 udp = 0,
                          u32 adr = 0x7F000001)
    {
        app_db_vig_rec_t r;
        app_db_vig_rec_getdef(&r);
        snprintf(r.name_str, sizeof(r.name_str), "ip %s", code);
        r.ena_flg = 1;
        r.eve_msk = 0xFFFFFFFFu;
        r.type = APP_VIG_TYPE_IP;
        r.prot = prot;
        snprintf(r.code_str, sizeof(r.code_str), "%s", code);
        snprintf(r.ip.key_str, sizeof(r.ip.key_str), "%s", key);
        r.ip.udp_flg = udp;
        r.ip.ip_adr = adr;
        r.ip.ip_port = port;
        r.ip.ip_adr_alt = 0x0A000002;
        r.ip.ip_port_alt = port + 1;
        EXPECT_EQ(app_db_vig_rec_insert(&r), 1u);
        return r.id;
    }
    static std::vector<app_db_exe_vig_rec_t> rows(void)
    {
        std::vector<app_db_exe_vig_rec_t> v;
        svc_db_qres_t q = nullptr;
        app_db_exe_vig_rec_t r;
        // Reports come back in ascending ord. A failed select or an empty table gives an empty
        // vector, and the result handle is released on both paths.
        if (app_db_exe_vig_rec_select(0, nullptr, "ord ASC", 0, 0, &q))
            while (app_db_exe_vig_rec_fetch(&r, &q)) v.push_back(r);
        svc_db_qres_free(&q);
        return v;
    }
    static app_db_vig_rec_t channel(u32 id)
    {
        app_db_vig_rec_t r{};
        r.id = id;
        EXPECT_EQ(app_db_vig_load(&r), 1u);
        return r;
    }
};
