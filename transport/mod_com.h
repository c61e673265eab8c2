// mod_com.h: MOD_COM's internals (the client list), for the module and its tests.
#pragma once
#include <pthread.h>
#include <mxml.h>
#include "transport/transport.h"

struct com_client_t {
    com_client_t *next, *prev;      // newest first
    char name[COM_NAME_SIZE];       // the client's "source", empty when it gave none
    u8 kind;                        // mod_com_source_type_t
    u32 ses_id;                     // its session
};

inline constexpr u32 COM_FRAME_DOC_MAX = 8;      // documents taken from one received frame
inline constexpr u32 COM_REQ_TAG_MAX = 2048;    // the start tag of a refused Request that is answered

struct com_var_t {
    pthread_mutex_t mx;             // the list: every thread that routes or receives
    com_client_t *list;
    u32 run_flg;                    // from the install to the exit (atomic): the calls on the caller's thread
};
extern com_var_t com_var;

// The client kind of a session type; COM_SOURCE_OTHER for the types MOD_COM does not serve.
u32 com_kind_get(u32 ses_type);
