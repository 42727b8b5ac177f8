// Helpers shared by the codec's family files (mqtt_codec_*.cpp); not for other callers.
#pragma once

#include "messaging/mqtt_codec.h"

namespace messaging::mqtt::detail {

// The fixed-header flags a packet other than PUBLISH must carry: checked in 3.1.1 only.
bool fixedFlagsOk(const Frame &frame, ProtocolLevel level);
Decoded malformed();
Decoded decoded(Packet packet);

} // namespace messaging::mqtt::detail
