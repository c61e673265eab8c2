// transport.h: the door of transport/ (the TCP servers and their session framings, the session
// router, the socket adapters of the receiving centres, and the XML layer of the session documents).
#pragma once
#include <mxml.h>
#include "runtime/runtime.h"

// ---- the XML layer (app_xml.cpp, app_xml_load.cpp) ----
// Documents cross the wire in UTF-8; every text inside the panel is in the panel's character set.

// Parses a client's text into a Mini-XML tree under top (NULL: a new tree) and returns its root
// element. The text is checked first and refused whole (NULL, nothing allocated) unless it is one
// well-formed element, optionally after a declaration, with comments and processing instructions
// around it (no document type, no undefined entity, no duplicate attribute). Element text arrives
// as one opaque node per run (whitespace-only runs are dropped) whatever cb is. Every text and
// attribute value is converted from UTF-8 to the panel character set; a value that is not valid
// UTF-8 is emptied (logged once per document). Nesting deeper than APP_XML_DEPTH_MAX, or more than
// APP_XML_ATTR_MAX attributes on one element, is refused.
inline constexpr u32 APP_XML_DEPTH_MAX = 64, APP_XML_ATTR_MAX = 64;
mxml_node_t *app_xml_LoadString(mxml_node_t *top, const char *text, mxml_load_cb_t cb);
// As app_xml_LoadString, for a text the caller gives up: it is decoded in place, so its bytes are
// overwritten whatever the outcome; no copy of it is made.
mxml_node_t *app_xml_LoadBuffer(mxml_node_t *top, char *text);
// Serialises the tree without line wrapping and converts it to UTF-8 into a counted-heap block
// (released with my_free) sized for three bytes a character. "" (logged) on an encoding error;
// NULL when the tree serialises to nothing.
char *app_xml_SaveAllocString(mxml_node_t *node, mxml_save_cb_t cb);
mxml_node_t *app_xml_NewElement(mxml_node_t *parent, const char *name);
// Adds a text node (NULL or "" written as the empty text); 1 when created.
int app_xml_NewText(mxml_node_t *parent, int whitespace, const char *text);
// Replaces the text of a text node or of an element's first text child (adding one when none).
int app_xml_SetText(mxml_node_t *node, int whitespace, const char *text);
const char *app_xml_GetText(mxml_node_t *node, int *whitespace);
const char *app_xml_ElementGetAttr(mxml_node_t *node, const char *name);   // NULL when absent
void app_xml_ElementSetAttr(mxml_node_t *node, const char *name, const char *value);
// The first child's text (or a child element's name); "" for NULL or no child.
const char *app_xml_get_element_value(mxml_node_t *node);
mxml_node_t *app_xml_new_element_with_len_bounds(mxml_node_t *parent, const char *name, u32 min, u32 max);
mxml_node_t *app_xml_new_element_with_val_bounds(mxml_node_t *parent, const char *name, s32 low, s32 high);
mxml_node_t *app_xml_new_element_with_len_bounds_val_bounds(mxml_node_t *parent, const char *name, u32 min,
                                                            u32 max, s32 low, s32 high);
// Appends an element with a text child; the element.
mxml_node_t *app_xml_new_element_text(mxml_node_t *parent, const char *name, const char *text);
// ---- MOD_TCP, the TCP server framework (mod_tcp.cpp, tcp_framing.cpp) ----

// Server slots; a session's type is the id of the slot that accepted it.
enum mod_tcp_server_id_t : u32 {
    TCP_SERVER_WS_LOCAL = 0,        // 127.0.0.1:14001, the local screen (WebSocket)
    TCP_SERVER_WS_WIFI = 1,         // panel address:14001 (WebSocket)
    TCP_SERVER_APK_WIFI = 2,        // panel address:3333 (TLS, STX...ETX)
    TCP_SERVER_ZEL_WS = 3,          // panel address:5555 (WebSocket)
    TCP_SERVER_ZEL_AUTOM = 4,       // panel address:5556 (STX...ETX)
    TCP_SERVER_ZEL_IOT = 5,         // panel address:7001 (STX...EOT)
    TCP_SERVER_APK_CLOUD = 6,       // cloud host and port: stored, no listener
    TCP_SERVER_WS_CLOUD = 7,        // web clients through the reverse tunnel (see mod_tcp_tunnel_adr_set)
    TCP_SERVER_NUM = 8
};

enum mod_tcp_family_msk_t : u32 {
    TCP_FAMILY_WEB = 1, TCP_FAMILY_APK = 2, TCP_FAMILY_CLOUD = 4, TCP_FAMILY_ZEL = 8, TCP_FAMILY_IOT = 16
};

inline constexpr u32 TCP_SES_SLOT_MAX = 32;         // live sessions per slot
inline constexpr u32 TCP_SES_ALL_MAX = 64;          // live sessions in all
inline constexpr u32 TCP_SES_ADR_MAX = 8;           // live sessions of one LAN address on one of slots 1..5
inline constexpr u32 TCP_HOST_SIZE = 256;
inline constexpr const char *TCP_TUNNEL_ADR_DEF = "127.0.0.2";

