// test_term_cloud.cpp: the cloud exchange through MOD_TERM: the panel's four Requests (event 111),
// the cloud's answers over the cloud's own connection (and the same from a LAN client changing
// nothing), the component file names and their writing, the client requests INFO and FILE, and
// the Events for the cloud and the apps: pushes with targets and snapshots, remote assistance,
// connected users, errors, the configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include "terminal/term_cloud.h"
#include "terminal/term_page_env.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// Padded Base64 takes four characters for every three bytes begun, so 8 bytes need 4 * ((8 + 2) /
// 3) = 12. The buffer has exactly that size and needs no cut to n.
std::string b64(const std::string &s)
{
    std::string o(4 * ((s.size() + 2) / 3), '\0');
    u32 n = 0;
    util_base64_encode(o.data(), static_cast<u32>(o.size()), &n, s.data(), static_cast<u32>(s.size()));
    return o;
}
// Decoded data is never longer than its Base64 text, so a buffer of the input's size is enough; it
// is then cut to the n bytes written.
std::string unb64(const std::string &s)
{
    std::string o(s.size(), '\0');
    u32 n = 0;
    if (!util_base64_decode(o.data(), static_cast<u32>(o.size()), &n, s.data(), static_cast<u32>(s.size()))) return "<bad>";
    o.resize(n);
    return o;
}

// Runs the exchange on top of page_env with a fixed serial number, empty cloud versions and the
// two calls into the cloud module replaced by recorders. cloud_req makes the panel ask, cloud_rsp
// feeds an answer in, and cloud_ver and apk_del_of read what the answer left behind.
class term_cloud : public page_env {
protected:
    static constexpr const char *SN = "ABCDEFGHJKMNP";
    // Static because the recorders set in SetUp are lambdas without a capture and can reach no
    // member of an object. The values therefore outlive a test, and SetUp has to clear them.
    static inline std::vector<u32> signals;
    static inline u32 registered = 0;
    void SetUp() override
    {
        page_env::SetUp();
        snprintf(sys.short_sn_str, sizeof(sys.short_sn_str), "%s", SN);
        signals.clear();
        registered = 0;
        term_cloud_file_signal_fn = [](u32 i) { signals.push_back(i); };
        term_cloud_registered_set_fn = [](u32 f) { registered = f; };
        // The versions are shared and read under this lock. They are cleared so that no component
        // counts as offered until a test sends INFO.
        sys_guard g(SYS_MUTEX_VER);
        sys.cloud_ver = {};
    }
    void TearDown() override
    {
        term_cloud_file_signal_fn = mod_cloud_update_file_signal;
        term_cloud_registered_set_fn = mod_cloud_registered_set;
        // push_bodies lowers this limit to 4; putting it back here works even when an ASSERT ends
        // that test early.
        term_cloud_pic_max = TERM_CLOUD_PIC_MAX;
        page_env::TearDown();
    }
    // A document with its cloud signature (28 Base64 characters) shown as "<Authentication />":
    // the signature's value is the cloud link's and its tests'.
    static std::string unsigned_doc(std::string d)
    {
        // 27 characters and one "=" are the Base64 form of 20 bytes. A signature of another length
        // stays in the text, and the searches for "<Authentication />" then fail, so its form is
        // still checked.
        static const std::regex sign("<Authentication sign=\"[A-Za-z0-9+/]{27}=\" />");
        return std::regex_replace(d, sign, "<Authentication />");
    }
    static std::string one(void) { return unsigned_doc(page_env::one()); }
    // The panel's Request of kind (event 111) with the first payload word; "" when none is sent.
    static std::string cloud_req(u32 kind, u32 word = 0)
    {
        mod_term_ind_t r = {};
        r.kind = kind;
        memcpy(r.pay, &word, 4);
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &r, sizeof(r));
        mod_term(MOD_EVE_TERM_CLOUD_REQ, MOD_CLOUD, buf.data());
        // docs() also empties the queue, so the next call sees only its own document.
        auto v = docs();
        return v.empty() ? "" : unsigned_doc(v[0]);
    }
    // A Response of the cloud: over the cloud's connection, or from a LAN web client.
    static void cloud_rsp(const std::string &type, const std::string &body, bool from_cloud = true)
    {
        // The XML names CLOUD as its source in both cases; only the connection differs, in kind,
        // name, session and server. A LAN answer that changes nothing thus proves that the
        // connection decides, not the text.
        rx("<Response id=\"1\" source=\"CLOUD\" target=\"P\" type=\"" + type + "\">" + body + "</Response>",
           from_cloud ? COM_SOURCE_APK_CLOUD : COM_SOURCE_WS_WIFI, from_cloud ? "CLOUD" : "TCP_9", from_cloud ? 8 : 9,
           from_cloud ? TCP_SERVER_APK_CLOUD : TCP_SERVER_WS_WIFI);
        // Drops whatever was sent in return, or the next cloud_req would pick it up first.
        docs();
    }
    static u32 apk_add(const char *sn, u32 user_id)
    {
        app_db_apk_rec_t a;
        app_db_apk_rec_getdef(&a);
        snprintf(a.sn_str, sizeof(a.sn_str), "%s", sn);
        a.user_id = user_id;
        EXPECT_EQ(app_db_apk_rec_insert(&a), 1u);
        return a.id;
    }
    // Returns del_flg as text, so that "" (no such phone) can be told from "0" (still listed) and
    // "1" (marked as deleted). q starts as nullptr so that the free below gets a defined value
    // even when the select fails.
    static std::string apk_del_of(const char *sn)
    {
        svc_db_qres_t q = nullptr;
        app_db_apk_rec_t a;
        std::string out;
        if (app_db_apk_rec_select(0, nullptr, "id ASC", 0, 0, &q))
            while (app_db_apk_rec_fetch(&a, &q))
                if (!strcmp(a.sn_str, sn)) out = std::to_string(a.del_flg);
        svc_db_qres_free(&q);
        return out;
    }
    // Gives text and number together, read under one lock: "1.02.03/10203" for an offered version,
    // "/0" for none.
    static std::string cloud_ver(u32 i)
    {
        sys_guard g(SYS_MUTEX_VER);
        return std::string(sys.cloud_ver.str[i]) + "/" + std::to_string(sys.cloud_ver.num[i]);
    }
};

