#pragma once

#include "core/platform/on_demand_library.h"

#include <microhttpd.h>

// The functions of libmicrohttpd that the servers call, by their names after "MHD_".
#define QUILLON_MICROHTTPD_FUNCTIONS(X)                                                                                \
    X(start_daemon)                                                                                                    \
    X(stop_daemon)                                                                                                     \
    X(quiesce_daemon)                                                                                                  \
    X(get_daemon_info)                                                                                                 \
    X(get_connection_info)                                                                                             \
    X(get_connection_values)                                                                                           \
    X(lookup_connection_value)                                                                                         \
    X(create_response_from_buffer)                                                                                     \
    X(create_response_from_fd_at_offset64)                                                                             \
    X(create_response_from_callback)                                                                                   \
    X(add_response_header)                                                                                             \
    X(queue_response)                                                                                                  \
    X(destroy_response)                                                                                                \
    X(create_post_processor)                                                                                           \
    X(post_process)                                                                                                    \
    X(destroy_post_processor)                                                                                          \
    X(suspend_connection)                                                                                              \
    X(resume_connection)                                                                                               \
    X(add_connection)

namespace quillon {

// libmicrohttpd, opened when the first server starts instead of linked. Linked, the library
// and its TLS chain (gnutls and the libraries under it) would be mapped and bound at every
// start, before the first window shows, although no server runs until later.
// Each member points to the library's function of the same name with "MHD_" in front.
// load() opens it (once per process, from any thread); loaded() is for code that runs only
// inside a server load() has started.
class MicrohttpdLibrary : public OnDemandLibrary<MicrohttpdLibrary> {
public:
#define QUILLON_MICROHTTPD_MEMBER(name) decltype(&::MHD_##name) name = nullptr;
    QUILLON_MICROHTTPD_FUNCTIONS(QUILLON_MICROHTTPD_MEMBER)
#undef QUILLON_MICROHTTPD_MEMBER

    // The file name load() opens (the library's SONAME).
    static const char *fileName();
    void resolve(SymbolResolver &symbol);
};

extern template class OnDemandLibrary<MicrohttpdLibrary>;

} // namespace quillon
