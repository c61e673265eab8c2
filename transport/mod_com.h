// mod_com.h: MOD_COM's internals (the client list), for the module and its tests, and the calls
// it makes into folders that have no door for them yet.
#pragma once
#include <pthread.h>
#include <mxml.h>
#include "network/network.h"

struct com_client_t {
    com_client_t *next, *prev;      // newest first
    char name[COM_NAME_SIZE];       // the client's "source", empty when it gave none
    u8 kind;                        // mod_com_source_type_t
    u32 ses_id;                     // its session
};

inline constexpr u32 COM_FRAME_DOC_MAX = 8;      // documents taken from one received frame

struct com_var_t {
    pthread_mutex_t mx;             // the list: MOD_COM's thread and mod_com_client_disconnect
    com_client_t *list;
};
extern com_var_t com_var;

// terminal/: the XML layer of the terminal protocol (UTF-8 on the wire, the panel's character set
// inside). The saved text is a counted-heap block.
mxml_node_t *app_xml_LoadString(mxml_node_t *top, const char *text, mxml_load_cb_t cb);
mxml_node_t *app_xml_LoadBuffer(mxml_node_t *top, char *text);     // text overwritten
char *app_xml_SaveAllocString(mxml_node_t *node, mxml_save_cb_t cb);
const char *app_xml_ElementGetAttr(mxml_node_t *node, const char *name);
void app_xml_ElementSetAttr(mxml_node_t *node, const char *name, const char *value);

// network/ (the cloud link): 1 while the cloud link is enabled.
u32 mod_cloud_ena_tst(void);
// engine/: the remote-assistance session is in use.
void app_cld_telegest_retrig(void);

// The client kind of a session type; COM_SOURCE_OTHER for the types MOD_COM does not serve.
u32 com_kind_get(u32 ses_type);
