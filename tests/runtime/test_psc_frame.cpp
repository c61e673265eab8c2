// Co-processor frames: the request encoder, the answer decoder against hand-written byte tables,
// and the routing of indication items.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/sys.h"

namespace {
// Exercises the three steps of co-processor traffic: building a request frame, decoding an answer
// byte by byte through psc_rx_t, and splitting an indication answer into items posted to modules.
// Expected frames are written out as literal bytes, so the encoder and the decoder are not checked
// by way of one another. The routing tests run on the psc_route fixture; where items are posted,
// rec_post takes the place of the posting function and keeps accepted items in posts, while
// log_sink gathers the log lines. Those vectors and refuse_dest are shared between tests, which is
// why SetUp resets them first.
TEST(psc_frame, request_encoding)
{
    u8 out[PSC_REQ_DATA_MAX + 8];
    // Five header bytes, then the PDU code and a data count. The length byte covers the code and
    // the count as well: without data it is 2, its complement 0xFD, and the frame takes 5 + 2 = 7
    // bytes.
    ASSERT_EQ(psc_frame_req_build(out, PSC_PDU_IND_RD, nullptr, 0), 7u);
    EXPECT_EQ(std::vector<u8>(out, out + 7), (std::vector<u8>{0x02, 0x00, 0x72, 0x02, 0xFD, 0x01, 0x00}));

    const u8 data[3] = {1, 3, 232};                     // start-up setting 25
    // Three data bytes make the length 2 + 3 = 5, the complement 0xFA and the whole frame 10
    // bytes.
    ASSERT_EQ(psc_frame_req_build(out, 25, data, 3), 10u);
    EXPECT_EQ(std::vector<u8>(out, out + 10),
              (std::vector<u8>{0x02, 0x00, 0x72, 0x05, 0xFA, 25, 3, 1, 3, 232}));

    u8 big[PSC_REQ_DATA_MAX + 1] = {};
    // The largest request: length 218 is 216 data bytes plus code and count. One data byte more
    // gives 0, not a shortened frame.
    ASSERT_EQ(psc_frame_req_build(out, 35, big, PSC_REQ_DATA_MAX), PSC_REQ_DATA_MAX + 7);
    EXPECT_EQ(out[3], 218);
    EXPECT_EQ(out[4], static_cast<u8>(~218));
    EXPECT_EQ(psc_frame_req_build(out, 35, big, PSC_REQ_DATA_MAX + 1), 0u);
}

struct rx_case_t {
    const char *name;
    std::vector<u8> bytes;
    u32 st;                         // state after the bytes
    std::vector<u8> payload;        // when done
    u32 need;                       // bytes still missing
};

TEST(psc_frame, answer_decoding)
{
    // The need column counts the rest of the header until the length is known, then the rest of
    // the payload. Two header bytes leave 3 missing; a payload announced as 6 with 2 bytes there
    // leaves 4.
    static const rx_case_t cases[] = {
        {"version answer", {0x02, 0x00, 0x63, 0x04, 0xFB, 0x02, 0x02, 0x31, 0x32}, PSC_RX_DONE, {0x02, 0x02, 0x31, 0x32}, 0},
        {"start with bit 7 set, any second byte", {0x82, 0x5A, 0x63, 0x02, 0xFD, 0x1C, 0x00}, PSC_RX_DONE, {0x1C, 0x00}, 0},
        {"junk before the start skipped", {0x00, 0xFF, 0xA5, 0x02, 0x00, 0x63, 0x02, 0xFD, 0x17, 0x00}, PSC_RX_DONE, {0x17, 0x00}, 0},
        {"empty answer to PDU 1", {0x02, 0x00, 0x63, 0x00, 0xFF}, PSC_RX_DONE, {}, 0},
        {"wrong type byte", {0x02, 0x00, 0x72, 0x02, 0xFD}, PSC_RX_FAIL, {}, 0},
        {"bad length complement", {0x02, 0x00, 0x63, 0x04, 0xFA}, PSC_RX_FAIL, {}, 0},
        {"truncated payload", {0x02, 0x00, 0x63, 0x06, 0xF9, 0x02, 0x04}, PSC_RX_PAYLOAD, {}, 4},
        {"header only half there", {0x02, 0x00}, PSC_RX_TYPE, {}, 3},
        {"nothing but idle bytes", {0x00, 0x00, 0x00, 0x00, 0x00}, PSC_RX_START, {}, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        psc_rx_t rx;
        psc_rx_init(&rx);
        // In the wrong type case two more bytes follow the failing one, the first of them 0x02:
        // the decoder has to stay failed and not take it for a new start.
        for (u8 b : c.bytes) psc_rx_put(&rx, b);
        EXPECT_EQ(rx.st, c.st);
        EXPECT_EQ(psc_rx_need(&rx), c.need);
        if (c.st == PSC_RX_DONE) {
            EXPECT_EQ(std::vector<u8>(rx.payload, rx.payload + rx.len), c.payload);
        }
    }
}

TEST(psc_frame, bytes_after_the_end_are_not_taken)
{
    psc_rx_t rx;
    psc_rx_init(&rx);
    // psc_rx_put returns 1 for a byte it takes and 0 for one it leaves, which is how a caller
    // notices the end of the answer.
    for (u8 b : {0x02, 0x00, 0x63, 0x02, 0xFD, 0x01, 0x00}) ASSERT_EQ(psc_rx_put(&rx, b), 1);
    EXPECT_EQ(psc_rx_put(&rx, 0x55), 0);
    EXPECT_EQ(rx.len, 2u);
    EXPECT_EQ(psc_rx_put(&rx, 0x02), 0);                // a longest frame still fits the buffer
    psc_rx_init(&rx);
    for (u8 b : {0x02, 0x00, 0x63, 0xFF, 0x00}) psc_rx_put(&rx, b);
    // Length 0xFF announces 255 payload bytes. Of the 300 offered, the last 45 must be refused, so
    // got stops at 255.
    for (int i = 0; i < 300; i++) psc_rx_put(&rx, static_cast<u8>(i));
    EXPECT_EQ(rx.st, PSC_RX_DONE);
    EXPECT_EQ(rx.got, 255u);
}

struct post_t {
    u32 dest;
    u32 eve;
    std::vector<u8> frame;          // total, code, n, data
};
std::vector<post_t> posts;
// MOD_NUM is no module's number, so with this value rec_post refuses nothing.
u32 refuse_dest = MOD_NUM;
// Returns 1 for an event taken and 0 for a refused one, which is not recorded. The bytes are
// copied out of par, so posts does not depend on how long the router keeps its event.
int rec_post(u32 dest, u32 eve, const void *par, u32 len)
{
    EXPECT_EQ(len, sizeof(mod_psc_ind_t));
    const auto *ind = static_cast<const mod_psc_ind_t *>(par);
    EXPECT_EQ(ind->res_handle, 0u);
    if (dest == refuse_dest) return 0;
    // Three leading bytes (total, code, n) plus n data bytes. The total leaves itself out: an item
    // with one data byte has total 3 and fills 4 bytes.
    posts.push_back({dest, eve, std::vector<u8>(ind->frame, ind->frame + 3 + ind->frame[2])});
    for (u32 i = 3u + ind->frame[2]; i < PSC_FRAME_SIZE; i++) EXPECT_EQ(ind->frame[i], 0) << "zero-filled";
    return 1;
}

std::vector<std::string> log_lines;
void log_sink(const char *line, void *)
{
    // Lines of other modules are passed over, so the counts in the tests cover co-processor
    // messages only.
    if (std::strstr(line, "[PSC ]")) log_lines.emplace_back(line);
}

class psc_route : public ::testing::Test {
protected:
    void SetUp() override
    {
        posts.clear();
        log_lines.clear();
        refuse_dest = MOD_NUM;
        sys_ini();                                      // the log lock
        my_log_sink_set(log_sink, nullptr);
    }
    void TearDown() override { my_log_sink_set(nullptr, nullptr); }
};

TEST_F(psc_route, two_items_in_order_to_their_modules)
{
    // Items stand back to back as code, count, data: 39 with one byte, then 21 with three.
    const u8 payload[] = {39, 1, 2, 21, 3, 0x10, 0x20, 0x30};
    EXPECT_EQ(psc_ind_route(payload, sizeof(payload), rec_post), 2u);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].dest, MOD_POW);
    EXPECT_EQ(posts[0].eve, MOD_EVE_PSC_IND_ITEM);
    EXPECT_EQ(posts[0].frame, (std::vector<u8>{3, 39, 1, 2}));
    EXPECT_EQ(posts[1].dest, MOD_IN);
    EXPECT_EQ(posts[1].frame, (std::vector<u8>{5, 21, 3, 0x10, 0x20, 0x30}));
}

