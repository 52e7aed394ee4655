#include "shared/tls/socket_bio.hpp"

#include <cerrno>

#include <openssl/bio.h>
#include <sys/socket.h>

namespace ravo::tls {

namespace {

int write_without_signal(BIO* bio, const char* data, int size) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    errno = 0;
    const ssize_t written = ::send(fd, data, static_cast<std::size_t>(size > 0 ? size : 0), MSG_NOSIGNAL);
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

BIO* new_socket_bio(int socket) {
    // One method for the process, made on first use and kept to the end.
    static BIO_METHOD* const method = make_method();
    if (method == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(method);
    if (bio != nullptr) {
        BIO_set_fd(bio, socket, BIO_NOCLOSE);
    }
    return bio;
}

} // namespace ravo::tls
