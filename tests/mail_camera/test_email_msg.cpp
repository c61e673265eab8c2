// The mail composer and its date: the fixed lines of a mail without picture, header injection
// through the texts, the picture wrapped and decoded back equal, and the time-zone offset.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "mail_camera/app_email.h"
#include "runtime/util.h"

namespace {
// Sizes the buffer with app_email_msg_size and returns exactly the n bytes the composer reports,
// so a comparison covers the whole mail. A result of 0 means refused; the check is not fatal, so
// the caller then goes on with an empty string.
std::string compose(const app_email_msg_t &m)
{
    std::vector<char> buf(app_email_msg_size(&m));
    const u32 n = app_email_msg_compose(buf.data(), static_cast<u32>(buf.size()), &m);
    EXPECT_GT(n, 0u);
    return std::string(buf.data(), n);
}
// Splits at LF and drops it. A CR would stay at the end of its line, and an LF at the very end of
// the text adds no empty last line.
std::vector<std::string> lines(const std::string &t)
{
    std::vector<std::string> v;
    std::istringstream s(t);
    for (std::string l; std::getline(s, l);) v.push_back(l);
    return v;
}
// The header block: the lines before the first empty one.
std::vector<std::string> headers(const std::string &t)
{
    std::vector<std::string> v;
    for (const std::string &l : lines(t)) {
        if (l.empty()) break;
        v.push_back(l);
    }
    return v;
}
// Switches the process time zone for one scope and puts the former one back on the way out, also
// when a fatal check leaves the test early. Without that, one test's zone would change the dates
// of the next.
struct tz_scope {
    std::string old;
    bool had;
    explicit tz_scope(const char *tz)
    {
        const char *o = getenv("TZ");
        had = o != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (o) old = o;
        setenv("TZ", tz, 1);
        // The C library works from its own parsed copy of TZ; tzset makes it read the new value.
        tzset();
    }
    ~tz_scope()
    {
        // An unset TZ and an empty one are different settings, so had decides between restoring
        // the text and removing the variable.
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};
}   // namespace

TEST(email_msg, mail_without_picture_is_the_fixed_lines)
{
    // The Date line is in local time; the fixed zone makes the expected text the same on every
    // machine.
    tz_scope tz("UTC0");
    app_email_msg_t m = {};
    m.from = "panel@example.test";
    m.to = "anna@example.test";
    m.subject = "Alarm Door";
    m.message = "Alarm Door";
    m.panel_name = "Home";
    m.attach_name = "";
    // Shows up twice in the expected text: as 12:00:00 on 15 Jan 2025 in the Date line, and as
    // plain digits in the boundary.
    m.attach_ts = 1736942400;
    // Compared as one string, so the order of the lines, the LF ends and the empty lines between
    // the parts all count. The panel name follows both the subject and the message after one
    // space.
    const std::string want =
        "From: panel@example.test\n"
        "To: anna@example.test\n"
        "Subject: Alarm Door Home\n"
        "Date: Wed, 15 Jan 2025 12:00:00 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-type: multipart/mixed; boundary=\"gchygtr1736942400\"\n"
        "\n"
        "Se leggi questo il tuo client non supporta il MIME-Version: 1.0\n"
        "\n"
        "--gchygtr1736942400\n"
        "Content-Type: text/plain; charset=UTF-8; format=flowed\n"
        "Content-Disposition: inline\n"
        "\n"
        "Alarm Door Home\n"
        "\n"
        "--gchygtr1736942400--\n"
        "Fine messaggio\n";
    EXPECT_EQ(compose(m), want);
    // a picture with no name, or a name with no bytes, is left out
    const u8 pic[] = {0xFF, 0xD8, 0xFF};
    m.attach = pic;
    m.attach_len = sizeof(pic);
    EXPECT_EQ(compose(m), want);
    m.attach_name = "a.jpg";
    m.attach_len = 0;
    EXPECT_EQ(compose(m), want);
}

TEST(email_msg, texts_cannot_add_headers_or_break_the_name)
{
    static const struct {
        const char *name, *from, *to, *subject, *panel, *att;
    } cases[] = {
        {"LF in the address", "a@x\nBcc: evil@x", "b@x", "s", "p", "a.jpg"},
        {"CR LF in the recipient", "a@x", "b@x\r\nBcc: evil@x", "s", "p", "a.jpg"},
        {"header in the subject", "a@x", "b@x", "s\nX-Evil: 1", "p", "a.jpg"},
        {"header in the panel name", "a@x", "b@x", "s", "p\r\nX-Evil: 1", "a.jpg"},
        {"a quote and a header in the picture's name", "a@x", "b@x", "s", "p", "a\".jpg\nX-Evil: 1"},
    };
    const u8 pic[] = {1, 2, 3, 4};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The subject is passed as the message too, so its line break also reaches the body; the
        // searches below go over the whole mail, not just the headers.
        app_email_msg_t m = {c.from, c.to, c.subject, c.subject, c.panel, c.att, pic, sizeof(pic), 1736942400};
        const std::string t = compose(m);
        const std::vector<std::string> h = headers(t);
        // Fatal because the loop below indexes h up to 5. An injected header would make a seventh
        // line, and an injected empty line would end the block early.
        ASSERT_EQ(h.size(), 6u);
        static const char *const names[] = {"From: ", "To: ", "Subject: ", "Date: ", "MIME-Version: ", "Content-type: "};
        // rfind with position 0 can match only at the start, so this is a prefix test that also
        // fixes the order of the headers.
        for (u32 i = 0; i < 6; i++) EXPECT_EQ(h[i].rfind(names[i], 0), 0u) << h[i];
        EXPECT_EQ(t.find("\nX-Evil"), std::string::npos);
        EXPECT_EQ(t.find("\nBcc"), std::string::npos);
        EXPECT_EQ(t.find('\r'), std::string::npos);
        // the picture's name stays one quoted parameter
        for (const std::string &l : lines(t))
            if (l.rfind("Content-Type: image/jpeg; name=\"", 0) == 0) {
                // The two quotes are the ones around the name. In the last case the name brings
                // its own, and a third one left in the line would end the parameter early.
                EXPECT_EQ(std::count(l.begin(), l.end(), '"'), 2) << l;
                EXPECT_EQ(l.back(), '"');
            }
    }
}

