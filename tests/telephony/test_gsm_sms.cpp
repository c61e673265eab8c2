// SMS and USSD of the modem service against the simulated modem.
#include <fstream>
#include <iterator>
#include "gsm_env.h"

namespace {
// Prepares one SMS without sending it. A zero from svc_gsm_sms_send_ini, its refusal, becomes 99
// and an accepted SMS gives 0; the sending itself is the later run(svc_gsm_sms_send). The lengths
// are passed explicitly, so an empty number is tested as a length of 0. Left at their defaults of
// 0, seq, tot and ref mean an SMS without parts.
u32 sms_send(const std::string &num, const std::string &txt, u8 seq = 0, u8 tot = 0, u8 ref = 0)
{
    if (!svc_gsm_sms_send_ini(num.data(), static_cast<u32>(num.size()), txt.data(), static_cast<u32>(txt.size()), seq, tot, ref))
        return 99;
    return 0;
}
}   // namespace

TEST_F(gsm_env, sms_sent_in_each_character_set)
{
    // cs is what the panel asks for, set the name the modem must end up with: GSM_CS_GSM gives
    // "8859-1" on the V3 modem and "GSM" on the V4. seen is UTF-8, so the panel's single byte E0
    // comes back as C3 A0. The control byte literal is split because b, c and d are hexadecimal
    // digits and would otherwise join the escape before them. 0x7E is no control byte and passes
    // unchanged.
    static const struct { const char *name; u32 kind, cs; const char *set; const char *txt, *seen; } cases[] = {
        {"IRA",                 GSM_HW_V3, GSM_CS_IRA,  "IRA",    "Allarme zona 1", "Allarme zona 1"},
        // every control byte goes as a space: 0x1A would end the text, 0x1B start an escape
        {"8859-1 on 2G",        GSM_HW_V3, GSM_CS_GSM,  "8859-1", "Allarme\tzona\x01\x1f.", "Allarme zona  ."},
        {"control bytes in IRA", GSM_HW_V3, GSM_CS_IRA, "IRA",    "a\x1a" "b\x1b" "c\x1f" "d\x7e", "a b c d\x7e"},
        {"GSM alphabet on 4G",  GSM_HW_V4, GSM_CS_GSM,  "GSM",    "Allarme zona 2", "Allarme zona 2"},
        {"UCS2",                GSM_HW_V3, GSM_CS_UCS2, "UCS2",   "Citt\xe0 ok", "Citt\xc3\xa0 ok"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Service and simulated modem start afresh for each case. Every turn sends two SMS, so
        // without the reset the outbox would hold more than the single entry expected below, and a
        // set left from the case before could hide a missing set command.
        svc_gsm_install(1);
        sim_modem_reset();
        ready(c.kind);
        svc_gsm_cs_set(c.cs);
        ASSERT_EQ(sms_send("+391234567", c.txt), 0u);
        EXPECT_EQ(run(svc_gsm_sms_send), 0u);
        auto ob = sim_modem_outbox_get();
        ASSERT_EQ(ob.size(), 1u);
        EXPECT_EQ(ob[0].number, "+391234567");
        EXPECT_EQ(ob[0].text, c.seen);
        EXPECT_EQ(ob[0].cs, c.set);
        EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
        // the set is current now: the next SMS sends no set command
        int before = count_cmd("AT+CSCS=");
        // Goes out in the set the first SMS selected; the count taken before it must stand still.
        ASSERT_EQ(sms_send("+391234567", "again"), 0u);
        EXPECT_EQ(run(svc_gsm_sms_send), 0u);
        EXPECT_EQ(count_cmd("AT+CSCS="), before);
        drv_rsc_init(0, 0);
    }
}

TEST_F(gsm_env, sms_4g_parts_in_order_and_refusals)
{
    ready(GSM_HW_V4);
    svc_gsm_cs_set(GSM_CS_UCS2);
    // Each part is a complete send of its own, prepared and run to its end before the next. All
    // three carry total 3 and reference 77, and only seq changes, so the outbox shows both the
    // order and the fields: entry 0 is part 1, entry 2 is part 3.
    for (u8 seq = 1; seq <= 3; seq++) {
        ASSERT_EQ(sms_send("+39333", "part " + std::to_string(seq), seq, 3, 77), 0u);
        ASSERT_EQ(run(svc_gsm_sms_send), 0u);
    }
    auto ob = sim_modem_outbox_get();
    ASSERT_EQ(ob.size(), 3u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(ob[i].text, "part " + std::to_string(i + 1));
        EXPECT_EQ(ob[i].seq, i + 1);
        EXPECT_EQ(ob[i].tot, 3u);
        EXPECT_EQ(ob[i].ref, 77u);
    }
    // refused before anything is sent
    static const struct { const char *name; std::string num, txt; u8 tot; } bad[] = {
        {"33-character number", std::string(33, '1'), "x", 0},
        {"161-byte text", "+39333", std::string(161, 'a'), 0},
        {"empty number", "", "x", 0},
        {"quote in number", "+39\"3", "x", 0},
        {"CR in number", "+39\r3", "x", 0},
    };
    // The refusal comes from the preparing call, so nothing is run here. A quote would close the
    // quoted number inside the AT command and a CR would end the command line, which is why
    // neither may get through in a number.
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(sms_send(b.num, b.txt, 0, b.tot, 0), 99u);
    }
    svc_gsm_cs_set(GSM_CS_IRA);                 // 160 characters fit one SMS of the 7-bit coding only
    EXPECT_EQ(sms_send(std::string(32, '1'), std::string(160, 'a')), 0u);     // the limits themselves
    EXPECT_EQ(run(svc_gsm_sms_send), 0u);
    modem_kind(GSM_HW_V3);
    EXPECT_EQ(sms_send("+39333", "p", 1, 2, 5), 99u);                        // no parts on 2G
    // the network refuses: drained, 11, idle
    sim_modem_cfg_t cfg = sim_modem_cfg_get();
    // The settings are read, changed in one field and written back, so the others keep their
    // values.
    cfg.sms_refuse = 1;
    sim_modem_cfg_set(cfg);
    modem_kind(GSM_HW_V4);
    ASSERT_EQ(sms_send("+39333", "no"), 0u);
    // The preparing call accepted this SMS, so the network's refusal shows only in the result of
    // the run. The state must be idle again afterwards, or the failed SMS would block the next
    // operation.
    EXPECT_EQ(run(svc_gsm_sms_send), (u32)SVC_GSM_RES_ERR);
    EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
}

