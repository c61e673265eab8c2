// term_env.h: MOD_TERM's test fixture: the engine's installed database with the panel's built-in
// devices, MOD_TERM driven directly, and the documents it hands to MOD_COM read back as text.
#pragma once
#include <regex>
#include "engine/cen_env.h"
#include "runtime/oswriter.h"
#include "terminal/mod_term.h"

class term_env : public cen_env {
protected:
    app_db_dev_rec_t cen_dev{};
    term_req_desc_t req_tbl_keep[TERM_REQ_NUM];
    int (*login_keep)(mod_login_req_t *, mod_login_res_t *) = nullptr;
    u32 (*term_clock_keep)(void) = nullptr;
    void SetUp() override
    {
        memcpy(req_tbl_keep, pdu_req_cfm_desc_tbl, sizeof(req_tbl_keep));
        login_keep = term_login_fn;
        term_clock_keep = term_clock_fn;
        cen_env::SetUp();
        start();
        snprintf(sys.udid_str, sizeof(sys.udid_str), "UDID0123456789ABCDEFGHJKMNPQRSTVW");
        cen_dev = dev_add("ALA001", 0x7);
        mod_term(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        sent_take();
    }
    void TearDown() override
    {
        memcpy(pdu_req_cfm_desc_tbl, req_tbl_keep, sizeof(req_tbl_keep));
        term_login_fn = login_keep;
        term_clock_fn = term_clock_keep;
        app_cen_exe_maint_set(0, "TCP_9", "WS_LOCAL", 0);
        docs();                                                     // frees what is left
        cen_env::TearDown();
    }
    // The built-in devices whose states the panel shows, of category ALARM and IOT.
    static void builtins(void)
    {
        for (const char *s : {"ALA004", "ALA100", "ALA101", "ALA102", "ALA103", "ALA104", "ALA105", "ALA106", "ALA107",
                              "ALA108"})
            dev_add(s, 0);
        app_db_dev_rec_t r;
        app_db_dev_rec_getdef(&r, "IOT", "IOT001");
        r.ena_flg = 1;
        EXPECT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
    }
    // A client document as MOD_COM hands it over (event 24).
    static void rx(const std::string &text, u32 kind, const char *source, u32 ses_id = 5,
                   u32 ses_type = TCP_SERVER_WS_WIFI)
    {
        mxml_node_t *doc = app_xml_LoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
        ASSERT_NE(doc, nullptr) << text;
        mod_com_doc_t d = {.doc_hdl = tcp_data_hdl(doc), .ses_id = ses_id, .kind = kind, .ses_type = ses_type};
        snprintf(d.source, sizeof(d.source), "%s", source);
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &d, sizeof(d));
        rx_ses = ses_id;
        mod_term(MOD_EVE_TERM_PDU_RX, MOD_COM, buf.data());
    }
    static inline u32 rx_ses = 0;       // the session of the last document handed over
    static void ind(u32 kind, const void *pay = nullptr, u32 len = 0, const char *target = "")
    {
        mod_term_ind_t i = {};
        snprintf(i.target, sizeof(i.target), "%s", target);
        i.kind = kind;
        if (pay) memcpy(i.pay, pay, len);
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &i, sizeof(i));
        mod_term(MOD_EVE_TERM_IND, MOD_NUM, buf.data());
    }
    static void client(u32 eve, u32 kind, u32 ses_id, const char *name = "")
    {
        mod_com_term_client_t c = {};
        snprintf(c.name, sizeof(c.name), "%s", name);
        c.kind = kind;
        c.ses_id = ses_id;
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &c, sizeof(c));
        mod_term(eve, MOD_COM, buf.data());
    }
    // The other messages that docs() met, in order (cleared by the test).
    static inline std::vector<cen_sent_t> others;
    // The text of every document sent to MOD_COM since the last call (routing attributes kept but
    // the answer's session, checked to be the one of the last document handed over), each tree
    // freed. The clock elements are checked against the clock and then shown empty.
    static std::vector<std::string> docs(void)
    {
        std::vector<std::string> out;
        for (const auto &m : sent_take()) {
            if (m.dest != MOD_COM || m.eve != MOD_EVE_COM_SEND) {
                others.push_back(m);
                continue;
            }
            mod_com_doc_t d;
            memcpy(&d, m.par.data(), sizeof(d));
            auto *doc = reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(d.doc_hdl));
            if (const char *ses = mxmlElementGetAttr(doc, "__com_target_ses")) {
                EXPECT_EQ(std::string(ses), std::to_string(rx_ses));
                mxmlElementDeleteAttr(doc, "__com_target_ses");
            }
            char *s = app_xml_SaveAllocString(doc, MXML_NO_CALLBACK);
            std::string t = s ? s : "";
            my_free(s);
            mxmlDelete(doc);
            if (!t.empty() && t.back() == '\n') t.pop_back();
            out.push_back(clock_strip(t));
        }
        return out;
    }
    static std::string clock_strip(const std::string &t)
    {
        std::smatch m;
        static const std::regex re("<Timestamp>([0-9]+)</Timestamp><localdt>([0-9-]+)</localdt></Event>$");
        if (!std::regex_search(t, m, re)) return t;
        u32 ts = static_cast<u32>(std::stoul(m[1].str()));
        char dt[32];
        prog_date_time_ts_to_local_dt(dt, sizeof(dt), ts);
        EXPECT_EQ(m[2].str(), dt);
        u32 now = mod_rtc_ts_get();
        EXPECT_TRUE(ts + 2 >= now && ts <= now) << ts << " vs " << now;
        return std::regex_replace(t, re, "<Timestamp/><localdt/></Event>");
    }
    static std::string one(void)
    {
        auto v = docs();
        if (v.size() != 1) return std::to_string(v.size()) + " documents";
        return v[0];
    }
    // The Event's attributes after its id and the panel's identity, and its body.
    static std::string eve_tail(const std::string &doc)
    {
        static const std::regex re("^<Event id=\"[0-9]+\" source=\"UDID0123456789ABCDEFGHJKMNPQRSTVW\" ");
        return std::regex_replace(doc, re, "");
    }
    static std::string req(const std::string &type, const std::string &source = "S", const std::string &body = "",
                           const std::string &id = "7")
    {
        return "<Request id=\"" + id + "\" source=\"" + source + "\" target=\"P\" protocolVersion=\"1.0\" type=\"" + type +
               "\">" + body + "</Request>";
    }
};