TEST(email_msg, picture_wrapped_and_decoded_equal)
{
    // 57 bytes fill one line of 76 characters, so 56, 57 and 58 lie around the first wrap and 114
    // fills two lines. 1, 2 and 3 give each padding length, and the last size is a large picture
    // with one byte over a multiple of three.
    static const u32 sizes[] = {1, 2, 3, 56, 57, 58, 114, 1500 * 1024 + 1};
    for (u32 size : sizes) {
        SCOPED_TRACE(size);
        std::vector<u8> pic(size);
        u32 x = size * 2654435761u;
        // A generator seeded from the size: the bytes look random but are the same on each run.
        // The u32 product wraps by design, and the byte is taken from bits 16 to 23 of the state.
        for (u8 &b : pic) b = static_cast<u8>((x = x * 1103515245u + 12345u) >> 16);
        pic[0] = 0xFF;
        app_email_msg_t m = {"a@x", "b@x", "s", "m", "p", "cam1.jpg", pic.data(), size, 1736942400};
        const std::string t = compose(m);
        const std::string head = "Content-Transfer-Encoding: base64\n\n", tail = "\n--gchygtr1736942400--\nFine messaggio\n";
        const size_t a = t.find(head);
        ASSERT_NE(a, std::string::npos);
        ASSERT_GE(t.size(), tail.size());
        ASSERT_EQ(t.compare(t.size() - tail.size(), tail.size(), tail), 0);
        // What lies between the empty line after the encoding header and the closing boundary. The
        // tail's first LF is the empty line before the boundary, so the LF of the last base64 line
        // stays in b64 and is checked below.
        const std::string b64 = t.substr(a + head.size(), t.size() - tail.size() - a - head.size());
        for (const std::string &l : lines(b64)) EXPECT_LE(l.size(), 76u);
        ASSERT_EQ(b64.back(), '\n');
        std::vector<u8> back(size + 4);
        u32 n = 0;
        // The text goes in with its line ends, which the decoder has to skip. n is the decoded
        // length, and back is cut to it so that the comparison covers the length too.
        ASSERT_EQ(util_base64_decode(back.data(), static_cast<u32>(back.size()), &n, b64.data(), static_cast<u32>(b64.size())), 1);
        back.resize(n);
        EXPECT_TRUE(back == pic);
        EXPECT_NE(t.find("Content-Type: image/jpeg; name=\"cam1.jpg\"\n"
                         "Content-Disposition: attachment; filename=\"cam1.jpg\"\n"),
                  std::string::npos);
    }
}

// One byte less than app_email_msg_size asks for gives 0, and the same buffer at full length is
// accepted, so the size function's answer is enough for the composer.
TEST(email_msg, a_small_buffer_is_refused)
{
    app_email_msg_t m = {"a@x", "b@x", "s", "m", "p", "", nullptr, 0, 0};
    std::vector<char> buf(app_email_msg_size(&m));
    EXPECT_EQ(app_email_msg_compose(buf.data(), static_cast<u32>(buf.size()) - 1, &m), 0u);
    EXPECT_GT(app_email_msg_compose(buf.data(), static_cast<u32>(buf.size()), &m), 0u);
}