// MOD_EVE_TCP_SERVER_ENA_REQ (104) and its answer MOD_EVE_TCP_SERVER_ENA_CFM (105).
struct mod_tcp_server_ena_req_t {
    u32 ena_flg;                    // 104: 1 enable, 0 disable; 105: the slot's listening state
    u8 server_id;                   // mod_tcp_server_id_t
    char host[TCP_HOST_SIZE];       // bind address (slots 0-5) or host (6, 7)
    u16 port;
};
static_assert(sizeof(mod_tcp_server_ena_req_t) == 264);

// Events 106, 107, 108 (to MOD_COM) and 109 (to MOD_TCP). A session is named by its id, never by
// its record: an id is not reused while the process runs (0 means none).
struct mod_tcp_client_msg_t {
    u32 ses_id;                     // 106-108: the session; 109: the target, 0 for a broadcast
    u32 except_id;                  // 109 broadcast: the session left out, 0 none
    u32 family_msk;                 // 109: mod_tcp_family_msk_t bits
    u32 len;                        // bytes at data_hdl
    u64 data_hdl;                   // counted-heap block (tcp_data_ptr): 108 the final receiver
                                    // frees it, 109 MOD_TCP frees it after sending
    u32 ses_type;                   // 106-108: the session's type (server id)
    u32 pad;
};
static_assert(sizeof(mod_tcp_client_msg_t) == 32);

inline u64 tcp_data_hdl(void *p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); }
inline u8 *tcp_data_ptr(u64 hdl) { return reinterpret_cast<u8 *>(static_cast<uintptr_t>(hdl)); }

int mod_tcp(u32 eve_id, u32 from_id, void *par);

// Posts event 104 to MOD_TCP (enable 1 with address and port, 0 with the id alone). Any thread.
void mod_tcp_server_start(u32 ena_flg, u32 server_id, const char *adr, u16 port);
// 0..5: closes the slot's listening socket (1 when it was open); the listener then closes the
// slot's sessions and listens again 500 ms later while the slot stays enabled. 6, 7: closes every
// session of that type (1 when the last close closed an open socket). 0 for an id above 7.
int mod_tcp_server_disconnect(u32 server_id);
// Closes a session's socket (1 when it was open); its thread then ends it. 0 for an unknown id,
// and for the local session while the touch screen is present. Any thread.
int mod_tcp_client_disconnect(u32 ses_id);
// A tunnel's session (type TCP_SERVER_WS_CLOUD) and a phone's (TCP_SERVER_APK_WIFI) receive the
// families' broadcasts only once the terminal has checked the tunnel's token or the phone's PAIRING
// or INFO and released them here; what is addressed to them always reaches them. A phone's session
// not released within 5 s of its TLS handshake is closed. 1 when the session is live. Any
// thread.
int mod_tcp_client_bcast_release(u32 ses_id);
// Holds the broadcasts back again (a phone whose pairing has ended); 1 when the session is live.
// Any thread.
int mod_tcp_client_bcast_hold(u32 ses_id);
// A user logged in (1) or out (0) on the session (MOD_TERM). When the LAN's web or phone slot is
// full, a newcomer takes the place of a session of it that nobody is logged in on and (a phone's)
// that has not passed PAIRING or INFO; never of this one. 1 when the session is live. Any thread.
int mod_tcp_client_login_set(u32 ses_id, u32 login_flg);
// A terminal session other than the local screen hands one received frame at a time to MOD_COM
// and MOD_TERM: its next frame waits until the receiver of the frame's last document (or MOD_COM,
// for a frame without one) calls this, so a client's burst waits in its own socket. Any thread.
void mod_tcp_rx_done(u32 ses_id);
// 1 and the peer's address (16 bytes) and port when the session is live and open; else 0, the
// outputs untouched. Any thread.
int mod_tcp_client_info_get(u32 ses_id, char *adr, u16 *port);
// What event 109 does, on the caller's thread: the message (its block taken) is queued on the
// listed sessions it is for and their writers woken. MOD_COM's answers go this way, without a
// pass through MOD_TCP's thread. Any thread.
void mod_tcp_client_send(const mod_tcp_client_msg_t *msg);
// Queues a message for the local session when it qualifies (target or family and exclusion, as
// event 109 does for the listed sessions). The data is copied: the block stays the caller's.
void mod_tcp_ws_local_send(const mod_tcp_client_msg_t *msg);
// Both at once with one block, not copied: the local session when it qualifies and the listed
// sessions (the block taken). MOD_COM's routing. Any thread.
void mod_tcp_client_route(const mod_tcp_client_msg_t *msg);
// The loopback address on which the reverse tunnels deliver web clients (default
// TCP_TUNNEL_ADR_DEF): it is listened on at slot 0's port while slot 0 is enabled, and its
// sessions are of type TCP_SERVER_WS_CLOUD, never the local screen. 1 ok, 0 not a dotted
// loopback address (127.x.x.x other than slot 0's own).
int mod_tcp_tunnel_adr_set(const char *adr);
void mod_tcp_tunnel_adr_get(char *adr);             // 16 bytes
// The cloud link's enable flag, read by MOD_TCP's cloud thread and by MOD_COM's cloud broadcasts;
// set by the start-up (the network's cloud link). Unset, the cloud is off.
extern u32 (*tcp_cloud_ena_hook)(void);

