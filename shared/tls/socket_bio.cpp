#include "shared/tls/socket_bio.hpp"

#include <cerrno>

#include <openssl/bio.h>

#include "shared/platform/sockets.hpp"

namespace ravo::tls {

namespace {

int write_without_signal(BIO* bio, const char* data, int size) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    errno = 0;
    const auto written = platform::send_bytes(static_cast<SocketHandle>(fd), data,
                                              static_cast<std::size_t>(size > 0 ? size : 0));
    BIO_clear_retry_flags(bio);
    if (written <= 0 && BIO_sock_should_retry(static_cast<int>(written))) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(written);
}

BIO_METHOD* make_method() {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    if (method == nullptr) {
        return nullptr;
    }
    BIO_meth_set_write(method, write_without_signal);
    BIO_meth_set_read(method, BIO_meth_get_read(socket));
    BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(method, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(method, BIO_meth_get_destroy(socket));
    return method;
}

} // namespace

BIO* new_socket_bio(SocketHandle socket) {
    // One method for the process, made on first use and kept to the end.
    static BIO_METHOD* const method = make_method();
    if (method == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(method);
    if (bio != nullptr) {
        // The library keeps a socket in an int; a Windows SOCKET's value
        // fits (the system hands out small handle values).
        BIO_set_fd(bio, static_cast<int>(socket), BIO_NOCLOSE);
    }
    return bio;
}

} // namespace ravo::tls