TEST_F(psc_route, radio_and_bus_reports_copied_to_enrolment_only_after_their_module)
{
    const u8 payload[] = {34, 2, 0xAA, 0xBB, 69, 1, 0xCC};
    // The result counts items, not posts: two items give 2 although four events go out.
    EXPECT_EQ(psc_ind_route(payload, sizeof(payload), rec_post), 2u);
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0].dest, MOD_RF);
    EXPECT_EQ(posts[1].dest, MOD_PNP);
    EXPECT_EQ(posts[1].frame, posts[0].frame);
    EXPECT_EQ(posts[2].dest, MOD_BUS);
    EXPECT_EQ(posts[3].dest, MOD_PNP);

    posts.clear();
    refuse_dest = MOD_RF;                               // MOD_RF does not take it: neither gets it
    // Length 4 cuts the payload after the first item, so only code 34 is routed.
    EXPECT_EQ(psc_ind_route(payload, 4, rec_post), 0u);
    EXPECT_TRUE(posts.empty());
}

TEST_F(psc_route, routing_table)
{
    static const struct { u8 code; u32 first, second; } cases[] = {
        {6, MOD_GSM, MOD_NUM}, {72, MOD_GSM, MOD_NUM}, {12, MOD_PSTN, MOD_NUM}, {15, MOD_REMOTE, MOD_NUM},
        {17, MOD_IND, MOD_NUM}, {20, MOD_IND, MOD_NUM}, {46, MOD_IND, MOD_NUM}, {21, MOD_IN, MOD_NUM},
        {26, MOD_RFIA, MOD_NUM}, {32, MOD_PNP, MOD_NUM}, {59, MOD_PNP, MOD_NUM}, {62, MOD_PNP, MOD_NUM},
        {67, MOD_PNP, MOD_NUM}, {34, MOD_RF, MOD_PNP}, {39, MOD_POW, MOD_NUM}, {40, MOD_POW_BAT, MOD_NUM},
        {43, MOD_RF_SCAN, MOD_NUM}, {48, MOD_WIRE, MOD_NUM}, {52, MOD_WIRE, MOD_NUM}, {54, MOD_RF, MOD_NUM},
        {63, MOD_BUS, MOD_NUM}, {71, MOD_BUS, MOD_NUM}, {105, MOD_BUS, MOD_NUM}, {69, MOD_BUS, MOD_PNP},
        {1, MOD_NUM, MOD_NUM}, {2, MOD_NUM, MOD_NUM}, {255, MOD_NUM, MOD_NUM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        u32 second = 0;
        // MOD_NUM as first means that no module takes the code, as second that no copy is made.
        EXPECT_EQ(psc_ind_dest_get(c.code, &second), c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST_F(psc_route, malformed_items_refused_without_reading_past_the_end)
{
    // An unknown code is stepped over by its count, so the item behind it still arrives. A count
    // larger than the rest, or a code without its count byte, ends the walk with one logged line;
    // items before it stay posted.
    static const struct { const char *name; std::vector<u8> payload; size_t posted; int logged; } cases[] = {
        {"unknown code dropped silently", {200, 1, 7, 39, 0}, 1, 0},
        {"length runs past the answer", {39, 1, 2, 21, 9, 1, 2}, 1, 1},
        {"a lone code byte at the end", {39, 0, 21}, 1, 1},
        {"empty answer", {}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        posts.clear();
        log_lines.clear();
        psc_ind_route(c.payload.data(), static_cast<u32>(c.payload.size()), rec_post);
        EXPECT_EQ(posts.size(), c.posted);
        EXPECT_EQ(static_cast<int>(log_lines.size()), c.logged);
    }
    // An item longer than an event's frame is refused; the walk goes on behind it.
    std::vector<u8> p = {21, 240};
    // Two leading bytes and 240 data bytes end at offset 242, where the next item has to be found.
    p.resize(242, 0x11);
    p.insert(p.end(), {39, 1, 2});
    posts.clear();
    psc_ind_route(p.data(), static_cast<u32>(p.size()), rec_post);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].dest, MOD_POW);
}
}   // namespace
