// MOD_IN: the board's input word as device activity to MOD_CEN, on an installed database.
#include <gtest/gtest.h>
#include "engine/cen_env.h"
#include "runtime/board.h"
#include "runtime/psc.h"
#include "system/system.h"

namespace {
// Feeds input words to mod_in and compares the messages it sends, written out as one line of text.
// The engine fixture supplies the database and the message recorder; word() plays the incoming
// item and reports() empties the recorder into the text. A test has to store devices and settings
// first, then install the module, then drop the messages so far, because the first word after an
// install is handled differently from later ones.
class mod_in_env : public cen_env {
protected:
    void SetUp() override
    {
        cen_env::SetUp();
        system_hooks_install();                 // the engine's device activity, as at start
    }
    static void word(u16 w, u8 valid = 1)
    {
        mod_psc_ind_t it = {};
        it.frame[0] = 5;
        it.frame[1] = 21;
        it.frame[2] = 3;
        // Data byte 0 says whether the word counts; the word follows high byte first, so 0x0022 is
        // sent as 00 22.
        it.frame[3] = valid;
        it.frame[4] = (u8)(w >> 8);
        it.frame[5] = (u8)w;
        mod_in(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &it);
    }
    // "<subcategory> <mode> <kind> <on>" of each device activity, then "P" for each line change.
    static std::string reports(void)
    {
        std::string s;
        for (const auto &m : sent_take()) {
            if (!s.empty()) s += ' ';
            if (m.dest == MOD_PSTN && m.eve == 149) { s += "P"; continue; }
            // Any other message becomes "?", which no expected text contains, so an unexpected
            // post fails the case instead of passing unseen.
            if (m.dest != MOD_CEN || m.eve != MOD_EVE_CEN_DEV_ACT) { s += "?"; continue; }
            mod_cen_dev_act_t a;
            memcpy(&a, m.par.data(), sizeof(a));
            char b[64];
            snprintf(b, sizeof(b), "%s %u %X %u", a.dev.subcategory_str, a.mode, a.eve_msk, a.on_flg);
            s += b;
        }
        return s;
    }
};
}

TEST_F(mod_in_env, first_word_reports_states_later_words_changes)
{
    // In these words 0x0002 is tamper A, 0x0004 the reed and 0x0020 the line being present. The
    // first word gives a report with mode 1 even when the tamper is off; a later change gives mode
    // 0. For 0x0000 then 0x0002 that is "ALA001 1 80000 0" followed by "ALA001 0 80000 1". The
    // line is not reported from the first word, just from a change.
    static const struct { const char *name; u32 reed, wire_board, pstn_dev; std::vector<u16> words; const char *want; } cases[] = {
        {"first word, tamper A set: state report on 1",  0, 0, 1, {0x0002}, "ALA001 1 80000 1"},
        {"first word with the reed on, no wired board",  1, 0, 1, {0x0004}, "ALA001 1 80000 0 ALA001 1 100000 1"},
        {"reed on but the wired board fitted: A only",   1, 1, 1, {0x0004}, "ALA001 1 80000 0"},
        {"repeated word: nothing",                       0, 0, 1, {0x0022, 0x0022}, "ALA001 1 80000 1"},
        {"line lost: anomaly on and the line change",    0, 0, 1, {0x0020, 0x0000}, "ALA001 1 80000 0 ALA005 0 800000 1 P"},
        {"line back: anomaly off",                       0, 0, 1, {0x0000, 0x0020}, "ALA001 1 80000 0 ALA005 0 800000 0 P"},
        {"no landline device: neither",                  0, 0, 0, {0x0020, 0x0000}, "ALA001 1 80000 0"},
        {"tamper A opens later: live report",            0, 0, 1, {0x0000, 0x0002}, "ALA001 1 80000 0 ALA001 0 80000 1"},
        {"reed change ignored with the setting off",     0, 0, 1, {0x0000, 0x0004}, "ALA001 1 80000 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so the landline device of one case must not remain for a
        // case that runs without it.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr), 1u);
        dev_add("ALA001", 1);
        if (c.pstn_dev) dev_add("ALA005", 1);
        set_sql("cen_reed_tamper_ena_flg = " + std::to_string(c.reed));
        sys.wire_board_flg = c.wire_board;
        mod_in(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        // Drops what the set-up and the install posted, leaving the effect of the words alone.
        sent_take();
        for (u16 w : c.words) word(w);
        EXPECT_EQ(reports(), c.want);
    }
    // This flag is global and outlives the fixture's database, so it is put back for later tests.
    sys.wire_board_flg = 0;
}

TEST_F(mod_in_env, item_without_a_valid_word_ignored)
{
    dev_add("ALA001", 1);
    mod_in(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    sent_take();
    word(0x0002, 0);                        // data byte 0 zero
    EXPECT_EQ(reports(), "");
    // The refused item does not use up the first-word state.
    EXPECT_EQ(in_var.seen_flg, 0);
}
