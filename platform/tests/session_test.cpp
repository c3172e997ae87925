/*
 * Checks how a process's session is found: for itself, for another pid, and for the peer of a Unix
 * socket, and how the folder of a session is created. Forked children act as the other process,
 * and a ReadySignal keeps them alive or holds the parent back until the moment to look has come.
 */
#include "platform/session.h"
#include "platform/paths.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
namespace session_test {

namespace fs = std::filesystem;
using namespace qv::platform;
using namespace std::chrono_literals;
using qv::testing::ChildProcess;
using qv::testing::ReadySignal;

TEST(Session, ForkedChildIsInTheSameSession) {
  const std::uint32_t mine = CurrentSessionId();
  EXPECT_EQ(SessionIdOfProcess(::getpid()), mine);

  ReadySignal ready;
  ChildProcess child([&] {
    if (CurrentSessionId() != mine || SessionIdOfProcess(::getppid()) != mine)
      return 1;
    ready.Signal();
    for (;;)
      ::pause();
  });
  // The child signals only after its own checks passed, so a failed check there shows up here as a
  // timeout.
  ASSERT_TRUE(ready.WaitFor(30s));
  EXPECT_EQ(SessionIdOfProcess(child.Pid()), mine);
  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_EQ(SessionIdOfProcess(child.Pid()), std::nullopt);  // reaped
}

TEST(Session, PeerCredentialsNameTheConnectingProcess) {
  const fs::path path = qv::testing::ScratchDir("peer") / "sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the closing NUL into the fixed-size array.
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());

  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening before the fork means the client's connect cannot come too early.
  ASSERT_EQ(::listen(server, 1), 0);

  ReadySignal done;
  ChildProcess client([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return 1;
    done.WaitFor(30s);  // stay alive until the parent looked
    return 0;
  });
  int conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  auto peer = GetPeerCredentials(conn);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, client.Pid());
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->gid, ::getegid());
  EXPECT_EQ(peer->sessionId, CurrentSessionId());
  done.Signal();
  EXPECT_EQ(client.Wait(), 0);

  // Neither a listening socket nor a pipe has a peer, so both must give an empty result, not
  // made-up ids.
  EXPECT_FALSE(GetPeerCredentials(server));  // listening, not connected
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_FALSE(GetPeerCredentials(pipeFds[0]));
  for (int fd : {conn, server, pipeFds[0], pipeFds[1]})
    ::close(fd);
}

TEST(Session, SessionFolderIsMadeOnlyWhereItIsOurs) {
  const fs::path dir = EnsureSessionDir(CurrentSessionId());
  EXPECT_EQ(dir, RuntimeDir() / "sessions" / std::to_string(CurrentSessionId()));
  EXPECT_EQ(SessionDir(CurrentSessionId()), dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(EnsureSessionDir(CurrentSessionId()), dir);  // again: fine

  // Someone planted a link where another session's folder belongs.
  const fs::path elsewhere = qv::testing::ScratchDir("elsewhere");
  // The link leads to a real folder, so a check that followed it would be satisfied; the call must
  // throw because of the link itself.
  fs::create_directory_symlink(elsewhere, SessionDir(4242));
  EXPECT_THROW(EnsureSessionDir(4242), fs::filesystem_error);
}

} // namespace session_test
} // namespace
