// term_scene.h: the scene requests (term_scene.cpp) and the DASH and AUTOMATION pages
// (term_dash.cpp), for the request and page tables and their tests. MOD_TERM's thread.
#pragma once
#include "terminal/mod_term.h"

// SCENE_NEW, SCENE_EDIT, SCENE_LOAD, SCENE_DELETE, SCENE_CMD: (work area, Request, Response) -> 1;
// every answer but SCENE_LOAD's has an empty body (SCENE_CMD's refusal is ERROR 001).
int app_term_scenenew_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_sceneedit_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_sceneload_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_scenedelete_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_scenecmd_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
// The common body of SCENE_NEW (new_flg 1) and SCENE_EDIT (0): the scene and its steps are
// written in one transaction. 1 when something was written (the schedule is then marked for
// rebuilding); 0 when the request held no "Scene" or the write was rolled back.
u32 scene_req_cfm(u32 new_flg, mxml_node_t *req);

// The pages: (request, response, act) -> 1.
int app_term_menu_dash_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
int app_term_menu_automation_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