TEST_F(term_cloud, panel_requests_of_event_111)
{
    // For FILE, word is the component's index. An empty body expects no document at all: index 12
    // names no component, kind 4 no request, and DELETE has nothing to list while the only phone
    // has a user.
    static const struct { const char *name; u32 kind, word; const char *body; } cases[] = {
        {"INFO", 0, 0, "type=\"INFO\"><Authentication /><Timestamp>"},
        {"REGISTER", 1, 0, "type=\"REGISTER\"><Authentication /><SerialNumber>ABCDEFGHJKMNP</SerialNumber><Brand>06</Brand>"},
        {"FILE kernel", 2, 7, "type=\"FILE\"><Authentication /><Type>KERNEL</Type><Timestamp>"},
        {"FILE web", 2, 11, "type=\"FILE\"><Authentication /><Type>WEB</Type><Timestamp>"},
        {"FILE index 12", 2, 12, ""},
        {"kind 4", 4, 0, ""},
        {"DELETE with every phone linked", 3, 0, ""},
    };
    apk_add("LINKED", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = cloud_req(c.kind, c.word);
        if (!c.body[0]) {
            EXPECT_EQ(d, "");
            continue;
        }
        EXPECT_EQ(d.rfind("<Request id=\"", 0), 0u) << d;
        EXPECT_NE(d.find(" source=\"UDID0123456789ABCDEFGHJKMNPQRSTVW\" target=\"CLOUD\" __com_target_family_cloud=\"\" "
                         "protocolVersion=\"1.0\" "),
                  std::string::npos) << d;
        EXPECT_NE(d.find(c.body), std::string::npos) << d;
    }
    // unlinked phones are listed until the cloud confirms them, and only they are removed
    apk_add("ORPHAN1", 0);
    apk_add("ORPHAN2", 0);
    const std::string d = cloud_req(3);
    EXPECT_NE(d.find("type=\"DELETE\"><Authentication /><Entities type=\"DEVICE\"><Entity id=\"ORPHAN1\" /><Entity "
                     "id=\"ORPHAN2\" /></Entities>"),
              std::string::npos) << d;
    cloud_rsp("DELETE", "<Entities type=\"DEVICE\"><Entity id=\"ORPHAN1\"/><Entity id=\"LINKED\"/><Entity/></Entities>", false);
    EXPECT_EQ(apk_del_of("ORPHAN1"), "0");                             // a LAN client's answer: nothing
    cloud_rsp("DELETE", "<Entities type=\"USER\"><Entity id=\"ORPHAN1\"/></Entities>");
    EXPECT_EQ(apk_del_of("ORPHAN1"), "0");
    // Three ids are confirmed but only ORPHAN1 may go. LINKED has a user, and the last id must be
    // taken as plain text: read as part of an SQL condition it would hold for every row, and
    // ORPHAN2 would be marked too.
    cloud_rsp("DELETE", "<Entities type=\"DEVICE\"><Entity id=\"ORPHAN1\"/><Entity id=\"LINKED\"/><Entity "
                        "id=\"x' OR '1'='1\"/></Entities>");
    EXPECT_EQ(apk_del_of("ORPHAN1"), "1");
    EXPECT_EQ(apk_del_of("ORPHAN2"), "0");
    EXPECT_EQ(apk_del_of("LINKED"), "0");
    EXPECT_NE(cloud_req(3).find("<Entity id=\"ORPHAN2\" /></Entities>"), std::string::npos);
}

