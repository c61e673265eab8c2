// e2e: enrolment driven from an installer's screen on the real panel: refused before the login;
// radio-only learn mode, the simulated detector's announcement shown with its device form, its
// description and the number it would get; the store and its STORED Event, after which the device
// reports; a store without a device and an abort.
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260";
constexpr u_int32_t VDEV_ALARM = 0x00200000;

class e2e_term_pnp : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, "
                                                     "imq_ena_flg = 0; UPDATE tbl_user SET code_str = '") +
                                            INST_CODE + "', name_str = 'Inst' WHERE id = 1;"));
    }
    static std::string pnp(client_t &c, const std::string &id, const std::string &act, const std::string &body = "")
    {
        c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"PNP\"><act>" + act +
                      "</act>" + body + "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    std::string q(const std::string &sql) { return e2e::sql(db(), sql); }
};
}  // namespace

TEST_F(e2e_term_pnp, installer_enrols_a_radio_detector_from_the_screen)
{
    const std::string cnt = q("SELECT ord FROM tbl_dev_catalog WHERE subcategory_str = 'ALA009'");
    ASSERT_FALSE(cnt.empty());
    const std::string next_no = std::to_string(std::stoi(cnt) + 1);
    p.start();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    ctl("radio add 00C0FFEE detector");

    // before the login: refused, no learn mode
    const std::string refused = pnp(screen, "r0", "START_RF_ONLY");
    EXPECT_EQ(refused.find("ACQUIRING"), std::string::npos) << refused;
    EXPECT_NE(refused, "");
    EXPECT_EQ(ctl("pnp state").find("state 2\n"), 0u) << ctl("pnp state");

    screen.send(framed("<Request id=\"li\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>LOGIN</act>"
                       "<page>USER</page><par><type>CODE</type><code>" + std::string(INST_CODE) + "</code></par></Request>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;

    // radio-only learn mode: answered before anything is found, then the detection
    EXPECT_EQ(elem(pnp(screen, "p1", "START_RF_ONLY"), "res"), "ACQUIRING");
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("radio state").find("learn 1") != std::string::npos; }, 20000))
        << ctl("radio state") << p.out();
    ctl("radio 00C0FFEE learn");
    const std::string det = screen.next({"<Event", "type=\"PNP\"", "<act>DETECTION</act>"});
    ASSERT_NE(det, "") << screen.c.buf << p.out();
    EXPECT_EQ(elem(det, "res"), "DETECTED") << det;
    EXPECT_EQ(elem(det, "sn"), "00C0FFEE") << det;
    EXPECT_EQ(elem(det, "subcategory"), "ALA009") << det;
    EXPECT_EQ(elem(det, "prg"), next_no) << det;
    EXPECT_NE(elem(det, "info"), "") << det;
    EXPECT_EQ(q("SELECT COUNT(*) FROM tbl_dev WHERE sn_str = '00C0FFEE'"), "0\n");

    // the store: the shown device with its area, answered, then the STORED Event
    const size_t a = det.find("<item id=\"1\">"), b = det.find("<info");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && b > a) << det;
    std::string form = det.substr(a, b - a);
    const size_t ar = form.find("<area_alarm");
    if (ar != std::string::npos) form.erase(ar, form.find("</area_alarm>", ar) + 13 - ar);
    EXPECT_EQ(elem(pnp(screen, "p2", "STORE", "<par>" + form + "<area_alarm>1</area_alarm></item></par>"), "res"), "STORING");
    const std::string stored = screen.next({"<Event", "type=\"PNP\"", "<act>STORE</act>"});
    ASSERT_NE(stored, "") << screen.c.buf << p.out();
    EXPECT_EQ(elem(stored, "res"), "STORED") << stored;
    EXPECT_EQ(elem(stored, "sn"), "00C0FFEE") << stored;
    const int id = std::stoi("0" + q("SELECT id FROM tbl_dev WHERE sn_str = '00C0FFEE' AND del_flg = 0"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(elem(stored, "id"), std::to_string(id)) << stored;
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(id, VDEV_ALARM) == 0; }, 20000)) << ctl("vdev " + std::to_string(id));
    ctl("radio 00C0FFEE open");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(id, VDEV_ALARM) == 1; }, 20000)) << ctl("vdev " + std::to_string(id)) << p.out();

    // a store without a device; the abort
    EXPECT_EQ(elem(pnp(screen, "p3", "STORE", "<par></par>"), "res"), "ERROR");
    EXPECT_EQ(elem(pnp(screen, "p4", "ABORT"), "res"), "ABORTING");
    const std::string ab = screen.next({"<Event", "type=\"PNP\"", "<act>ABORT</act>"});
    EXPECT_EQ(elem(ab, "res"), "ABORTED") << screen.c.buf;
}
