// mod_cloud_answ.cpp: the checks of the cloud service's answers (the first CLOUD_ANSW_MAX bytes
// of an HTTP answer, as the cloud request read them). Pure functions, any thread.
#include <cstring>
#include "network/mod_cloud.h"

const char *cloud_answ_body(const char *answ, u32 len)
{
    if (!answ) return nullptr;
    for (u32 i = 0; i + 4 <= len; i++)
        if (memcmp(answ + i, "\r\n\r\n", 4) == 0) return answ + i + 4;
    return nullptr;
}

int cloud_answ_ok_tst(const char *answ, u32 len)
{
    const char *b = cloud_answ_body(answ, len);
    if (!b) return 0;
    const u32 left = static_cast<u32>(answ + len - b);
    if (left >= 2 && memcmp(b, "OK", 2) == 0) return 1;
    return left >= 5 && memcmp(b, "2\r\nOK", 5) == 0;
}

int cloud_answ_200_tst(const char *answ, u32 len) { return answ && len >= 13 && memcmp(answ + 8, " 200 ", 5) == 0; }

int cloud_answ_push_ok_tst(const char *answ, u32 len) { return answ && len >= 15 && memcmp(answ + 9, "200 OK", 6) == 0; }

int cloud_answ_share_get(const char *answ, u32 len)
{
    const char *b = cloud_answ_body(answ, len);
    if (!cloud_answ_200_tst(answ, len) || !b || b >= answ + len || (*b != '0' && *b != '1')) return -1;
    return *b - '0';
}