TEST(email_msg, date_offset_east_west_and_year_change)
{
    // In a POSIX TZ text the number is what must be added to local time to get UTC, so its sign is
    // the reverse of the one in the mail: CET-1 prints +0100 and EST5 prints -0500.
    static const struct {
        const char *tz;
        u32 ts;
        const char *want;
    } cases[] = {
        {"UTC0", 1736942400, "Wed, 15 Jan 2025 12:00:00 +0000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1736942400, "Wed, 15 Jan 2025 13:00:00 +0100"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1752580800, "Tue, 15 Jul 2025 14:00:00 +0200"},
        {"EST5EDT,M3.2.0,M11.1.0", 1736942400, "Wed, 15 Jan 2025 07:00:00 -0500"},
        {"IST-5:30", 1736942400, "Wed, 15 Jan 2025 17:30:00 +0530"},
        {"NPT-5:45", 1736942400, "Wed, 15 Jan 2025 17:45:00 +0545"},
        // a local new year ahead of UTC, and UTC's new year ahead of the local time
        {"LINT-14", 1735646400, "Wed, 01 Jan 2025 02:00:00 +1400"},
        {"SST11", 1735707600, "Tue, 31 Dec 2024 18:00:00 -1100"},
        {"NST3:30", 1735695000, "Tue, 31 Dec 2024 22:00:00 -0330"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tz);
        // Must be in force before the call, because the printed time and offset come from the
        // process zone. For LINT-14, 12:00 UTC on 31 December becomes 02:00 on 1 January, where a
        // plain difference of the days of the year would give a wrong offset.
        tz_scope tz(c.tz);
        char out[EMAIL_DATE_SIZE];
        ASSERT_EQ(print_time_rfc2822(c.ts, out), 1u);
        EXPECT_STREQ(out, c.want);
    }
}

// The picture's lines: base64 in lines of exactly 76 characters but the last, each ended by LF,
// byte for byte as a six bits at a time encoder wraps them; the RFC vectors on one line.
TEST(email_msg, base64_lines_match_the_reference)
{
    static const char chr[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A plain encoder to compare with. For "f" (0x66) the first six bits are 25, Z; the two left
    // over, moved up by four, are 32, g; padding makes it Zg==.
    auto ref = [](const std::vector<u8> &in) {
        std::string t;
        u32 acc = 0, bits = 0;
        for (u8 b : in) {
            // Old bits run off the top of acc unharmed: fewer than six are still pending when a
            // byte comes in, and the mask takes just the six wanted.
            acc = acc << 8 | b;
            for (bits += 8; bits >= 6; bits -= 6) t += chr[acc >> (bits - 6) & 63];
        }
        if (bits) t += chr[acc << (6 - bits) & 63];
        while (t.size() % 4) t += '=';
        std::string o;
        // Each piece gets its LF, the short last one too. Empty input never enters the loop and
        // gives no line at all.
        for (size_t i = 0; i < t.size(); i += 76) o += t.substr(i, 76) + "\n";
        return o;
    };
    auto wrap = [](const std::vector<u8> &in) {
        // One byte more than the stated length, filled with a mark; if the mark is gone
        // afterwards, the encoder wrote past its own length.
        std::string o(app_email_b64_wrapped_len(static_cast<u32>(in.size())) + 1, '#');
        const u32 n = app_email_b64_wrap(o.data(), in.data(), static_cast<u32>(in.size()));
        // The length function and the encoder must agree, since a caller sizes its buffer with the
        // first and fills it with the second.
        EXPECT_EQ(n, app_email_b64_wrapped_len(static_cast<u32>(in.size())));
        EXPECT_EQ(o[n], '#');
        o.resize(n);
        return o;
    };
    static const struct { const char *raw, *b64; } rfc[] = {
        {"", ""}, {"f", "Zg==\n"}, {"fo", "Zm8=\n"}, {"foo", "Zm9v\n"}, {"foobar", "Zm9vYmFy\n"},
    };
    for (const auto &c : rfc) EXPECT_EQ(wrap(std::vector<u8>(c.raw, c.raw + strlen(c.raw))), c.b64) << c.raw;
    // Besides the padding cases, the sizes lie around the wraps at 57 and 114 bytes. 171 fills
    // three lines exactly, and 4000 gives 70 full lines and a last one of 16 characters for the
    // remaining 10 bytes.
    for (u32 size : {1u, 2u, 3u, 56u, 57u, 58u, 113u, 114u, 115u, 116u, 171u, 4000u}) {
        SCOPED_TRACE(size);
        std::vector<u8> in(size);
        u32 x = size;
        for (u8 &b : in) b = static_cast<u8>((x = x * 1103515245u + 12345u) >> 16);
        EXPECT_EQ(wrap(in), ref(in));
    }
}