// Socket adapters of the SIA exchange.
struct udp_socket_peer_t {
    socket_ses_t *ses;              // the UDP socket
    char adr[SOCKET_ADR_STR_SIZE];  // the peer, dotted IPv4
    u16 port;
};
int tcp_socket_send(socket_ses_t *ses, const void *data, u32 len);
int tcp_socket_recv(socket_ses_t *ses, void *buf, u32 len, u32 *received);
int udp_socket_send(udp_socket_peer_t *peer, const void *data, u32 len);
// As socket_udp_recv, but a datagram from another address or port than the peer's yields 1.
int udp_socket_recv(udp_socket_peer_t *peer, void *buf, u32 len, u32 *received);
// ---- MOD_COM, the session router (mod_com.cpp) ----

enum mod_com_source_type_t : u32 {
    COM_SOURCE_WS_LOCAL = 0, COM_SOURCE_WS_WIFI = 1, COM_SOURCE_APK_WIFI = 2, COM_SOURCE_APK_CLOUD = 5,
    COM_SOURCE_WS_CLOUD = 6, COM_SOURCE_CLOUD = 7, COM_SOURCE_OTHER = 8
};
inline constexpr u32 COM_NAME_SIZE = 64;            // 63 characters and the terminator

// MOD_EVE_TERM_CLIENT_CONNECTED (22) and MOD_EVE_TERM_CLIENT_DISCONNECTED (23) to MOD_TERM.
struct mod_com_term_client_t {
    char name[COM_NAME_SIZE];       // the client's name; empty at connect
    u32 kind;                       // mod_com_source_type_t
    u32 ses_id;                     // the session
};
static_assert(sizeof(mod_com_term_client_t) == 72);

// MOD_EVE_TERM_PDU_RX (24, to MOD_TERM) and MOD_EVE_COM_SEND (25, to MOD_COM): a Mini-XML tree
// (mxml_node_t *) whose ownership passes to the receiver. Event 24 also names where the document
// came from: its Requests all speak for that session (event 25 leaves the rest zero).
struct mod_com_doc_t {
    u64 doc_hdl;
    u32 ses_id;                     // the sending session
    u32 kind;                       // its client kind, mod_com_source_type_t
    u32 ses_type;                   // its server slot, mod_tcp_server_id_t
    u8 rx_end_flg;                  // the last document of a received frame: once it is handled,
                                    // the receiver calls mod_tcp_rx_done
    u8 refused_flg;                 // the client's text was not a well-formed document: doc is a
                                    // stand-in of its Request (the start tag's attributes alone),
                                    // to be answered as a malformed Request
    u8 pad[2];
    char source[COM_NAME_SIZE];     // the name it claims ("" none): a web client's session name
};
static_assert(sizeof(mod_com_doc_t) == 88);

int mod_com(u32 eve_id, u32 from_id, void *par);
// Binds a name to a live session of that kind (MOD_TERM: a phone's id once PAIRING or INFO
// succeeded on it, the tunnel's token once checked), and from then on the session hears its
// family's broadcasts (mod_tcp_client_bcast_release); a name a session only claims is never bound.
// A phone's name held by another connection moves here and that connection is closed. A web
// client's name stays its own. Any thread.
void mod_com_client_name_set(u32 ses_id, u32 kind, const char *name);
// Unbinds a phone's name from the session that holds it (MOD_TERM: the phone was deleted, disabled
// or left without a user): documents for that name no longer reach the session, and a phone's own
// connection hears no broadcast until a PAIRING or INFO binds it again. 1 when the session held
// the name; a web client's name, or one another session holds, stays. Any thread.
int mod_com_client_name_unbind(u32 ses_id, const char *name);
// Closes the session of the newest client of that name (mod_tcp_client_disconnect's result);
// 0 when there is none. Any thread.
int mod_com_client_disconnect(const char *name);
// While MOD_COM runs (from its install to its exit), its work is done on the caller's thread, with
// no pass through MOD_COM's own: 1 done; 0 MOD_COM is not running, nothing done (post the event
// instead). Any thread.
// What event 25 does: routes one document (the tree taken). MOD_TERM's documents.
int mod_com_doc_send(struct _mxml_node_s *doc);
// What events 106, 107 and 108 do (the frame's block taken). A session's own thread: its events
// keep their order.
int mod_com_ses_eve(u32 eve_id, const mod_tcp_client_msg_t *m);
// The terminal's handling of a received document on the session's own thread (set by the
// start-up): 1 the document was handled there as MOD_TERM handles event 24 (freed, the session's
// next frame let in); 0 nothing done, it goes to MOD_TERM's thread. Unset, every document goes.
extern int (*com_term_rx_hook)(const mod_com_doc_t *d);
