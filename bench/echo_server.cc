// The callers bench's yardstick: the least a server on one thread can do for
// a caller's line. One epoll loop, level-triggered, that sends back at once
// whatever a connection brings; what it costs a line is the kernel's share
// of the board's own cost. It listens on 127.0.0.1 on a port of the
// system's choosing and prints "listening on 127.0.0.1 port N" once ready.
//
//   echo_server
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main() {
  // One descriptor a caller: as many as the hard limit lets.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4096) != 0) {
    std::fprintf(stderr, "echo_server: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("listening on 127.0.0.1 port %u\n", ntohs(address.sin_port));
  std::fflush(stdout);

  int poll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
  epoll_event ready[256];
  char buffer[16384];
  for (;;) {
    int n = epoll_wait(poll, ready, 256, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    for (int i = 0; i < n; ++i) {
      int fd = ready[i].data.fd;
      if (fd == listener) {
        for (int caller; (caller = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          epoll_event in{};
          in.events = EPOLLIN;
          in.data.fd = caller;
          epoll_ctl(poll, EPOLL_CTL_ADD, caller, &in);
        }
        continue;
      }
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        close(fd);
        continue;
      }
      // A caller's line is far below a socket's buffer: one send takes it.
      if (send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) < 0 && errno != EAGAIN) close(fd);
    }
  }
}
