// The stand-in's answers for the member jobs: the card pay-password check
// ("dev_interface", v_trans_sort "check_password") and the device status report
// ("DevCtrlAPI", v_trans_sort "dev_status"), which it keeps in the fixture's raw
// "dev_status_reports" array. Handlers run under CloudSim's lock.
#pragma once

#include "cloudsim/cloud_sim.h"

namespace cloudsim {

// Reply of the password check: s 0 with d.check_status 1 when v_password equals the
// member's "pay_password_md5" of the fixture (raw members), 0 when it does not; s 404 for
// an unknown card.
SimReply checkPassword(const DevCtrlContext &ctx);
// Reply of a "DevCtrlAPI" request: "dev_status" is recorded ({"org_id", "dev_id",
// "reader_list"}) and answered with s 0; other sorts get s 404. A later "DevCtrlAPI"
// handler (the login) should pass "dev_status" on to this one.
SimReply devCtrlApi(const DevCtrlContext &ctx);

void registerMemberHandlers(CloudSim &sim);

} // namespace cloudsim
