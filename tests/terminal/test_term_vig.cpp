// The VIG page: LOAD's channel items (stored masks of kinds 0..3, the key masked), a LOAD saved
// back unchanged, and SAVE's item rules.
#include "terminal/term_page_env.h"
#include "terminal/term_vig.h"

namespace {
// Drives the channel page through its LOAD and SAVE requests and checks both the answer text and
// the stored row. The fixture puts the channel table into a known state, small builders wrap items
// into a SAVE, and a helper turns a stored channel back into one line of text. That line is read
// from the database, so a refusal passes when the answer says ERROR and the row still reads as
// before. The tests work on one shared table, so a case that changes it needs a reset before the
// next one.
constexpr const char *KEY = "0123456789ABCDEF0123456789ABCDEF";

// The channel's fields as text: type, protocol, enable, inversion, kinds, the four masks, code,
// then the type's own fields.
std::string chan(u32 id)
{
    // The load takes the wanted id from the record itself, so the id is set first. After reset()
    // channel 3 starts "1 2 0 0 00005 F F 9 F |": type 1, protocol 2, not enabled, not inverted,
    // kinds 0 and 2, the masks and an empty code. The channel's name is not in the text, so
    // comparisons say nothing about it.
    app_db_vig_rec_t r = {};
    r.id = id;
    if (!app_db_vig_load(&r)) return "<none>";
    char t[256];
    snprintf(t, sizeof(t), "%u %u %u %u %05X %X %X %X %X %s|", r.type, r.prot, r.ena_flg, r.inv_flg, r.eve_msk,
             r.eve_alarm_area_msk, r.eve_alarm_end_area_msk, r.eve_ins_area_msk, r.eve_dis_area_msk, r.code_str);
    // The first half is copied out here because t is written again for the second half.
    std::string s = t;
    // The type decides which part of the record is read: key and addresses for an IP channel, the
    // two numbers otherwise.
    if (r.type == APP_VIG_TYPE_IP)
        snprintf(t, sizeof(t), "%s %08X %u %08X %u %u", r.ip.key_str, r.ip.ip_adr, r.ip.ip_port, r.ip.ip_adr_alt,
                 r.ip.ip_port_alt, r.ip.udp_flg);
    else
        snprintf(t, sizeof(t), "%s %s", r.tel.telnum_a_str, r.tel.telnum_b_str);
    return s + t;
}
}  // namespace

class vig_page : public page_env {
protected:
    void SetUp() override
    {
        page_env::SetUp();
        reset();
    }
    // Channel 1 a telephone channel with numbers, 3 an IP channel with a key; area bit 3 set in
    // the masks though the panel has three areas.
    static void reset(void)
    {
        // The first UPDATE has no WHERE and so covers every channel; the two after it set up
        // channels 1 and 3. eve_msk 5 is binary 101, which enables kinds 0 and 2. Mask 15 stands
        // for areas 1 to 4, mask 9 for areas 1 and 4. The number 3232235777 is C0A80101 in
        // hexadecimal, the address 192.168.1.1.
        const std::string sql = std::string("UPDATE tbl_vigilanza SET ena_flg = 0, inv_flg = 0, eve_msk = 5, eve_alarm_area_msk = 15, "
                                            "eve_alarm_end_area_msk = 15, eve_ins_area_msk = 9, eve_dis_area_msk = 15, code_str = '';"
                                            "UPDATE tbl_vigilanza SET type = 0, prot = 1, telnum_a_str = '0612345', telnum_b_str = '0698765' "
                                            "WHERE id = 1;"
                                            "UPDATE tbl_vigilanza SET key_str = '") +
                                KEY + "', type = 1, prot = 2, ip_adr = 3232235777, ip_port = 9000, ip_adr_alt = 0, ip_port_alt = 0, "
                                      "udp_flg = 1 WHERE id = 3";
        // A failing ASSERT leaves reset() alone; the calling test is marked as failed but goes on.
        ASSERT_EQ(svc_db_exec(sql.c_str(), nullptr), 1u);
    }
    // Returns just the result word. One par element surrounds the whole string, so several items
    // can be passed at once.
    static std::string save(const std::string &items) { return el(menu("VIG", "SAVE", "<par>" + items + "</par>"), "res"); }
    // The protocol defaults to 1 while reset() stores 2, so an accepted item shows as "1 1" at the
    // start of the channel's text even when extra changes nothing.
    static std::string ip3(const std::string &extra, const char *prot = "1")
    {
        return std::string("<item id=\"1\"><id>3</id><type>1</type><prot>") + prot + "</prot>" + extra + "</item>";
    }
};