TEST_F(term_cloud, info_then_file_answers_write_the_component)
{
    // from a LAN client nothing is taken
    cloud_rsp("INFO", "<Kernel>1.02.03</Kernel>", false);
    EXPECT_EQ(cloud_ver(7), "/0");
    cloud_rsp("REGISTER", "", false);
    EXPECT_EQ(registered, 0u);
    // A version is one digit and two pairs of digits: 2.00.01 becomes 2 * 10000 + 0 * 100 + 1 =
    // 20001. Web lacks a digit, QT has a letter and Loader a digit too many; each is dropped
    // alone, while Catalog and Kernel from the same answer are kept.
    cloud_rsp("INFO", "<Catalog>2.00.01</Catalog><Kernel>1.02.03</Kernel><Web>1.2.03</Web><QT>x.02.03</QT>"
                      "<Loader>1.02.034</Loader>");
    EXPECT_EQ(cloud_ver(0), "2.00.01/20001");
    EXPECT_EQ(cloud_ver(7), "1.02.03/10203");
    for (u32 i : {8u, 9u, 11u}) EXPECT_EQ(cloud_ver(i), "/0") << i;    // malformed: unchanged
    cloud_rsp("INFO", "<Catalog>junk</Catalog>");
    EXPECT_EQ(cloud_ver(0), "2.00.01/20001");

    // 70000 bytes become 93336 Base64 characters, so both sizes are past what a 16-bit length can
    // count (65535).
    const std::string kernel(70000, 'k');
    // The file name is built from the version that INFO left behind, 10203 for the kernel, so FILE
    // works only after INFO.
    cloud_rsp("FILE", "<Type>KERNEL</Type><File>" + b64(kernel) + "</File>");
    EXPECT_EQ(slurp("download/cloud/k10203"), kernel);
    struct stat st;
    ASSERT_EQ(stat("download/cloud/k10203", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    cloud_rsp("FILE", "<Type>CATALOG</Type><File>" + b64("cat") + "</File>");
    EXPECT_EQ(slurp("download/cloud/d20001"), "cat");
    // an unlisted type, a component never offered, bad Base64, an ERROR answer: failure
    cloud_rsp("FILE", "<Type>BIOS</Type><File>AAAA</File>");
    cloud_rsp("FILE", "<Type>WEB</Type><File>AAAA</File>");
    cloud_rsp("FILE", "<Type>KERNEL</Type><File>**</File>");
    cloud_rsp("ERROR", "<ErrorCode>005</ErrorCode>");
    cloud_rsp("FILE", "<Type>KERNEL</Type><File>AAAA</File>", false);
    // One signal for each FILE or ERROR answer of the cloud: the index of the written component, 7
    // and 0, or 12 for a failure. The last FILE answer came from the LAN and adds none, hence four
    // times 12 for five bad answers.
    EXPECT_EQ(signals, (std::vector<u32>{7, 0, 12, 12, 12, 12}));
    EXPECT_EQ(slurp("download/cloud/k10203"), kernel);                 // the failed answers wrote nothing
    cloud_rsp("REGISTER", "");
    EXPECT_EQ(registered, 1u);
}

TEST(term_cloud_file, names_and_base64_files)
{
    // An empty name means that the call must return 0. A name is a letter for the component, the
    // version without its dots and the component's ending: 3.10.99 gives l31099.tar.gz. "/" is the
    // character just before "0", so "1.02.0/" tests the lower edge of the digit check.
    static const struct { u32 comp; const char *ver, *name; } cases[] = {
        {7, "1.02.03", "download/cloud/k10203"},  {1, "3.10.99", "download/cloud/l31099.tar.gz"},
        {3, "0.00.01", "download/cloud/b00001.bin"}, {11, "1.02.03", "download/cloud/w10203.tar.gz"},
        {12, "1.02.03", ""}, {7, "1.2.03", ""}, {7, "1.02.0/", ""}, {7, "../../..", ""}, {7, "", ""},
    };
    for (const auto &c : cases) {
        char n[64] = "";
        EXPECT_EQ(term_cloud_file_name(n, sizeof(n), c.comp, c.ver), c.name[0] ? 1u : 0u) << c.ver;
        if (c.name[0]) {
            EXPECT_STREQ(n, c.name);
        }
    }
    // The full name takes 21 characters and the closing zero, so the call must fail here instead
    // of returning a cut name.
    char small[10];
    EXPECT_EQ(term_cloud_file_name(small, sizeof(small), 7, "1.02.03"), 0u);
    EXPECT_EQ(save_file_from_base64_str(std::string(256, 'a').c_str(), "AAAA"), 0);
    EXPECT_EQ(save_file_from_base64_str("/nonexistent-dir/x", "AAAA"), 0);
}

TEST_F(term_cloud, client_file_and_info)
{
    // CONFIGURATION asked at any depth, the last "Type" deciding: the document in Base64
    std::string r = ask("FILE", "<x><Type>OTHER</Type></x><Type>CONFIGURATION</Type>");
    const std::string cfg = unb64(el(r, "File"));
    EXPECT_EQ(cfg.rfind("<", 0), 0u) << r;
    EXPECT_NE(cfg.find("</"), std::string::npos) << r;
    std::string burst;
    for (const auto &m : others) burst += std::to_string(m.dest) + " ";
    EXPECT_NE(burst.find(std::to_string(MOD_POW) + " "), std::string::npos) << burst;
    EXPECT_NE(burst.find(std::to_string(MOD_NETMAN) + " "), std::string::npos) << burst;
    // Emptied so that the check after the second request sees only that request's messages.
    others.clear();
    r = ask("FILE", "<Type>CONFIGURATION</Type><Type>OTHER</Type>");
    EXPECT_EQ(r.find("<File"), std::string::npos) << r;
    EXPECT_FALSE(others.empty());                                    // the burst all the same

    // INFO: the local screen without authentication, an app without it refused
    r = ask("INFO", "");
    EXPECT_NE(r.find("<Cfg>"), std::string::npos) << r;
    EXPECT_NE(r.find("<TotalUsers><Local>0</Local><Remote>0</Remote></TotalUsers>"), std::string::npos) << r;
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 7, "PH1");
    docs();
    rx(req("INFO", "PH1"), COM_SOURCE_APK_WIFI, "PH1", 7, TCP_SERVER_APK_WIFI);
    const std::string a = one();
    EXPECT_NE(a.find("<ErrorCode>009</ErrorCode>"), std::string::npos) << a;
}

// The users' names are personal data: before a login only the local screen gets them with the
// configuration (FILE and a web page's PAIRING alike), and only a full document is kept on the RAM disk.
TEST_F(term_cloud, configuration_lists_the_users_where_personal_data_may_be_read)
{
    namespace fs = std::filesystem;
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 6);
    docs();
    // login says whether the session logs in before the request. users says whether the answer
    // must list users, and with it whether the RAM-disk copy must exist.
    static const struct { const char *name, *type; u32 kind, ses, login, users; } cases[] = {
        {"FILE, the local screen", "FILE", COM_SOURCE_WS_LOCAL, 5, 0, 1},
        {"FILE, the LAN before a login", "FILE", COM_SOURCE_WS_WIFI, 6, 0, 0},
        {"FILE, the LAN logged in", "FILE", COM_SOURCE_WS_WIFI, 6, 1, 1},
        {"PAIRING, the local screen", "PAIRING", COM_SOURCE_WS_LOCAL, 5, 0, 1},
        {"PAIRING, the LAN before a login", "PAIRING", COM_SOURCE_WS_WIFI, 6, 0, 0},
        {"PAIRING, the LAN logged in", "PAIRING", COM_SOURCE_WS_WIFI, 6, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // term_ses_cur finds the session by cur_ses_id, so the id is set just for this lookup and
        // put back to 0 before the request is sent.
        term_var.cur_ses_id = c.ses;
        term_ses_t *s = term_ses_cur();
        term_var.cur_ses_id = 0;
        ASSERT_NE(s, nullptr);
        // Several rows share a session: without the logout, the login of the third row would still
        // hold in the fifth, which expects no users.
        term_ses_logout(s);
        if (c.login) {
            app_db_user_rec_t u = {};
            u.id = 2;
            ASSERT_EQ(app_db_user_load(&u), 1u);
            term_ses_login(s, ("TCP_" + std::to_string(c.ses)).c_str(), &u, MOD_LOGIN_KIND_CODE, 0);
        }
        // A copy left by an earlier row would spoil the existence check below.
        fs::remove(rpath("/ramdisk/configuration.xml"));
        const std::string src = "TCP_" + std::to_string(c.ses);
        rx(req(c.type, src, "<Type>CONFIGURATION</Type>"), c.kind, src.c_str(), c.ses);
        std::string r;
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d;
        const std::string cfg = unb64(el(r, strcmp(c.type, "FILE") == 0 ? "File" : "Configuration"));
        // Proves first that a configuration arrived; otherwise a failed decode, "<bad>", would
        // pass for a configuration without users.
        ASSERT_NE(cfg.find("<Devices>"), std::string::npos) << r.substr(0, 300);
        EXPECT_EQ(cfg.find("<User ") != std::string::npos, c.users != 0);
        EXPECT_EQ(fs::exists(rpath("/ramdisk/configuration.xml")), c.users != 0);
    }
}

TEST_F(term_cloud, push_bodies)
{
    // users: two with the panic bit and the area, one without the app, one of another area
    auto user = [&](const char *name, u32 cld, u32 area, u32 app) {
        // The code is built from the name so that it differs between users: Anna gives 54A99, and
        // 30 times "f" gives 530f99, cut to 530f9. The masks and the app flag are set afterwards,
        // by loading the new record, changing it and updating it.
        app_db_user_rec_t u = {};
        u.id = user_add(3, (std::string("5") + std::to_string(strlen(name)) + name[0] + "99").substr(0, 5).c_str(), name);
        ASSERT_EQ(app_db_user_load(&u), 1u);
        u.cld_msk = cld;
        u.area_ins_msk = area;
        u.area_dis_msk = 0;
        u.app_ena_flg = app;
        u32 ch = 0;
        ASSERT_EQ(app_db_user_rec_update(&u, &ch), 1u);
    };
    user("Anna", 1u << 8, 1, 1);
    user("Bruno", 1u << 8, 3, 1);
    user("Carla", 1u << 8, 1, 0);
    user("Dario", 1u << 8, 2, 1);
    user("Ezio", 1u << 3, 1, 1);
    auto push = [&](u32 dev, u32 log, u32 kind, u32 area, u32 cam = 0) {
        const u32 p[5] = {dev, log, kind, area, cam};
        ind(TERM_IND_CLOUD_PUSH, p, sizeof(p));
        return one();
    };
    // Kind 8 selects the users with bit 8 in cld_msk. Bruno's area mask 3 includes area 1 and so
    // he counts; Carla's app is off, Dario's mask 2 lacks the area, and Ezio has only bit 3.
    // Device 0 stands for the central unit.
    std::string e = push(0, 0, 8, 1);
    EXPECT_NE(e.find("__com_target_family_web=\"\" protocolVersion=\"1.0\" __com_target_family_cloud=\"\" type=\"ALARM\">"
                     "<Authentication /><Device>" + std::string(cen_dev.tag_str) + "</Device><Type>ALARM_PANIC</Type>"
                     "<PushNotification><Message>"),
              std::string::npos) << e;
    EXPECT_NE(e.find(" - ALA001</Message><Targets>Anna,Bruno</Targets></PushNotification>"), std::string::npos) << e;
    // no target: no PushNotification; a kind past 19: no body
    e = push(0, 0, 8, 4);
    EXPECT_EQ(e.find("PushNotification"), std::string::npos) << e;
    EXPECT_NE(e.find("<Type>ALARM_PANIC</Type><Timestamp"), std::string::npos) << e;
    e = push(0, 0, 20, 1);
    EXPECT_EQ(e.find("<Device>"), std::string::npos) << e;
    EXPECT_EQ(push(999, 0, 8, 1).find("<Device>"), std::string::npos);

    // the target list stays within 256 characters: a long name is skipped, a later short one fits
    std::string names;
    // "Ezio" and eight names of 30 letters, each with its comma, make 4 + 8 * 31 = 252 characters.
    // The ninth would make 283 and is skipped; ",Zed" then fills the list to exactly 256.
    for (int i = 0; i < 9; i++) {
        const std::string n = std::string(30, static_cast<char>('f' + i));
        user(n.c_str(), 1u << 3, 1, 1);
    }
    user("Zed", 1u << 3, 1, 1);
    e = push(0, 0, 3, 1);
    const std::string t = el(e, "Targets");
    EXPECT_LE(t.size(), 256u) << t;
    EXPECT_EQ(t.rfind(",Zed"), t.size() - 4) << t;
    EXPECT_EQ(t.find("Ezio,ffff"), 0u) << t;

    // with a log id: Images from tvcc/ only (another path is skipped), idCamera, no PushNotification
    app_db_dev_rec_t cam = dev_add("ALA013", 1);
    fs::create_directories("tvcc");
    std::ofstream("tvcc/a.jpg") << "JPEGDATA";
    std::ofstream("secret.txt") << "SECRET";
    u32 log_id = 0;
    ASSERT_EQ(app_db_log_save(1, cen_dev.id, 0, 2, "", &log_id), 1u);
    ASSERT_EQ(app_db_log_ima_save(log_id, cam.id, "tvcc/a.jpg"), 1u);
    // This path begins with tvcc/ but leads out of it, so it must give no Image at all, whereas
    // missing.jpg gives an empty one. Hence two Image elements for three entries.
    ASSERT_EQ(app_db_log_ima_save(log_id, cam.id, "tvcc/../secret.txt"), 1u);
    ASSERT_EQ(app_db_log_ima_save(log_id, cam.id, "tvcc/missing.jpg"), 1u);
    e = push(0, log_id, 8, 1);
    EXPECT_NE(e.find("<Images idCamera=\"" + std::string(cam.tag_str) + "\"><Image>" + b64("JPEGDATA") +
                     "</Image><Image></Image></Images>"),
              std::string::npos) << e;
    EXPECT_EQ(e.find(b64("SECRET")), std::string::npos);
    EXPECT_EQ(e.find("PushNotification"), std::string::npos) << e;
    // past the pictures' budget: empty
    term_cloud_pic_max = 4;
    // The picture's 8 bytes are over the limit of 4. Passing cam.id keeps only the pictures of
    // that camera.
    e = push(0, log_id, 8, 1, cam.id);
    EXPECT_NE(e.find("<Image></Image>"), std::string::npos) << e;
    EXPECT_EQ(e.find(b64("JPEGDATA")), std::string::npos) << e;
    e = push(0, log_id, 8, 1, cam.id + 100);                          // another camera: no link
    EXPECT_NE(e.find("<Images />"), std::string::npos) << e;
}

TEST_F(term_cloud, cloud_events_bodies_and_families)
{
    // Sent as raw bytes, so the order and sizes of the fields, 4 + 4 + 32 = 40 bytes, are part of
    // the message.
    struct tele_t {
        u32 start, permanent;
        char token[32];
    };
    {
        // The inner braces release the lock before the events below are sent. REMOTE_ACCESS_START
        // must show this version as Firmware.
        sys_guard g(SYS_MUTEX_VER);
        snprintf(sys.local_ver.str[SYS_VER_WEB], sizeof(sys.local_ver.str[0]), "1.04.07");
    }
    const tele_t on = {1, 1, "TOKEN28"}, off = {0, 0, ""};
    const u32 users[2] = {3, 1};
    const s32 errs[4] = {5, 17, 2, 4};
    const u32 errs_cnt = 4;
    // Three codes and then the count, which says 4 although there is room for three. A reader that
    // took it at its word would use the count itself as a fourth code and show "04", which is what
    // the last check on the codes rules out.
    std::vector<u8> err_pay(16);
    memcpy(err_pay.data(), errs, 12);
    memcpy(err_pay.data() + 12, &errs_cnt, 4);
    static const char *const W = "__com_target_family_web=\"\" ";
    const struct { const char *name; u32 kind; const void *pay; u32 len; std::string head, body; } cases[] = {
        {"remote assistance start", TERM_IND_CLOUD_TELEGEST, &on, sizeof(on), "protocolVersion=\"1.0\" __com_target_family_cloud=\"\" type=\"REMOTE_ACCESS_START\">",
         "<Authentication /><Firmware>1.04.07</Firmware><Pin>ABCDEFGHJKMNP</Pin><Token>TOKEN28</Token><Permanent>true</Permanent>"},
        {"remote assistance end", TERM_IND_CLOUD_TELEGEST, &off, sizeof(off), "protocolVersion=\"1.0\" __com_target_family_cloud=\"\" type=\"REMOTE_ACCESS_END\">",
         "<Authentication />"},
        {"users", TERM_IND_CLOUD_USERS_CONNECTED, users, sizeof(users),
         "protocolVersion=\"1.0\" __com_target_family_apk=\"\" __com_target_family_cloud=\"\" type=\"USERS_CONNECTED\">",
         "<Authentication /><Local>3</Local><Remote>1</Remote>"},
        {"errors, three at most", TERM_IND_CLOUD_ERRORS, err_pay.data(), 16,
         "protocolVersion=\"1.0\" __com_target_family_cloud=\"\" type=\"ERRORS\">",
         "<Authentication /><Errors><Error code=\"05\" msg=\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ind(c.kind, c.pay, c.len);
        const std::string e = one();
        EXPECT_EQ(e.find(W), std::string::npos) << e;                // web removed
        EXPECT_NE(e.find(c.head + c.body), std::string::npos) << e;
    }
    // Sent again to look at the later codes, since the row above ends at the first error's message
    // text.
    ind(TERM_IND_CLOUD_ERRORS, err_pay.data(), 16);
    const std::string e = one();
    EXPECT_NE(e.find("<Error code=\"17\""), std::string::npos) << e;
    EXPECT_NE(e.find("<Error code=\"02\""), std::string::npos) << e;
    EXPECT_EQ(e.find("<Error code=\"04\""), std::string::npos) << e;
    EXPECT_EQ(e.find("@MSG_CLOUD_WARN_ID"), std::string::npos) << e;  // translated
    // the configuration for apps and cloud, saved to its RAM-disk copy
    fs::remove(rpath("/ramdisk/configuration_apk.xml"));
    ind(TERM_IND_CONFIGURATION);
    const std::string c = one();
    EXPECT_NE(c.find("protocolVersion=\"1.0\" __com_target_family_apk=\"\" __com_target_family_cloud=\"\" type=\"CONFIGURATION\"><Version>"),
              std::string::npos) << c;
    EXPECT_EQ(c.find(W), std::string::npos) << c;
    // The copy was removed before the event, so this compares the sent bytes with a file written
    // by this very event.
    EXPECT_EQ(unb64(el(c, "File")), slurp(rpath("/ramdisk/configuration_apk.xml")));
}

}  // namespace
