// cen_alert.cpp: area alerts: which kind the panel siren sounds for and which voice message the
// speaker plays, chosen by a fixed priority; the panel outputs of the area step.
#include <cstring>
#include "engine/cen_int.h"

// The newest notification of the kinds and its device (loaded when it exists).
static u32 alert_last(u32 kind_msk, u32 *vdev, app_db_dev_rec_t *dev, u32 *dev_ok)
{
    *vdev = 0;
    *dev_ok = 0;
    // Without such a notification dev stays unfilled and dev_ok is 0, so callers test the result
    // before they read the device.
    if (!app_cen_exe_vdev_notify_by_eve_last_get(kind_msk, vdev)) return 0;
    memset(dev, 0, sizeof(*dev));
    dev->id = *vdev & VDEV_DEV_ID_MSK;
    *dev_ok = app_db_dev_load(dev) && !dev->del_flg;
    return 1;
}

// V = {msg, device} when the message exists, else {10006}.
static void alert_voice(cen_alert_t *a, u32 msg, u32 dev_id, u32 area_msk)
{
    // The fallback 10006 is stored without the device, so vox_len has to tell how many entries of
    // vox count: 2 for a present message, 1 for the fallback.
    if (app_info_aud_present_tst(msg, nullptr)) {
        a->vox[0] = static_cast<u16>(msg);
        a->vox[1] = static_cast<u16>(dev_id);
        a->vox_len = 2;
    } else {
        a->vox[0] = 10006;
        a->vox_len = 1;
    }
    a->vox_msk = area_msk;
}

// The kinds are tried from panic down to chime, and the first with a non-zero mask ends the search
// even when it chooses nothing: with alarm and tamper both set and an alarm device that fails to
// load, the result stays empty and the tamper is not looked at.
void cen_alert_choose(const cen_alert_in_t *in, cen_alert_t *a)
{
    memset(a, 0, sizeof(*a));
    app_db_dev_rec_t d;
    u32 v = 0, ok = 0;
    const u32 fa = in->full_msk, q = in->imq_flg;
    if (in->panic) {
        if (alert_last(VDEV_PANIC_BIT, &v, &d, &ok)) a->sir_msk = in->panic;
        return;
    }
    if (in->alarm) {
        if (alert_last(VDEV_ALARM_BIT, &v, &d, &ok) && ok) {
            if (d.sir_mode == 0) a->sir_msk = in->alarm;
            else if (d.sir_mode == 1) alert_voice(a, 20006, d.id, in->alarm);
            else if (d.sir_mode == 2) alert_voice(a, 20007, d.id, in->alarm);
        }
        return;
    }
    if (in->tamper) {
        if (alert_last(VDEV_TAMPER_MSK, &v, &d, &ok)) {
            // The message needs only the id taken from v, so it is chosen even when the device
            // record could not be loaded.
            if (fa) a->sir_msk = in->tamper;
            else if (!q) alert_voice(a, 20008, v & VDEV_DEV_ID_MSK, in->tamper);
        }
        return;
    }
    if (in->antimask) {
        if (alert_last(VDEV_ANTIMASK_BIT, &v, &d, &ok)) {
            // With full_msk set the device's sir_mode decides between siren and message, so the
            // record must have loaded; without it the id in v is enough.
            if (!fa) {
                if (!q) alert_voice(a, 20026, v & VDEV_DEV_ID_MSK, in->antimask);
            } else if (ok && d.sir_mode == 0) {
                a->sir_msk = in->antimask;
            } else if (ok && (d.sir_mode == 1 || d.sir_mode == 2)) {
                alert_voice(a, 20026, d.id, in->antimask);
            }
        }
        return;
    }
    if (in->prealarm) {
        if (alert_last(VDEV_PREALARM_BIT, &v, &d, &ok) && fa) alert_voice(a, 20004, v & VDEV_DEV_ID_MSK, in->prealarm);
        return;
    }
    if (in->tecno) {
        if (alert_last(VDEV_TECNO_BIT, &v, &d, &ok) && !(q && fa) && ok && !app_info_dev_kbd_tst(&d))
            alert_voice(a, 20012, d.id, in->tecno);
        return;
    }
    if (in->shock) {
        // The two tests together leave one case: full_msk set and imq_flg clear.
        if (alert_last(VDEV_SHOCK_BIT, &v, &d, &ok) && !(q && fa) && fa) a->sir_msk = in->shock;
        return;
    }
    if (in->anom) {
        if (alert_last(VDEV_ANOM_MSK, &v, &d, &ok) && (!q || fa)) {
            app_db_dev_rec_t cen;
            u32 cen_v = 0;
            if (app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) {
                u32 s = cen.id | VDEV_ANOM_BIT;
                // Only an anomaly of the panel itself gets a message; when other devices alone are
                // in trouble nothing is chosen.
                if (app_cen_exe_vdev_notify_by_eve_and_dev_last_get(s, &cen_v)) {
                    alert_voice(a, 20027, cen.id, in->anom);
                    // With full_msk equal to cap_msk the siren replaces the message. vox_len stays
                    // as alert_voice set it, so no_voice_flg is what keeps cen_alert_outputs from
                    // playing it.
                    if (fa == in->cap_msk) {
                        a->sir_msk = in->anom;
                        a->vox_msk = 0;
                        a->no_voice_flg = 1;
                    }
                }
            }
        }
        return;
    }
    if (in->chime) {
        // A missing chime message means silence; alert_voice is bypassed so that its fallback
        // 10006 is not played.
        if (alert_last(VDEV_CHIME_BIT, &v, &d, &ok) && !fa && app_info_aud_present_tst(10005, nullptr)) {
            a->vox[0] = 10005;
            a->vox_len = 1;
            a->vox_msk = in->chime;
        }
        return;
    }
}

void cen_alert_outputs(const cen_alert_t *a)
{
    const u32 on = a->sir_msk != 0;
    // False only while the siren is off and stays off. A siren already on still passes, or
    // switching its setting off would go unnoticed.
    if (on != cen_var.buzzer_flg || cen_var.buzzer_flg) {
        // the siren setting is read only when the decision could change the output
        const u32 ena = cen_set_get().cen_sir_ena_flg;
        if (ena && on != cen_var.buzzer_flg) {
            my_printf_pri(MY_PRINTF_PRI_3, "[CEN ] SIR CMD=%lu\n", static_cast<unsigned long>(on));
            u16 sec = on ? 1111 : 0;
            mod_send(MOD_CEN, MOD_EVE_CEN_BUZZER, &sec);
            // Remembering the last command keeps later steps with the same decision from sending
            // it again.
            cen_var.buzzer_flg = on;
        } else if (!ena && cen_var.buzzer_flg) {
            // the panel siren switched off by its setting while it sounds stops at once
            u16 sec = 0;
            mod_send(MOD_CEN, MOD_EVE_CEN_BUZZER, &sec);
            cen_var.buzzer_flg = 0;
        }
    }
    // A message that meets a running local playback or a busy remote is skipped here, not queued.
    if (a->vox_len && !a->no_voice_flg && !cen_channel->vox_local_play_tst() && !cen_channel->remote_busy_tst())
        cen_channel->vox_local_play(1, a->vox, a->vox_len, 0);
}