TEST_F(vig_page, load_shows_the_stored_masks_and_never_the_key)
{
    const std::string r = menu("VIG", "LOAD");
    EXPECT_EQ(r.find(KEY), std::string::npos);
    // Areas are written up to the panel's third: mask 15 reads 123 and mask 9 reads 1--, the
    // fourth bit being left out. Kinds 0 and 2 are enabled and 1 and 3 are not, as eve_msk is 5.
    EXPECT_NE(r.find("<item id=\"1\"><id>1</id><ena_flg>0</ena_flg><inv_flg>0</inv_flg><name>CONTACT-ID 1</name><events>"
                     "<event id=\"0\" ena=\"1\" areas=\"123\" /><event id=\"1\" ena=\"0\" areas=\"123\" />"
                     "<event id=\"2\" ena=\"1\" areas=\"1--\" /><event id=\"3\" ena=\"0\" areas=\"123\" />"),
              std::string::npos) << r;
    EXPECT_NE(r.find("<code minlength=\"4\" maxlength=\"4\"></code><telnum_a minlength=\"0\" maxlength=\"32\">0612345</telnum_a>"
                     "<telnum_b minlength=\"0\" maxlength=\"32\">0698765</telnum_b></item>"),
              std::string::npos) << r;
    EXPECT_NE(r.find("<ip_adr>192.168.1.1</ip_adr><ip_port>9000</ip_port><ip_adr_alt>0.0.0.0</ip_adr_alt><ip_port_alt>0"
                     "</ip_port_alt><udp_flg>1</udp_flg><aeskey>******</aeskey></item>"),
              std::string::npos) << r;
    // every existing area for the kinds without a mask of their own
    EXPECT_NE(r.find("<event id=\"16\" ena=\"0\" areas=\"123\" /></events>"), std::string::npos) << r;
    EXPECT_NE(r.find("</par><res>LOADED</res><desc></desc>"), std::string::npos);
}

TEST_F(vig_page, a_load_saved_back_changes_nothing)
{
    as(1);
    std::string before;
    for (u32 id = 1; id <= 4; id++) before += chan(id) + "\n";
    const std::string r = menu("VIG", "LOAD");
    const size_t a = r.find("<par>"), b = r.find("</par>");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos);
    // The slice includes the closing tag, whose six characters are the 6 in the length. What LOAD
    // does not show must survive the round trip: areas come back as 123, yet a stored F has to
    // stay F, and the asterisks must not become the key.
    EXPECT_EQ(el(menu("VIG", "SAVE", r.substr(a, b + 6 - a)), "res"), "SAVED");
    std::string after;
    for (u32 id = 1; id <= 4; id++) after += chan(id) + "\n";
    EXPECT_EQ(after, before);
}