// The simulated network's record of what it took: the line `modem outbox` shows, in a folder made
// for it; an SMS the network refuses is not in it.
TEST_F(gsm_env, sms_the_network_took_are_recorded_in_its_file)
{
    const std::string path = root + "/sim/sms-sent.txt";
    ready(GSM_HW_V3);
    sim_modem_sent_file_set(path);
    svc_gsm_cs_set(GSM_CS_UCS2);
    ASSERT_EQ(sms_send("+39333", "Allarme det1 Citt\xe0"), 0u);
    EXPECT_EQ(run(svc_gsm_sms_send), 0u);
    sim_modem_cfg_t cfg = sim_modem_cfg_get();
    cfg.sms_refuse = 1;
    sim_modem_cfg_set(cfg);
    ASSERT_EQ(sms_send("+39333", "refused"), 0u);
    EXPECT_EQ(run(svc_gsm_sms_send), (u32)SVC_GSM_RES_ERR);
    // Read after both sends, and compared as a whole: a line for the refused SMS would make the
    // content longer than the one expected.
    std::ifstream f(path);
    const std::string got((std::istreambuf_iterator<char>(f)), {});
    // The three zeros are the part fields of an SMS without parts. The text is recorded as UTF-8
    // with its non-ASCII bytes spelled out: the panel's E0 becomes C3 A0 and is written as the
    // eight characters \xC3\xA0, so the file stays plain ASCII.
    EXPECT_EQ(got, "+39333 UCS2 0/0/0 Allarme det1 Citt\\xC3\\xA0\n");
}

