// term_page_env.h: the fixture of the terminal's request handlers: one local-screen session (5,
// "TCP_5") connected, logged in as a role when a test asks, and the Response bodies read back.
#pragma once
#include "terminal/term_env.h"

class page_env : public term_env {
protected:
    static inline u32 now_sec = 5000;                       // the logins' clock
    void SetUp() override
    {
        term_env::SetUp();
        now_sec = 5000;
        term_clock_fn = [] { return now_sec; };
        client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_LOCAL, 5);
        docs();
        others.clear();
    }
    // A user of role with code and name; its id.
    static u32 user_add(u32 role, const char *code, const char *name, u32 ena = 1)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        snprintf(u.code_str, sizeof(u.code_str), "%.*s", static_cast<int>(sizeof(u.code_str) - 1), code);   // cut to the field
        snprintf(u.name_str, sizeof(u.name_str), "%s", name);
        u.role = role;
        u.ena_flg = ena;
        EXPECT_EQ(app_db_user_rec_insert(&u), 1u);
        return u.id;
    }
    // Logs session 5 in as that user (as an accepted USER LOGIN does); 0: logs it out.
    static void as_user(u32 user_id, u8 kind = MOD_LOGIN_KIND_CODE)
    {
        term_var.cur_ses_id = 5;
        term_ses_t *s = term_ses_cur();
        term_var.cur_ses_id = 0;
        ASSERT_NE(s, nullptr);
        if (!user_id) {
            term_ses_logout(s);
            return;
        }
        app_db_user_rec_t u = {};
        u.id = user_id;
        ASSERT_EQ(app_db_user_load(&u), 1u);
        term_ses_login(s, "TCP_5", &u, kind, 0);
    }
    // Logs in as a new user of role (1 installer, 2 power user, 3 user); 0 logs out.
    static void as(u32 role)
    {
        static u32 n = 0;
        if (!role) return as_user(0);
        char code[16], name[32];
        snprintf(code, sizeof(code), "%05u", 40000 + role * 1000 + ++n);
        snprintf(name, sizeof(name), "role%u_%u", role, n);
        as_user(user_add(role, code, name));
    }
    // A Request of session 5 and the body of its one Response ("<none>" without one).
    static std::string ask(const std::string &type, const std::string &body, u32 kind = COM_SOURCE_WS_LOCAL)
    {
        rx(req(type, "TCP_5", body), kind, "TCP_5", 5);
        std::string r;
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d;
        if (r.empty()) return "<none>";
        static const std::regex head("^<Response [^>]*>"), tail("</Response>$");
        return std::regex_replace(std::regex_replace(r, head, ""), tail, "");
    }
    static std::string menu(const std::string &page, const std::string &act, const std::string &body = "",
                            u32 kind = COM_SOURCE_WS_LOCAL)
    {
        return ask("MENU", "<act>" + act + "</act><page>" + page + "</page>" + body, kind);
    }
    // The text of the first element name in a document ("<none>" when absent).
    static std::string el(const std::string &doc, const std::string &name)
    {
        std::smatch m;
        if (!std::regex_search(doc, m, std::regex("<" + name + "(?: [^>]*)?>([^<]*)</" + name + ">"))) return "<none>";
        return m[1].str();
    }
};
