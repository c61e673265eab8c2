// email_env.h: the e-mail queue on an installed configuration (vig_env's built-in devices, three
// areas, the injected panel clock, set bearers), with users, the mail account and the PPP link's
// readers as the tests set them.
#pragma once
#include <string>
#include <vector>
#include "../telephony/vig_env.h"
#include "mail_camera/app_email.h"
#include "mail_camera/mail_camera.h"

class email_env : public vig_env {
protected:
    void SetUp() override
    {
        vig_env::SetUp();
        mail_ena(1);
    }
    static void mail_ena(u32 on)
    {
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.email_ena_flg = on;
        ASSERT_EQ(app_db_set_save(&s), 1u);
    }
    // A user with mail on or off, an address and its areas.
    static u32 user(const char *email, u32 mail_on = 1, u32 areas = ALL, u32 ena = 1)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        snprintf(u.email_str, sizeof(u.email_str), "%s", email);
        u.email_ena_flg = mail_on;
        u.area_ins_msk = u.area_dis_msk = areas;
        u.ena_flg = ena;
        EXPECT_EQ(app_db_user_rec_insert(&u), 1u);
        return u.id;
    }
    static void account(const char *host, u32 port, u32 tls = 0, const char *user = "", const char *pwd = "")
    {
        app_db_service_rec_t s = {};
        app_db_service_load(&s);
        snprintf(s.email_smtp_str, sizeof(s.email_smtp_str), "%s", host);
        s.email_port = port;
        s.email_ssl_ena_flg = tls;
        snprintf(s.email_user_str, sizeof(s.email_user_str), "%s", user);
        snprintf(s.email_pwd_str, sizeof(s.email_pwd_str), "%s", pwd);
        snprintf(s.email_from_str, sizeof(s.email_from_str), "%s", "panel@example.test");
        ASSERT_EQ(app_db_service_save(&s), 1u);
    }
    static std::vector<app_db_exe_email_rec_t> mails(void)
    {
        std::vector<app_db_exe_email_rec_t> v;
        svc_db_qres_t q = nullptr;
        app_db_exe_email_rec_t r;
        if (app_db_exe_email_rec_select(0, nullptr, "id ASC", 0, 0, &q))
            while (app_db_exe_email_rec_fetch(&r, &q)) {
                const u32 len = r.attach_len;       // kept for the checks; the copy is freed
                app_db_exe_email_attach_free(&r);
                r.attach_len = len;
                v.push_back(r);
            }
        svc_db_qres_free(&q);
        return v;
    }
    static app_db_exe_email_rec_t mail_row(const char *to, u32 type, u32 dev, u32 gsm, u32 wifi)
    {
        app_db_exe_email_rec_t r = {};
        snprintf(r.to_str, sizeof(r.to_str), "%s", to);
        snprintf(r.subject_str, sizeof(r.subject_str), "Alarm");
        snprintf(r.message_str, sizeof(r.message_str), "Alarm");
        r.type = type;
        r.dev = dev;
        r.gsm_live_cnt = gsm;
        r.wifi_live_cnt = wifi;
        r.user_id = 5;
        r.ts = NOW - 1;
        r.attach_ts = NOW;
        r.abort_msk = r.area_msk = 1;
        EXPECT_EQ(app_db_exe_email_put(&r), 1u);
        return r;
    }
    // Event-log rows of an event code.
    static std::string log_rows(u32 eve)
    {
        return qf("SELECT group_concat(dev_id || ':' || user_id || ':' || res, ',') FROM tbl_log WHERE eve = " +
                  std::to_string(eve));
    }
};