TEST_F(gsm_env, sms_received_read_and_deleted)
{
    // An idx of 0 leaves the choice of index to the simulated modem, so only the other cases
    // compare it. Indexes 7 and 123 are there for the delete command, which writes one and three
    // digits differently.
    static const struct { const char *name; u32 cs; u32 idx; const char *sender, *txt; } cases[] = {
        {"IRA, index 1",    GSM_CS_IRA,  0,   "+39111", "ARM 1234"},
        {"UCS2, index 7",   GSM_CS_UCS2, 7,   "+39222", "Stato \xc3\xa8"},
        {"UCS2, index 123", GSM_CS_UCS2, 123, "+39333", "DISARM"},
    };
    ready(GSM_HW_V3);
    // nothing stored: two list commands, 0
    sim_modem_cmds_clear();
    EXPECT_EQ(run(svc_gsm_sms_in_check), 0u);
    EXPECT_EQ(count_cmd("AT+CMGL="), 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_gsm_cs_set(c.cs);
        ASSERT_EQ(sim_modem_sms_in(c.sender, c.txt, c.idx), 1);
        ASSERT_EQ(run(svc_gsm_sms_in_check), (u32)SVC_GSM_RES_DATA);
        u32 idx = 0;
        char num[64], txt[700];
        u32 n = svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, sizeof(txt));
        ASSERT_GT(n, 0u);
        EXPECT_STREQ(num, c.sender);
        if (c.idx) {
            EXPECT_EQ(idx, c.idx);
        }
        // idx must survive this empty read, because the delete below still uses the value the
        // first read gave.
        EXPECT_EQ(svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, sizeof(txt)), 0u);   // handed over once
        // svc_gsm_sms_del needs the index, while run takes something callable without arguments,
        // so the lambda binds it by value.
        ASSERT_EQ(run([idx] { return svc_gsm_sms_del(idx); }), 0u);
        bool gone = true;
        for (const auto &s : sim_modem_store_get()) gone &= s.idx != idx;
        EXPECT_TRUE(gone);
        if (c.idx == 123) {
            EXPECT_EQ(idx, 123u);
            EXPECT_EQ(count_cmd("AT+CMGD=123"), 1);                             // not "23"
        }
        // A single digit is padded with a space to two characters, giving "= 7", while 123 above
        // goes out whole.
        if (c.idx == 7) {
            EXPECT_EQ(count_cmd("AT+CMGD= 7"), 1);
        }
    }
}

// The numbers at their bounds: a recipient of SVC_GSM_SMS_NUM_MAX characters is sent whole and a
// longer one refused; a sender is read up to SVC_GSM_NUM_MAX characters (a UCS2 sender of 32
// digits is 128 hex digits), anything longer cut there.
TEST_F(gsm_env, sms_numbers_at_their_bounds)
{
    ready(GSM_HW_V3);
    // The plus sign counts as a character: one "+" and SVC_GSM_SMS_NUM_MAX - 1 digits make exactly
    // the maximum, and the extra "3" further down makes one too many.
    const std::string to_max = "+" + std::string(SVC_GSM_SMS_NUM_MAX - 1, '3');
    ASSERT_EQ(sms_send(to_max, "max"), 0u);
    EXPECT_EQ(run(svc_gsm_sms_send), 0u);
    auto ob = sim_modem_outbox_get();
    ASSERT_EQ(ob.size(), 1u);
    EXPECT_EQ(ob[0].number, to_max);
    EXPECT_EQ(sms_send(to_max + "3", "one more"), 99u);
    const std::string digits = "+391234567890123456789012345678";       // 31 characters
    static const struct { const char *name; u32 cs; std::string sender, seen; } cases[] = {
        {"IRA, the longest", GSM_CS_IRA, std::string(SVC_GSM_NUM_MAX, '5'), std::string(SVC_GSM_NUM_MAX, '5')},
        {"IRA, one more: cut", GSM_CS_IRA, std::string(SVC_GSM_NUM_MAX, '5') + "6", std::string(SVC_GSM_NUM_MAX, '5')},
        {"UCS2, 32 digits", GSM_CS_UCS2, digits + "9", digits + "9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_gsm_cs_set(c.cs);
        ASSERT_EQ(sim_modem_sms_in(c.sender, "STATO"), 1);
        ASSERT_EQ(run(svc_gsm_sms_in_check), (u32)SVC_GSM_RES_DATA);
        u32 idx = 0;
        // Twice the maximum, so that a sender cut at SVC_GSM_NUM_MAX is cut by the service and not
        // by the size of this buffer.
        char num[2 * SVC_GSM_NUM_MAX], txt[64];
        ASSERT_EQ(svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, sizeof(txt)), 5u);
        EXPECT_EQ(std::string(num), c.seen);
        EXPECT_STREQ(txt, "STATO");
        ASSERT_EQ(run([idx] { return svc_gsm_sms_del(idx); }), 0u);
    }
}

TEST_F(gsm_env, sms_received_texts_in_panel_set)
{
    ready(GSM_HW_V3);
    svc_gsm_cs_set(GSM_CS_UCS2);
    ASSERT_EQ(sim_modem_sms_in("+39111", "Citt\xc3\xa0 1"), 1);
    ASSERT_EQ(run(svc_gsm_sms_in_check), (u32)SVC_GSM_RES_DATA);
    u32 idx = 0;
    char num[64], txt[64];
    // The modem side holds 8 bytes of UTF-8, but the result counts characters of the panel set: C,
    // i, t, t, the accented a, a space and 1 make 7.
    ASSERT_EQ(svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, sizeof(txt)), 7u);
    EXPECT_STREQ(num, "+39111");
    // The cast matters where char is signed: 0xE0 would then be a negative number and never equal
    // the constant.
    EXPECT_EQ(static_cast<u8>(txt[4]), 0xE0);               // the panel set's a grave
    EXPECT_EQ(idx, 1u);
}

