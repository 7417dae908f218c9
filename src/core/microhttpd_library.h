#pragma once

#include <QString>

#include <microhttpd.h>

#include <memory>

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
    X(add_response_header)                                                                                             \
    X(queue_response)                                                                                                  \
    X(destroy_response)                                                                                                \
    X(create_post_processor)                                                                                           \
    X(post_process)                                                                                                    \
    X(destroy_post_processor)

namespace quillon {

// libmicrohttpd, opened when the first server starts instead of linked. Linked, the library
// and its TLS chain (gnutls and the libraries under it) would be mapped and bound at every
// start, before the first window shows, although no server runs until later.
// Each member points to the library's function of the same name with "MHD_" in front.
class MicrohttpdLibrary {
public:
#define QUILLON_MICROHTTPD_MEMBER(name) decltype(&::MHD_##name) name = nullptr;
    QUILLON_MICROHTTPD_FUNCTIONS(QUILLON_MICROHTTPD_MEMBER)
#undef QUILLON_MICROHTTPD_MEMBER

    // The library the build was made with, opened once per process from any thread. Null
    // when it cannot be opened, or lacks a function; `error` then names the library and
    // gives the loader's reason. Every later call gives the same answer.
    static const MicrohttpdLibrary *load(QString *error = nullptr);
    // What load() opened, for code that runs only inside a server load() has started.
    static const MicrohttpdLibrary &loaded();
    // Opens the library `fileName` and resolves every function: null, and the reason in
    // `error`, when either fails. An opened library stays loaded for the rest of the process.
    static std::unique_ptr<MicrohttpdLibrary> open(const char *fileName, QString *error = nullptr);
    // The file name load() opens (the library's SONAME).
    static const char *fileName();
};

} // namespace quillon
