#pragma once

#include "link/KwpLink.h"

#include <utility>

// What a test sets up or looks at in a KwpLink that no front end may: a request held in flight,
// a last answer to see kept, the port itself.
struct KwpLinkProbe {
    // As if a handler ran nested inside another request's wait.
    static void setRequestIdle(KwpLink& link, bool idle) { link.RequestIdle = idle; }
    static void setLastResponse(KwpLink& link, ketrel::Bytes response)
    {
        link.LastResponse = std::move(response);
    }
    static ketrel::SerialPort& port(KwpLink& link) { return link.m_exchange.port(); }
    static ketrel::KwpExchange& exchange(KwpLink& link) { return link.m_exchange; }
};
