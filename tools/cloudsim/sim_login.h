// The stand-in's answers for the operator login and the table service: "DevCtrlAPI" with
// v_trans_sort "dev_info" (the shop a host ID is bound to) and "dev_login" (user and
// password of the shop; the reply carries the shop's access token, queue settings and
// signing key, which every later request must use), and "/admin/get-table".
// Handlers run under CloudSim's lock.
//
// Fixture (raw members, all optional):
//   "login_shops":  [{"org_id", "org_uuid", "org_from", "org_from2", "dev_cname",
//                     "mq_server", "mq_port", "mq_login", "mq_password"}]  extras of "shops"
//   "login_hosts":  [{"host_id", "org_id"}]   a dev_login of an unbound host binds it
//   "login_users":  [{"user_code", "user_pwd_md5", "user_id", "org_id"}]
//   "table_api_key": the key of "/admin/get-table" (default the centre's default)
//   "cloud_tables": {"<org_id>": {"<table>": rows object, or a text "[...]"}}
#pragma once

#include "cloudsim/cloud_sim.h"

namespace cloudsim {

inline constexpr const char *DEFAULT_TABLE_API_KEY = "7b3e9f01c6d2a8540f9e3b7c16a2d05e";
inline constexpr int S_LOGIN_REFUSED = 1;
inline constexpr int S_HOST_BOUND_ELSEWHERE = 2;

SimReply deviceInfo(const DevCtrlContext &ctx);
SimReply deviceLogin(const DevCtrlContext &ctx);
SimReply getTable(const CloudSim::QueryParams &query, Fixture &fixture);

void registerLoginHandlers(CloudSim &sim);

} // namespace cloudsim
