// A stand-in for the cloud HTTP client in unit tests: records each post and answers
// with the next queued reply (or a failure text when none is queued).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/cloud_http_client.h"

namespace testsupport {

class FakeCloudHttp : public core::ICloudHttp
{
public:
    struct Post
    {
        std::string url;
        std::string body;
    };

    std::string SendMassageHttp(const std::string &url, const std::string &body) override
    {
        posts.push_back({url, body});
        if (replies.empty())
            return "--SendMassageHttp Error=no reply queued";
        std::string reply = replies.front();
        replies.pop_front();
        return reply;
    }

    std::deque<std::string> replies;
    std::vector<Post> posts;
};

} // namespace testsupport
