// notify_int.h: what the SMS and voice-call builders share.
#pragma once
#include <vector>
#include "store/store.h"

// The live users (enabled ones only with ena_only) with a number, the bit in mask_col ("sms_msk",
// "vox_msk") and an area of area_msk, by id, into out (NULL: at most one is looked for). The count
// found, -1 when the users cannot be read.
int notify_users_get(const char *mask_col, u32 bit, u32 area_msk, u32 ena_only, std::vector<app_db_user_rec_t> *out);