TEST_F(gsm_env, ussd_answer_in_each_coding)
{
    // dcs is the coding value the simulated network puts on its answer and cs the set the panel
    // works in. Whatever the pair, the caller must get the same plain text.
    static const struct { const char *name; u32 kind, cs, dcs; } cases[] = {
        {"DCS 15, IRA",  GSM_HW_V3, GSM_CS_IRA, 15}, {"DCS 68, IRA", GSM_HW_V3, GSM_CS_IRA, 68},
        {"DCS 72, IRA",  GSM_HW_V3, GSM_CS_IRA, 72}, {"DCS 15, UCS2", GSM_HW_V3, GSM_CS_UCS2, 15},
        {"DCS 72, UCS2 on 4G", GSM_HW_V4, GSM_CS_UCS2, 72},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_gsm_install(1);
        sim_modem_reset();
        sim_modem_cfg_t cfg = sim_modem_cfg_get();
        cfg.ussd_dcs = c.dcs;
        cfg.ussd_text = "Credito 5,20 EUR";
        sim_modem_cfg_set(cfg);
        ready(c.kind);
        svc_gsm_cs_set(c.cs);
        ASSERT_EQ(svc_gsm_cusd_send_ini("*037#", 5), 1);
        ASSERT_EQ(run(svc_gsm_cusd_send), (u32)SVC_GSM_RES_DATA);
        char buf[200];
        u32 len = 0;
        ASSERT_EQ(svc_gsm_cusd_get(buf, sizeof(buf), &len), 1);
        EXPECT_STREQ(buf, "Credito 5,20 EUR");
        EXPECT_EQ(sim_modem_ussd_last_get(), "*037#");
        EXPECT_EQ(sim_modem_cs_get(), c.cs == GSM_CS_UCS2 ? "UCS2" : "IRA");     // set before sending
        EXPECT_EQ(svc_gsm_cusd_get(buf, sizeof(buf), &len), 0);                    // once
        drv_rsc_init(0, 0);
    }
    // Refused when prepared, as with an SMS number: the quote would end the quoted code inside the
    // AT command.
    EXPECT_EQ(svc_gsm_cusd_send_ini("*03\"7#", 6), 0);                            // a quote
}

// An SMS whose text is not handed over (empty, or longer than the caller's buffer) still gives its
// SIM index: it is deleted and the next one is read.
TEST_F(gsm_env, sms_not_handed_over_is_deleted_and_the_next_read)
{
    // txt_size is the size told to the first read, not that of the array, which is always 64. With
    // 16, neither 40-character text fits.
    static const struct { const char *name; u32 cs; std::string txt; u32 txt_size; } cases[] = {
        {"empty, IRA",              GSM_CS_IRA,  "",                    64},
        {"empty, UCS2",             GSM_CS_UCS2, "",                    64},
        {"longer than the buffer",  GSM_CS_IRA,  std::string(40, 'a'),  16},
        {"longer, UCS2",            GSM_CS_UCS2, std::string(40, 'b'),  16},
    };
    ready(GSM_HW_V3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_gsm_cs_set(c.cs);
        ASSERT_EQ(sim_modem_sms_in("+39111", c.txt, 1), 1);
        ASSERT_EQ(sim_modem_sms_in("+39222", "NEXT", 2), 1);
        ASSERT_EQ(run(svc_gsm_sms_in_check), (u32)SVC_GSM_RES_DATA);
        u32 idx = 0;
        char num[64], txt[64];
        // A return of 0 does not mean that no SMS was there: the index tells the two apart. It was
        // 0 before the call and is 1 after it, which is what lets the caller delete an SMS it
        // could not take.
        EXPECT_EQ(svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, c.txt_size), 0u);
        EXPECT_EQ(idx, 1u);
        ASSERT_EQ(run([idx] { return svc_gsm_sms_del(idx); }), 0u);
        ASSERT_EQ(run(svc_gsm_sms_in_check), (u32)SVC_GSM_RES_DATA);
        // Cleared so that the 2 expected below can only come from this read.
        idx = 0;
        EXPECT_EQ(svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, sizeof(txt)), 4u);
        EXPECT_STREQ(txt, "NEXT");
        EXPECT_STREQ(num, "+39222");
        EXPECT_EQ(idx, 2u);
        ASSERT_EQ(run([idx] { return svc_gsm_sms_del(idx); }), 0u);
        // The next case stores at indexes 1 and 2 again, so both must be free by now.
        EXPECT_TRUE(sim_modem_store_get().empty());
    }
}
