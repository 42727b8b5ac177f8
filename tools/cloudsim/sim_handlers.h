// The stand-in's default answers: bookings of "dev_interface" by v_trans_sort, the
// pay-status and order queries, print orders and the open API "get-card-sn".
// Handlers run under CloudSim's lock.
#pragma once

namespace cloudsim {

class CloudSim;

// Keys of the v_trans_sort handler table that are not sorts.
inline constexpr const char *DEFAULT_BOOKING_KEY = "*";
inline constexpr const char *QUERY_PAY_STATUS_KEY = "query:pay_status";
inline constexpr const char *QUERY_ORDER_KEY = "query:order";

// s of a booking's d.v_return when the card is unknown or its balance too low.
inline constexpr int V_RETURN_NO_CARD = -1;
inline constexpr int V_RETURN_LOW_BALANCE = -3;

void registerDefaultHandlers(CloudSim &sim);

} // namespace cloudsim
