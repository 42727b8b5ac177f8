// Topic names and filters: validity, matching of a name against a filter, and the split
// of a topic into levels at "/". Pure code, shared by broker, client and codec.
//
// Rules (3.1.1 section 4.7, applied to 3.1 as well):
// - A topic name is a non-empty MQTT string without '+' or '#'. "a//b" and "/a" are valid
//   (empty levels are levels).
// - A filter is a non-empty MQTT string where '+' fills a whole level and '#' fills the
//   whole last level: "a/+/c", "+", "a/#", "#" are valid; "a+", "a/#/b", "a#" are not.
// - '+' matches exactly one level (possibly empty): "+/+" matches "/finance", "+" does not.
// - '#' matches the parent level and any number of child levels: "sport/#" matches "sport",
//   "sport/" and "sport/tennis/player1".
// - A filter that starts with a wildcard never matches a name that starts with '$'
//   ("#" does not match "$SYS/uptime"; "$SYS/#" does).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace messaging::mqtt {

bool isValidTopicName(std::string_view topic);
bool isValidTopicFilter(std::string_view filter);
// Both arguments must be valid; the result is false otherwise.
bool topicMatchesFilter(std::string_view filter, std::string_view topic);
// "a/b//c" -> {"a", "b", "", "c"}; "" -> {""}.
std::vector<std::string> splitTopicLevels(std::string_view topic);

} // namespace messaging::mqtt