// A refused item's answer names the element: one left out, or a value the channel does not take.
TEST_F(vig_page, save_refusal_names_its_element)
{
    as(1);
    const std::string before = chan(3);
    // An item lacking both type and protocol is refused for its type, so the type is reported
    // first. No reset is needed between cases, because each one must leave channel 3 as it was.
    static const struct { const char *name; std::string items; const char *desc; } cases[] = {
        {"no type and no prot", "<item id=\"1\"><id>3</id></item>", "type"},
        {"no prot", "<item id=\"1\"><id>3</id><type>1</type></item>", "prot"},
        {"an unknown channel", "<item id=\"1\"><id>99</id><type>1</type><prot>1</prot></item>", "id"},
        {"a code of five", ip3("<code>12345</code>"), "code"},
        {"an address that is not dotted", ip3("<ip_adr>192.168.1</ip_adr>"), "ip_adr"},
        {"an area the panel lacks", ip3("<events><event id=\"2\" ena=\"1\" areas=\"9\"/></events>"), "events"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string r = menu("VIG", "SAVE", "<par>" + c.items + "</par>");
        EXPECT_EQ(r, std::string("<act>SAVE</act><page>VIG</page><res>ERROR</res><desc>") + c.desc + "</desc>");
        EXPECT_EQ(chan(3), before);
    }
}

TEST_F(vig_page, save_item_rules)
{
    as(1);
    // key31 is one digit short. key_b is 32 valid hexadecimal digits and differs from KEY, so a
    // replacement can be seen.
    const std::string key31 = std::string(KEY).substr(0, 31), key_b(32, 'B');
    const std::string ip_before = chan(3), tel_before = chan(1);
    // want is the full text of channel id after the save. Traced for the case with kind 2 on area
    // 2: kinds 5 lose bit 0 and gain bit 5, giving 24 hexadecimal; kind 0 on areas 2 and 3 gives
    // 6, and the kept bit 3 makes it E; kind 2 on area 2 gives 2, which becomes A. In the last
    // case channel 1 keeps its new values although the next item is refused, so items are stored
    // one by one.
    const struct { const char *name; std::string items, res; u32 id; std::string want; } cases[] = {
        {"protocol 4", ip3("<aeskey></aeskey>", "4"), "ERROR", 3, ip_before},
        {"protocol 0", "<item id=\"1\"><id>3</id><type>1</type><prot>0</prot></item>", "ERROR", 3, ip_before},
        {"type 2", "<item id=\"1\"><id>3</id><type>2</type><prot>1</prot></item>", "ERROR", 3, ip_before},
        {"no type", "<item id=\"1\"><id>3</id><prot>1</prot></item>", "ERROR", 3, ip_before},
        {"no id", "<item id=\"1\"><type>1</type><prot>1</prot></item>", "ERROR", 3, ip_before},
        {"an unknown channel", "<item id=\"1\"><id>99</id><type>1</type><prot>1</prot></item>", "ERROR", 3, ip_before},
        // a key the panel cannot use is refused: the channel keeps its key
        {"a key of 31 characters", ip3("<aeskey>" + key31 + "</aeskey>"), "ERROR", 3, ip_before},
        {"a key of 64 hex digits", ip3("<aeskey>" + std::string(KEY) + KEY + "</aeskey>"), "ERROR", 3, ip_before},
        {"a key of 48 hex digits", ip3("<aeskey>" + std::string(KEY) + key_b.substr(0, 16) + "</aeskey>"), "ERROR", 3,
         ip_before},
        {"32 characters that are not hexadecimal", ip3("<aeskey>" + std::string(KEY).substr(0, 31) + "G</aeskey>"), "ERROR",
         3, ip_before},
        {"the mask keeps the key", ip3("<aeskey>******</aeskey>"), "SAVED", 3,
         "1 1 0 0 00005 F F 9 F |" + std::string(KEY) + " C0A80101 9000 00000000 0 1"},
        {"32 characters replace it", ip3("<aeskey>" + key_b + "</aeskey>"), "SAVED", 3,
         "1 1 0 0 00005 F F 9 F |" + key_b + " C0A80101 9000 00000000 0 1"},
        {"an empty key clears it", ip3("<aeskey></aeskey>"), "SAVED", 3, "1 1 0 0 00005 F F 9 F | C0A80101 9000 00000000 0 1"},
        {"an address that is not dotted", ip3("<ip_adr>192.168.1</ip_adr>"), "ERROR", 3, ip_before},
        {"a port that is no number", ip3("<ip_port>90a</ip_port>"), "ERROR", 3, ip_before},
        {"addresses, ports and UDP", ip3("<ip_adr>10.0.0.2</ip_adr><ip_port>9001</ip_port><ip_adr_alt></ip_adr_alt><udp_flg>0</udp_flg>"),
         "SAVED", 3, "1 1 0 0 00005 F F 9 F |" + std::string(KEY) + " 0A000002 9001 00000000 0 0"},
        {"kind 2 on area 2 alone, kind 20 ignored, kind 5 has no mask",
         ip3("<events><event id=\"2\" ena=\"1\" areas=\"2\"/><event id=\"20\" ena=\"1\" areas=\"1\"/>"
             "<event id=\"5\" ena=\"1\" areas=\"1\"/><event id=\"0\" ena=\"0\" areas=\"23\"/></events>"),
         "SAVED", 3, "1 1 0 0 00024 E F A F |" + std::string(KEY) + " C0A80101 9000 00000000 0 1"},
        {"a code of five refused whole",
         ip3("<code>12345</code><telnum_a>555</telnum_a><ena_flg>1</ena_flg><inv_flg>1</inv_flg><name>New</name>"), "ERROR", 3,
         ip_before},
        {"the telephone numbers of an IP channel are not its",
         ip3("<telnum_a>555</telnum_a><ena_flg>1</ena_flg><inv_flg>1</inv_flg><name>New</name>"), "SAVED", 3,
         "1 1 1 1 00005 F F 9 F |" + std::string(KEY) + " C0A80101 9000 00000000 0 1"},
        {"a code of four", ip3("<code>1234</code>"), "SAVED", 3, "1 1 0 0 00005 F F 9 F 1234|" + std::string(KEY) + " C0A80101 9000 00000000 0 1"},
        {"a telephone channel becomes an IP one: no number read as a key",
         "<item id=\"1\"><id>1</id><type>1</type><prot>1</prot><ip_adr>10.0.0.9</ip_adr></item>", "SAVED", 1,
         "1 1 0 0 00005 F F 9 F | 0A000009 0 00000000 0 0"},
        {"the first item stays when the second fails",
         "<item id=\"1\"><id>1</id><type>0</type><prot>2</prot><telnum_a>0611</telnum_a></item>" + ip3("", "9"), "ERROR",
         1, "0 2 0 0 00005 F F 9 F |0611 0698765"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted cases change the row. Starting again from the same values lets an expected text
        // show what an item left alone, such as port 9000.
        reset();
        EXPECT_EQ(save(c.items), c.res);
        EXPECT_EQ(chan(c.id), c.want);
    }
    // the telephone channel's own fields: a number too long refuses the item
    reset();
    // LOAD announces at most 32 characters and 33 are sent. The new protocol in the same item must
    // not be stored either.
    EXPECT_EQ(save("<item id=\"1\"><id>1</id><type>0</type><prot>2</prot><telnum_b>" + std::string(33, '1') +
                   "</telnum_b><aeskey></aeskey></item>"),
              "ERROR");
    EXPECT_EQ(chan(1), tel_before);
    EXPECT_EQ(save("<item id=\"1\"><id>1</id><type>0</type><prot>2</prot><aeskey></aeskey></item>"), "SAVED");
    // The text starts "0 1", so the protocol is the character at index 2 and the rest must be
    // equal. The empty aeskey has no effect on a telephone channel.
    EXPECT_EQ(chan(1), tel_before.substr(0, 2) + "2" + tel_before.substr(3));
    // no "par", no item, no login
    EXPECT_EQ(el(menu("VIG", "SAVE", ""), "res"), "ERROR");
    // An empty par is a list without items and succeeds, while a request without par is an error.
    EXPECT_EQ(save(""), "SAVED");
    as(0);
    // Accepting this item would clear the key, so finding KEY afterwards shows that nothing was
    // written.
    EXPECT_EQ(save(ip3("<aeskey></aeskey>")), "ERROR");
    EXPECT_NE(chan(3).find(KEY), std::string::npos);
}

// A stored key the panel cannot use (64 digits) is shown masked, as a key, and neither a LOAD saved
// back nor the mask replaces it; a key of 32 digits does.
TEST_F(vig_page, a_stored_unusable_key_is_kept_until_replaced)
{
    as(1);
    const std::string key64 = std::string(KEY) + KEY;
    // Written straight to the table, since SAVE refuses a key of 64 digits.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_vigilanza SET key_str = '" + key64 + "' WHERE id = 3").c_str(), nullptr), 1u);
    const std::string r = menu("VIG", "LOAD");
    EXPECT_NE(r.find("<udp_flg>1</udp_flg><aeskey>******</aeskey></item>"), std::string::npos) << r;
    EXPECT_EQ(r.find(KEY), std::string::npos);
    const size_t a = r.find("<par>"), b = r.find("</par>");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos);
    // Reads the column itself with its length, so the stored key is compared whole. A failed query
    // or a null column gives an empty string, which matches neither expected key. q starts as null
    // because the free is also reached when the query fails.
    const auto stored = [] {
        svc_db_qres_t q = nullptr;
        std::string k;
        if (svc_db_conn_query(SVC_DB_FILE, "SELECT key_str FROM tbl_vigilanza WHERE id = 3", nullptr, 0, &q) && svc_db_step(q)) {
            u32 len = 0;
            const char *t = svc_db_col_text(q, 0, &len);
            k.assign(t ? t : "", len);
        }
        svc_db_qres_free(&q);
        return k;
    };
    EXPECT_EQ(el(menu("VIG", "SAVE", r.substr(a, b + 6 - a)), "res"), "SAVED");
    EXPECT_EQ(stored(), key64);
    // The changed port shows that other fields can be saved beside the mask while the unusable key
    // stays.
    EXPECT_EQ(save(ip3("<aeskey>******</aeskey><ip_port>9002</ip_port>")), "SAVED");
    EXPECT_EQ(stored(), key64);
    EXPECT_EQ(save(ip3(std::string("<aeskey>") + KEY + "</aeskey>")), "SAVED");
    EXPECT_EQ(stored(), KEY);
}
