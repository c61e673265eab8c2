# Read by ctest after the e2e tests are listed: the longest of them (seconds of a sanitizer build)
# start first, so that none of them is the last to end a parallel run.
set(PANEL_E2E_LONG
  e2e_sec_rights.requests_by_source_and_role 150
  e2e_voice.alarm_call_and_incoming_calls_through_the_menu 105
  e2e_queue_restart.a_waiting_report_survives_sigterm_and_sigkill_and_is_delivered_once 80
  e2e_queue_restart.alarms_through_a_storm_of_sigkills_keep_their_rows_and_numbers 78
  e2e_flood.a_keyfob_flood_freezes_nothing 71
  e2e_sec_voice.a_strangers_wrong_codes_do_not_lock_the_owners_number 70
  e2e_gsm.an_alarm_reaches_the_user_by_sms_and_voice_call 70
  e2e_term_app.the_minute_tells_the_apps_the_users_connected 69
  e2e_sec_sessions.hosts_that_reconnect_at_once_leave_the_paired_phone_its_info 120
  e2e_sec_sessions.silent_clients_of_the_automation_and_iot_ports_are_closed 68
  e2e_sec_sessions.squatters_keep_neither_the_automation_client_nor_the_gateway_out 60
  e2e_readme.the_walkthrough_logs_in_arms_shows_the_alarm_and_disarms 60
  e2e_vig_faults.a_report_retried_three_times_carries_one_sequence_number 56)
list(LENGTH PANEL_E2E_LONG n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET PANEL_E2E_LONG ${i} name)
  list(GET PANEL_E2E_LONG ${j} sec)
  math(EXPR cost "100 + ${sec}")
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()
