// Topic name and filter rules (see the header's note).
#include "messaging/mqtt_topic.h"

#include "messaging/mqtt_protocol.h"
#include "messaging/mqtt_wire.h"

namespace messaging::mqtt {

namespace {

bool isMqttText(std::string_view text)
{
    return !text.empty() && text.size() <= MAX_STRING_LENGTH && isValidMqttString(text);
}

// Calls visit(level) for each level; stops when it returns false.
template <typename Visit> bool forEachLevel(std::string_view topic, Visit visit)
{
    size_t start = 0;
    while (true) {
        const size_t slash = topic.find('/', start);
        const std::string_view level =
            topic.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!visit(level, slash == std::string_view::npos))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

} // namespace

bool isValidTopicName(std::string_view topic)
{
    return isMqttText(topic) && topic.find_first_of("+#") == std::string_view::npos;
}

bool isValidTopicFilter(std::string_view filter)
{
    if (!isMqttText(filter))
        return false;
    return forEachLevel(filter, [](std::string_view level, bool last) {
        if (level.find_first_of("+#") == std::string_view::npos)
            return true;
        if (level == "+")
            return true;
        return level == "#" && last;
    });
}

bool topicMatchesFilter(std::string_view filter, std::string_view topic)
{
    if (!isValidTopicFilter(filter) || !isValidTopicName(topic))
        return false;
    if (topic.front() == '$' && (filter.front() == '+' || filter.front() == '#'))
        return false;

    size_t f = 0; // start of the current filter level
    size_t t = 0; // start of the current topic level
    while (true) {
        const size_t fEnd = filter.find('/', f);
        const std::string_view fLevel =
            filter.substr(f, fEnd == std::string_view::npos ? std::string_view::npos : fEnd - f);
        if (fLevel == "#")
            return true; // matches this level and everything below, or the parent alone
        if (t == std::string_view::npos) {
            // The topic has ended; only a trailing "/#" still matches (the parent level).
            return false;
        }
        const size_t tEnd = topic.find('/', t);
        const std::string_view tLevel =
            topic.substr(t, tEnd == std::string_view::npos ? std::string_view::npos : tEnd - t);
        if (fLevel != "+" && fLevel != tLevel)
            return false;
        if (fEnd == std::string_view::npos)
            return tEnd == std::string_view::npos;
        f = fEnd + 1;
        t = tEnd == std::string_view::npos ? std::string_view::npos : tEnd + 1;
    }
}

std::vector<std::string> splitTopicLevels(std::string_view topic)
{
    std::vector<std::string> levels;
    forEachLevel(topic, [&levels](std::string_view level, bool) {
        levels.emplace_back(level);
        return true;
    });
    return levels;
}

} // namespace messaging::mqtt
